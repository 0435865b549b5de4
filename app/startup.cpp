/*
 * Applies the names and the look before building the window, and points Form1 at it for as long as
 * the Program lives.
 */
#include "app/startup.h"

#include "app/look.h"
#include "ui/unit1.h"

Program::Named::Named() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
}

Program::Program(int& argc, char** argv, const std::function<void()>& beforeWindow)
    : app_(argc, argv) {
    QGuiApplication::setDesktopFileName(QStringLiteral(LUMENO_APP_ID));
    setUpApplicationLook(app_);
    if (beforeWindow) beforeWindow();
    window_ = std::make_unique<TForm1>();
    Form1 = window_.get();
    window_->show();
}

// The destructor body runs before window_ is destroyed, so Form1 is cleared first.
Program::~Program() { Form1 = nullptr; }

int Program::run() { return app_.exec(); }
