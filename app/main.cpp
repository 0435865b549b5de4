// Start-up: the application's name, the application object, the window, the event loop.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "unit1.h"

namespace {

// Shows an exception that escaped an event handler in a critical message box captioned with
// the application's name; the event loop then goes on.
class OperatorApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            report(QString::fromUtf8(e.what()));
        } catch (...) {
            report(QStringLiteral("Unknown exception."));
        }
        return false;
    }

private:
    static void report(const QString& text) {
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    // Named before the application object exists, so that everything it creates bears it.
    QCoreApplication::setApplicationName(QStringLiteral("Lumeno_Tarvik_HTTP"));
    OperatorApplication app(argc, argv);
    setUpApplicationLook(app);

    TForm1 window;
    Form1 = &window;
    window.show();
    const int status = app.exec();
    Form1 = nullptr;
    return status;
}
