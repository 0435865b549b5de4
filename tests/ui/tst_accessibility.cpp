// What a screen reader hears of the window, read through Qt's accessibility layer (which serves
// AT-SPI and UI Automation alike): the interface of every control, its role, its name and its
// description, at start and after a status document; and the announcement of every outcome.
#include <QAccessible>
#include <QtTest>
#include <QtWidgets>
#include <string>
#include <utility>
#include <vector>

#include "ui/unit1.h"

#ifdef LUMENO_QPA_ACCESSIBILITY
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#endif

namespace {

struct Heard {
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
};

Heard heard(QObject* control) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    if (!iface || !iface->isValid()) return {};
    return {iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Description)};
}

// A status document in which every value differs from every other.
constexpr std::string_view kDocument =
    "<?xml version=\"1.0\"?>\r\n<current_state>\r\n"
    "<Main><Name>Yard gate</Name><StateName>Opening</StateName><OpeningTime>00:07</OpeningTime>"
    "<LastOpened>07:42:10</LastOpened><LastClosed>07:44:55</LastClosed></Main>\r\n"
    "<DI1><Name>Bell</Name><State>1</State><Alarm>0</Alarm></DI1>\r\n"
    "<DI2><Name>Beam</Name><State>0</State><Alarm>1</Alarm></DI2>\r\n"
    "<DI3><Name>Loop</Name><State>1</State><Alarm>1</Alarm></DI3>\r\n"
    "<AI><Name>Tank</Name><Scaled_Value>25.6</Scaled_Value><Alarm>0</Alarm></AI>\r\n"
    "<TI><Name>Cabinet</Name><Value>21.5 C</Value><Alarm>1</Alarm></TI>\r\n"
    "<Relay1><Name>Lamp</Name><State>1</State></Relay1>\r\n"
    "<Relay2><Name>Heater</Name><State>0</State></Relay2>\r\n</current_state>\r\n";

// The controller as the window reaches it: no answer, or the answer set here.
struct Controller {
    static inline bool answers = false;
    static inline std::string answer;

    static bool fetch(std::string_view, net::BodyLines& lines) {
        lines.clear();
        if (answers) lines.append(answer);
        return answers;
    }
};

constexpr char kWrongPassword[] = "Wrong Password.";

#ifdef LUMENO_QPA_ACCESSIBILITY
constexpr char kEstablished[] = "Connection Established.";
constexpr char kFailed[] =
    "Error connecting to server. Check IP/Port/Password fields again! (Administrator could be "
    "logged in.)";

// The events the window posts to screen readers, as type and name of their object.
std::vector<std::pair<QAccessible::Event, QString>> posted;

void record(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    posted.emplace_back(event->type(), iface ? iface->text(QAccessible::Name) : QString());
}

// The announcements among the posted events: the status line's notification shown.
QStringList announced() {
    QStringList texts;
    for (const auto& [type, name] : posted) {
        if (type == QAccessible::ObjectShow) texts << name;
    }
    return texts;
}
#endif

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    TForm1* window = nullptr;

    QWidget* control(const QString& name) const { return window->findChild<QWidget*>(name); }

