// Start-up of the operator program for comparison: the program's own start-up (its names, its
// look, the window, shown once); then the process exits. Nothing is pressed.
#include <QApplication>

#include "app/startup.h"

int main(int argc, char** argv) {
    Program program(argc, argv);
    QApplication::processEvents();
    return 0;
}
