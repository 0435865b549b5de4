// Start-up: the application's name, the application object, the window, the event loop.
#include "app/operator_application.h"
#include "ui/unit1.h"

int main(int argc, char* argv[]) {
    // Named before the application object exists, so that everything it creates bears it.
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    OperatorApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lumeno.OpenerHTTP"));
    setUpApplicationLook(app);

    TForm1 window;
    Form1 = &window;
    window.show();
    const int status = app.exec();
    Form1 = nullptr;
    return status;
}
