// The application object of the program: an exception that escapes an event handler is shown
// in a critical message box captioned with the application's name, and the event loop goes on.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <exception>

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
    // The text comes from wherever the exception was made: shown as plain text, never markup.
    static void report(const QString& text) {
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};
