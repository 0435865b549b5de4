// The program: start-up (app/startup.h), then the event loop.
#include "app/startup.h"

int main(int argc, char* argv[]) {
    Program program(argc, argv);
    return program.run();
}
