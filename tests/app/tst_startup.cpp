// The program's start-up as main runs it (app/startup.h), checked against the values the
// program must have, written out here: its name, the look the layout was drawn for, the one
// window, and an exception that escapes an event handler, shown in a critical message box
// captioned with the application's name, as plain text, after which the program goes on.
#include <QProxyStyle>
#include <QtTest>
#include <QtWidgets>
#include <stdexcept>

#include "app/startup.h"
#include "tests/build_settings.h"
#include "ui/unit1.h"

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

class TestStartup : public QObject {
    Q_OBJECT

public:
    explicit TestStartup(Program& program) : program_(program) {}

private slots:
    void namesTheApplication();
    void setsTheLook();
    void showsTheWindow();
    void handlerExceptionIsReportedAndTheProgramGoesOn();

private:
    Program& program_;
};

void TestStartup::namesTheApplication() {
    QCOMPARE(QCoreApplication::instance(), &program_.application());
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Lumeno_Tarvik_HTTP"));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(LUMENO_TEST_APP_ID));
}

// Fusion, whose group box frame places the boxes' children (under the style that draws its
// outlines to stand out from the window), and the narrow font at 13 pixels,
// with which every caption fits its control (tests/ui/tst_window.cpp checks that it is the file
// shipped beside the program); the program icon on every window.
void TestStartup::setsTheLook() {
    const auto* outlined = qobject_cast<QProxyStyle*>(QApplication::style());
    QVERIFY(outlined);
    QCOMPARE(outlined->baseStyle()->name(), QStringLiteral("fusion"));
    const QFont font = QApplication::font();
    QCOMPARE(font.families(), QStringList({QStringLiteral("Liberation Sans Narrow"),
                                           QStringLiteral("Arial Narrow")}));
    QCOMPARE(font.pixelSize(), 13);
    // The file beside the program is in the font database, so the first family is the one in use.
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans Narrow"));
    QCOMPARE(program_.window().font().pixelSize(), 13);
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(!program_.window().windowIcon().isNull());
}

void TestStartup::showsTheWindow() {
    TForm1& window = program_.window();
    QCOMPARE(Form1, &window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Lumeno Opener HTTP"));
    QCOMPARE(QApplication::topLevelWidgets().count(&window), 1);
}

void TestStartup::handlerExceptionIsReportedAndTheProgramGoesOn() {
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
    // qWaitFor, not QTRY_*: from Qt 6.8 those macros narrow their time-out to int inside
    // themselves, which the warnings-as-errors build rejects.
    QVERIFY(QTest::qWaitFor([&] { return reports.size() == 1; }, 5000));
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
    // The program's own start-up; the test functions run in place of its event loop.
    Program program(argc, argv);
    TestStartup test(program);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
