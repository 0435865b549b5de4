// Start-up of the operator window for comparison: the application with its name and look,
// the window, shown once; then the process exits. Nothing is pressed.
#include <QApplication>

#include "ui/unit1.h"

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication app(argc, argv);
    setUpApplicationLook(app);
    TForm1 window;
    Form1 = &window;
    window.show();
    QApplication::processEvents();
    Form1 = nullptr;
    return 0;
}