private slots:
    void init() {
        Controller::answers = false;
        Controller::answer.clear();
        TForm1::fetchText = &Controller::fetch;
        window = new TForm1;
        window->ipTextBox->setText(QStringLiteral("127.0.0.1"));
    }
    void cleanup() {
        delete window;
        window = nullptr;
    }

    // The window is a window to a screen reader, named by its title, so that the command that
    // reads the title finds it; its status line is a status bar named by the text it shows,
    // described as the connection status, with the notification that announces that text.
    void windowAndStatusLine() {
        const Heard form = heard(window);
        QCOMPARE(form.role, QAccessible::Window);
        QCOMPARE(form.name, QStringLiteral("Lumeno Opener HTTP"));

        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(window->statusLabel);
        QCOMPARE(line->role(), QAccessible::StatusBar);
        QCOMPARE(line->text(QAccessible::Name),
                 QStringLiteral("Press Connect Button to Get Values."));
        QCOMPARE(line->text(QAccessible::Description), QStringLiteral("Connection status"));
        QCOMPARE(line->parent()->object(), window);
        QCOMPARE(line->childCount(), 1);
        QAccessibleInterface* message = line->child(0);
        QVERIFY(message && message->isValid());
        QCOMPARE(message->role(), QAccessible::Notification);
        QCOMPARE(message->parent(), line);
        QCOMPARE(line->indexOfChild(message), 0);
        // It takes no room: a review of the screen meets the text once, in the status bar.
        QVERIFY(message->rect().isEmpty());

        window->statusLabel->setText(QString::fromLatin1(kWrongPassword));
        QCOMPARE(line->text(QAccessible::Name), QString::fromLatin1(kWrongPassword));
        QCOMPARE(message->text(QAccessible::Name), QString::fromLatin1(kWrongPassword));
    }

    // Every control of the layout has an interface with a role, and every one that takes the
    // keyboard focus has a name to be announced by.
    void everyControlIsHeard() {
        const Heard form = heard(window);
        QVERIFY(form.role != QAccessible::NoRole);
        QCOMPARE(form.name, QStringLiteral("Lumeno Opener HTTP"));
        const QList<QWidget*> controls = window->findChildren<QWidget*>();
        QCOMPARE(controls.size(), 57);
        for (QWidget* w : controls) {
            const Heard h = heard(w);
            QVERIFY2(h.role != QAccessible::NoRole, qPrintable(w->objectName()));
            if (w->focusPolicy() != Qt::NoFocus) {
                QVERIFY2(!h.name.isEmpty(), qPrintable(w->objectName()));
            }
        }
    }

    // The boxes are named by their captions, which stay as they are.
    void boxesNamedByTheirCaptions_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("name");
        QTest::newRow("address") << "ipTextBox"
                                 << "Label2"
                                 << "IP";
        QTest::newRow("port") << "portTextBox"
                              << "Label3"
                              << "Port";
        QTest::newRow("password") << "passwordTextBox"
                                  << "Label4"
                                  << "Password";
    }
    void boxesNamedByTheirCaptions() {
        QFETCH(QString, box);
        QFETCH(QString, caption);
        QFETCH(QString, name);
        auto* label = window->findChild<QLabel*>(caption);
        QVERIFY(label);
        QCOMPARE(label->buddy(), control(box));
        QCOMPARE(label->text(), name);
        const Heard h = heard(control(box));
        QCOMPARE(h.role, QAccessible::EditableText);
        QCOMPARE(h.name, name);
    }

    // Buttons by their captions, group boxes by their titles, the logo by what it shows, the
    // column headings by their texts.
    void fixedControls_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        const auto row = [](const char* c, QAccessible::Role role, const char* name) {
            QTest::newRow(c) << QString::fromLatin1(c) << role << QString::fromLatin1(name);
        };
        row("connectButton", QAccessible::Button, "Connect");
        row("Button1", QAccessible::Button, "OPEN");
        row("Button2", QAccessible::Button, "STOP");
        row("Button3", QAccessible::Button, "CLOSE");
        row("diGroupBox", QAccessible::Grouping, "Digital Inputs");
        row("aiGroupBox", QAccessible::Grouping, "Analog Input");
        row("aiGroupBox1", QAccessible::Grouping, "Temperature Input");
        row("diGroupBox1", QAccessible::Grouping, "Relays");
        row("diGroupBox2", QAccessible::Grouping, "Main Controlled Device");
        row("Image1", QAccessible::Graphic, "Lumeno logo");
        // The caption reads "Alarn", as the layout has it; a listener hears the word meant.
        row("Label6", QAccessible::StaticText, "Alarm");
        row("Label22", QAccessible::StaticText, "Alarm");
        row("Label28", QAccessible::StaticText, "Alarm");
        row("Label38", QAccessible::StaticText, "Last Opened");
    }
    void fixedControls() {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        const Heard h = heard(this->control(control));
        QCOMPARE(h.role, role);
        QCOMPARE(h.name, name);
    }

    // Each value label is described by its row and column and named by them and the value it
    // shows, so that a listener reviewing a value hears which reading it is.
    void valueLabels_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("value");
        const auto row = [](const char* l, const char* description, const char* value) {
            QTest::newRow(l) << QString::fromLatin1(l) << QString::fromLatin1(description)
                             << QString::fromLatin1(value);
        };
        row("diName1", "Digital input 1, name", "Bell");
        row("diState1", "Digital input 1, state", "ON");
        row("diAlarm1", "Digital input 1, alarm", "DISABLED");
        row("diName2", "Digital input 2, name", "Beam");
        row("diState2", "Digital input 2, state", "OFF");
        row("diAlarm2", "Digital input 2, alarm", "ENABLED");
        row("diName3", "Digital input 3, name", "Loop");
        row("diState3", "Digital input 3, state", "ON");
        row("diAlarm3", "Digital input 3, alarm", "ENABLED");
        row("aiName", "Analog input, name", "Tank");
        row("aiValue", "Analog input, value", "25.6");
        row("aiAlarm", "Analog input, alarm", "DISABLED");
        row("tiName", "Temperature input, name", "Cabinet");
        row("tiValue", "Temperature input, value", "21.5 C");
        row("tiAlarm", "Temperature input, alarm", "ENABLED");
        row("relayName1", "Relay 1, name", "Lamp");
        row("relayName2", "Relay 2, name", "Heater");
        row("mainName", "Main controlled device, name", "Yard gate");
        row("mainState", "Main controlled device, state", "Opening");
        row("mainTime", "Main controlled device, time", "00:07");
        row("lastOpened", "Main controlled device, last opened", "07:42:10");
        row("lastClosed", "Main controlled device, last closed", "07:44:55");
    }
    void valueLabels() {
        QFETCH(QString, label);
        QFETCH(QString, description);
        QFETCH(QString, value);
        QWidget* lbl = control(label);
        QVERIFY(lbl);
        const Heard atStart = heard(lbl);
        QCOMPARE(atStart.role, QAccessible::StaticText);
        QCOMPARE(atStart.description, description);
        QCOMPARE(atStart.name, description);

        window->getValues(kDocument);
        const Heard filled = heard(lbl);
        QCOMPARE(filled.name, description + QStringLiteral(", ") + value);
        QCOMPARE(filled.description, description);
        // What the screen shows stays the value alone.
        QCOMPARE(qobject_cast<QLabel*>(lbl)->text(), value);

        // A value that is missing from the next document leaves the description alone.
        window->getValues("<current_state></current_state>");
        if (qobject_cast<QLabel*>(lbl)->text().isEmpty()) QCOMPARE(heard(lbl).name, description);
    }

    // The relay boxes are named by their rows and described by the relay names from the
    // controller, which change with every document.
    void relayBoxes() {
        const Heard one = heard(window->relayState1);
        const Heard two = heard(window->relayState2);
        QCOMPARE(one.role, QAccessible::CheckBox);
        QCOMPARE(two.role, QAccessible::CheckBox);
        QCOMPARE(one.name, QStringLiteral("Relay 1"));
        QCOMPARE(two.name, QStringLiteral("Relay 2"));
        QCOMPARE(one.description, QString());
        QCOMPARE(two.description, QString());

        window->getValues(kDocument);
        QCOMPARE(heard(window->relayState1).description, QStringLiteral("Lamp"));
        QCOMPARE(heard(window->relayState2).description, QStringLiteral("Heater"));
        QCOMPARE(heard(window->relayState1).name, QStringLiteral("Relay 1"));
        QVERIFY(QAccessible::queryAccessibleInterface(window->relayState1)->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(window->relayState2)->state().checked);

        window->getValues("<Relay1><Name>Pump</Name></Relay1><Relay2><State>1</State></Relay2>");
        QCOMPARE(heard(window->relayState1).description, QStringLiteral("Pump"));
        QCOMPARE(heard(window->relayState2).description, QString());
    }

