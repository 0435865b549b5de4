// Start-up: everything the program settles before its event loop runs, in one object that
// main and the start-up test build alike, so that the test checks the start-up the program
// has.
#pragma once

#include <functional>
#include <memory>

#include "app/operator_application.h"

class TForm1;

class Program {
public:
    // Names the application, creates the application object, gives it the look the layout
    // was drawn for (app/look.h), and creates and shows the window. `argc` must outlive the
    // program, as for any QApplication. `beforeWindow`, when given, runs between the look and
    // the window: a tool that shows the window in another palette sets that palette there.
    explicit Program(int& argc, char** argv, const std::function<void()>& beforeWindow = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    OperatorApplication& application() { return app_; }
    TForm1& window() { return *window_; }

    // Runs the event loop until the window closes; returns the program's exit status.
    int run();

private:
    // Names the application before the application object exists, so that everything that
    // object creates bears the name.
    struct Named {
        Named();
    };

    Named named_;
    OperatorApplication app_;
    std::unique_ptr<TForm1> window_;
};
