// An exception that escapes an event handler: shown in a critical message box captioned with
// the application's name, as plain text, and the program goes on.
#include <QtTest>
#include <QtWidgets>
#include <stdexcept>

#include "app/operator_application.h"

namespace {

struct Report {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Closes the next message box that shows, noting what it showed. Gives up after 10 s.
void closeNextReport(QList<Report>& reports) {
    auto* poll = new QTimer;
    auto* deadline = new QElapsedTimer;
    deadline->start();
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, &reports] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box && deadline->elapsed() < 10000) return;
        if (box) {
            reports.append({box->windowTitle(), box->text(), box->textFormat(), box->icon()});
            box->accept();
        }
        poll->deleteLater();
        delete deadline;
    });
    poll->start(10);
}

}  // namespace

class TestErrorReport : public QObject {
    Q_OBJECT

private slots:
    void handlerExceptionIsReportedAndTheProgramGoesOn();
};

void TestErrorReport::handlerExceptionIsReportedAndTheProgramGoesOn() {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] {
        if (++clicks == 1) throw std::runtime_error("<b>Tank</b> failed");
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QList<Report> reports;
    closeNextReport(reports);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(reports.size(), 1);
    QCOMPARE(reports[0].title, QStringLiteral("Lumeno_Tarvik_HTTP"));
    QCOMPARE(reports[0].text, QStringLiteral("<b>Tank</b> failed"));
    QCOMPARE(reports[0].format, Qt::PlainText);
    QCOMPARE(reports[0].icon, QMessageBox::Critical);

    // The window still handles input.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(reports.size(), 1);
}

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("Lumeno_Tarvik_HTTP"));
    OperatorApplication app(argc, argv);
    TestErrorReport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorreport.moc"