#ifdef LUMENO_QPA_ACCESSIBILITY
    // Every command announces its outcome once, the same text again as often as it comes, and
    // an answer that is no outcome announces nothing. The events are those Qt passes to the
    // platform's bridge (AT-SPI, UI Automation), recorded in its place.
    void outcomesAnnounced_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        const QString document = QString::fromLatin1(kDocument.data(), kDocument.size());
        const QString refusal = QStringLiteral("<Message>Wrong password</Message>");
        const auto row = [&](const char* name, const char* command, bool answers,
                             const QString& answer, const QString& status) {
            QTest::newRow(name) << QString::fromLatin1(command) << answers << answer << status;
        };
        row("connect, established", "connect", true, document, kEstablished);
        row("connect, wrong password", "connect", true, refusal, kWrongPassword);
        row("connect, no answer", "connect", false, {}, kFailed);
        row("connect, neither", "connect", true, QStringLiteral("<html></html>"), {});
        row("open", "open", true, document, kEstablished);
        row("stop", "stop", true, document, kEstablished);
        row("close, no answer", "close", false, {}, kFailed);
        row("relay 1", "relay1", true, document, kEstablished);
        row("relay 2, wrong password", "relay2", true, refusal, kWrongPassword);
    }
    void outcomesAnnounced() {
        QFETCH(QString, command);
        QFETCH(bool, answers);
        QFETCH(QString, answer);
        QFETCH(QString, status);
        Controller::answers = answers;
        Controller::answer = answer.toStdString();
        const auto run = [&] {
            if (command == u"connect") window->connectButtonClick();
            if (command == u"open") window->Button1Click();
            if (command == u"stop") window->Button2Click();
            if (command == u"close") window->Button3Click();
            if (command == u"relay1") window->relayState1->toggle();
            if (command == u"relay2") window->relayState2->toggle();
        };

        QPlatformAccessibility* platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        posted.clear();
        QAccessible::installUpdateHandler(&record);
        platform->setActive(true);
        run();
        run();
        platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);

        const QStringList expected = status.isEmpty() ? QStringList() : QStringList{status, status};
        QCOMPARE(announced(), expected);
#ifdef Q_OS_WIN
        // UI Automation: a value change of the status bar carrying the text, each time.
        int changes = 0;
        for (const auto& [type, name] : posted) {
            if (type == QAccessible::ValueChanged && name == status) ++changes;
        }
        QCOMPARE(changes, expected.size());
#endif
        if (!status.isEmpty()) QCOMPARE(window->statusLabel->text(), status);
    }
#endif
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
