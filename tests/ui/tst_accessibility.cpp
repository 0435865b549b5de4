// What a screen reader hears of the window, read through Qt's accessibility layer (which serves
// AT-SPI and UI Automation alike): the interface of every control, its role, its name and its
// description, at start and after a status document; and the announcement of every outcome.
#include <QAccessible>
#include <QtTest>
#include <QtWidgets>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/unit1.h"

#ifdef LUMENO_QPA_ACCESSIBILITY
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#endif

Q_DECLARE_METATYPE(ui::Reading)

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

// An event the window posts to screen readers: its type, its object, the name and value of
// its interface, and the text it carries itself (a text change's text, a value change's
// value). Both platform bridges (AT-SPI, UI Automation) drop a text event whose interface
// offers no text interface; `delivered` says whether the bridges pass it on.
struct Posted {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QObject* object = nullptr;
    QString name;
    QString value;
    QString carried;
    bool delivered = true;
};
std::vector<Posted> posted;

void record(QAccessibleEvent* event) {
    Posted p;
    p.type = event->type();
    p.object = event->object();
    QAccessibleInterface* iface = event->accessibleInterface();
    if (iface) {
        p.name = iface->text(QAccessible::Name);
        p.value = iface->text(QAccessible::Value);
    }
    switch (event->type()) {
        case QAccessible::TextInserted:
            p.carried = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            p.carried = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated: {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            p.carried = update->textRemoved() + update->textInserted();
            break;
        }
        case QAccessible::ValueChanged:
            p.carried = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
            break;
        default:
            break;
    }
    const bool textEvent = event->type() == QAccessible::TextInserted ||
                           event->type() == QAccessible::TextRemoved ||
                           event->type() == QAccessible::TextUpdated;
    p.delivered = !textEvent || (iface && iface->textInterface());
    posted.push_back(p);
}

// Runs `steps` with Qt's accessibility switched on as when a screen reader listens, the
// events the window posts recorded in place of the platform's bridge, after the window's
// filter.
template <typename Steps>
bool recording(Steps&& steps) {
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (!platform) return false;
    posted.clear();
    // After the window's filter, where the platform's bridge gets them.
    ui::passEventsTo(&record);
    platform->setActive(true);
    steps();
    platform->setActive(false);
    ui::passEventsTo(nullptr);
    return true;
}

// The announcements among the posted events: the status line's notification shown, by the
// name it has then.
QStringList announced() {
    QStringList texts;
    for (const Posted& p : posted) {
        if (p.type == QAccessible::ObjectShow) texts << p.name;
    }
    return texts;
}

// The values the status bar's value changes carried: what UI Automation raises as
// notifications.
[[maybe_unused]] QStringList valueChanges(QObject* statusLine) {
    QStringList texts;
    for (const Posted& p : posted) {
        if (p.type == QAccessible::ValueChanged && p.object == statusLine) texts << p.carried;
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
        QTest::addColumn<QString>("withoutValue");
        const auto row = [](const char* l, const char* description, const char* value,
                            const char* withoutValue = "") {
            QTest::newRow(l) << QString::fromLatin1(l) << QString::fromLatin1(description)
                             << QString::fromLatin1(value) << QString::fromLatin1(withoutValue);
        };
        // A state or alarm that the document lacks is shown as off or disabled.
        row("diName1", "Digital input 1, name", "Bell");
        row("diState1", "Digital input 1, state", "ON", "OFF");
        row("diAlarm1", "Digital input 1, alarm", "DISABLED", "DISABLED");
        row("diName2", "Digital input 2, name", "Beam");
        row("diState2", "Digital input 2, state", "OFF", "OFF");
        row("diAlarm2", "Digital input 2, alarm", "ENABLED", "DISABLED");
        row("diName3", "Digital input 3, name", "Loop");
        row("diState3", "Digital input 3, state", "ON", "OFF");
        row("diAlarm3", "Digital input 3, alarm", "ENABLED", "DISABLED");
        row("aiName", "Analog input, name", "Tank");
        row("aiValue", "Analog input, value", "25.6");
        row("aiAlarm", "Analog input, alarm", "DISABLED", "DISABLED");
        row("tiName", "Temperature input, name", "Cabinet");
        row("tiValue", "Temperature input, value", "21.5 C");
        row("tiAlarm", "Temperature input, alarm", "ENABLED", "DISABLED");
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
        QFETCH(QString, withoutValue);
        auto* lbl = window->findChild<QLabel*>(label);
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
        QCOMPARE(lbl->text(), value);

        // A document without the value: a name or reading goes blank and the name is the
        // description alone; a state or alarm reads off or disabled, and so does its name.
        window->getValues("<current_state></current_state>");
        QCOMPARE(lbl->text(), withoutValue);
        const QString expected = withoutValue.isEmpty()
                                     ? description
                                     : description + QStringLiteral(", ") + withoutValue;
        QCOMPARE(heard(lbl).name, expected);
        QCOMPARE(heard(lbl).description, description);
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

    // The rule that words an announcement: the first status names only the opener's state;
    // later ones the readings that changed, a few in full and the rest briefly, in their order
    // (the most urgent first); after a command to the opener its state, changed or not.
    void announcementRule_data() {
        QTest::addColumn<QList<ui::Reading>>("before");
        QTest::addColumn<QList<ui::Reading>>("shown");
        QTest::addColumn<bool>("namesState");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("expected");
        const auto readings = [](std::initializer_list<const char*> values) {
            QList<ui::Reading> list;
            int i = 0;
            for (const char* v : values) {
                ++i;
                list.append({QStringLiteral("R%1").arg(i), QString::fromUtf8(v),
                             QStringLiteral("B%1").arg(i)});
            }
            return list;
        };
        const QList<ui::Reading> base = readings({"a", "b", "c", "d", "e", "f"});
        const QString longValue(70, QLatin1Char('w'));
        const auto row = [](const char* name, const QList<ui::Reading>& before,
                            const QList<ui::Reading>& shown, bool namesState, const char* caption,
                            const QString& expected) {
            QTest::newRow(name) << before << shown << namesState << QString::fromLatin1(caption)
                                << expected;
        };
        row("first status", {}, readings({"Opening", "x", "y"}), false, "Refresh",
            "S. R1: Opening. The Connect button now reads Refresh.");
        row("no status", base, {}, false, "Connect", "S.");
        row("nothing changed", base, base, false, "Connect", "S.");
        row("one changed", base, readings({"a", "b", "C", "d", "e", "f"}), false, "Connect",
            "S. R3: C.");
        row("four changed", base, readings({"A", "B", "c", "D", "E", "f"}), false, "Connect",
            "S. R1: A. R2: B. R4: D. Also changed: B5.");
        row("all changed", base, readings({"A", "B", "C", "D", "E", "F"}), false, "Connect",
            "S. R1: A. R2: B. R3: C. Also changed: B4, B5, B6.");
        row("went blank", base, readings({"", "b", "c", "d", "e", "f"}), false, "Connect",
            "S. R1: empty.");
        row("long value", base, readings({"a", longValue.toUtf8().constData(), "c", "d", "e", "f"}),
            false, "Connect", QStringLiteral("S. R2: %1.").arg(longValue.left(64)));
        // After OPEN, STOP or CLOSE.
        row("opener command, nothing changed", base, base, true, "Connect", "S. R1: a, unchanged.");
        row("opener command, state changed", base, readings({"A", "b", "c", "d", "e", "f"}), true,
            "Connect", "S. R1: A.");
        row("opener command, other values changed", base, readings({"a", "B", "C", "D", "E", "f"}),
            true, "Connect", "S. R1: a, unchanged. R2: B. R3: C. R4: D. Also changed: B5.");
        row("opener command, first status", {}, readings({"Closed", "x"}), true, "Refresh",
            "S. R1: Closed. The Connect button now reads Refresh.");
        row("opener command, no status", base, {}, true, "Connect", "S.");
    }
    void announcementRule() {
        QFETCH(QList<ui::Reading>, before);
        QFETCH(QList<ui::Reading>, shown);
        QFETCH(bool, namesState);
        QFETCH(QString, caption);
        QFETCH(QString, expected);
        QCOMPARE(ui::outcomeAnnouncement(QStringLiteral("S."), before, shown,
                                         QStringLiteral("Connect"), caption, namesState),
                 expected);
    }

#ifdef LUMENO_QPA_ACCESSIBILITY
    // Every command announces its outcome, the same text again as often as it comes, and an
    // answer that is no outcome announces nothing. The first status names the opener's state
    // and the button's new caption; the same status again changes nothing and adds nothing.
    void outcomesAnnounced_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("expected");
        const QString document = QString::fromLatin1(kDocument.data(), kDocument.size());
        const QString refusal = QStringLiteral("<Message>Wrong password</Message>");
        const QString established = QString::fromLatin1(kEstablished);
        const QString first = established + QStringLiteral(
                                                " Main controlled device: Opening. The Connect "
                                                "button now reads Refresh.");
        const auto row = [&](const char* name, const char* command, bool answers,
                             const QString& answer, const QString& status,
                             const QStringList& expected) {
            QTest::newRow(name) << QString::fromLatin1(command) << answers << answer << status
                                << expected;
        };
        const QStringList refused{kWrongPassword, kWrongPassword};
        const QStringList failed{kFailed, kFailed};
        row("connect, established", "connect", true, document, kEstablished, {first, established});
        row("connect, wrong password", "connect", true, refusal, kWrongPassword, refused);
        row("connect, no answer", "connect", false, {}, kFailed, failed);
        row("connect, neither", "connect", true, QStringLiteral("<html></html>"), {}, {});
        // A command to the opener names its state also when it stays as it was.
        const QString unchanged =
            established + QStringLiteral(" Main controlled device: Opening, unchanged.");
        row("open", "open", true, document, kEstablished, {first, unchanged});
        row("stop", "stop", true, document, kEstablished, {first, unchanged});
        row("close, no answer", "close", false, {}, kFailed, failed);
        // The second toggle asks for off; the controller reports on again, as before.
        row("relay 1", "relay1", true, document, kEstablished, {first, established});
        row("relay 2, wrong password", "relay2", true, refusal, kWrongPassword, refused);
    }
    void outcomesAnnounced() {
        QFETCH(QString, command);
        QFETCH(bool, answers);
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(QStringList, expected);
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
        QVERIFY(recording([&] {
            run();
            run();
        }));
        QCOMPARE(announced(), expected);
#ifdef Q_OS_WIN
        // UI Automation: a value change of the status bar carrying the announcement, each time.
        QCOMPARE(valueChanges(window->statusLabel), expected);
#endif
        // The status line keeps its own text; the extra words go to the announcement only.
        if (!status.isEmpty()) QCOMPARE(window->statusLabel->text(), status);
    }

    // After each outcome the announcement names what changed since the status shown before,
    // in the window's words; a failure in between is no status and leaves the comparison
    // with the last one shown.
    void announcementNamesWhatChanged() {
        std::string opened(kDocument);
        const auto replace = [&opened](std::string_view from, std::string_view to) {
            opened.replace(opened.find(from), from.size(), to);
        };
        replace("<StateName>Opening</StateName>", "<StateName>Open</StateName>");
        replace("<Relay2><Name>Heater</Name><State>0", "<Relay2><Name>Heater</Name><State>1");
        replace("<Name>Beam</Name><State>0", "<Name>Beam</Name><State>1");
        replace("<Name>Loop</Name><State>1</State><Alarm>1",
                "<Name>Loop</Name><State>1</State><Alarm>0");
        // Times and readings that change with every status are not named.
        replace("<OpeningTime>00:07</OpeningTime>", "<OpeningTime>00:09</OpeningTime>");
        replace("<Scaled_Value>25.6</Scaled_Value>", "<Scaled_Value>25.9</Scaled_Value>");

        const QString established = QString::fromLatin1(kEstablished);
        QVERIFY(recording([&] {
            Controller::answers = true;
            Controller::answer = kDocument;
            window->connectButtonClick();
            Controller::answer = opened;
            window->Button1Click();
            Controller::answers = false;
            window->connectButtonClick();
            Controller::answers = true;
            window->connectButtonClick();
        }));
        const QStringList expected{
            established +
                QStringLiteral(" Main controlled device: Opening. The Connect button now reads "
                               "Refresh."),
            // In full by the controller's names as the window shows them, the fourth briefly.
            established +
                QStringLiteral(" Main controlled device: Open. Relay 2, Heater: on. Digital input "
                               "2, Beam: ON. Also changed: Digital input 3 alarm."),
            QString::fromLatin1(kFailed) + QStringLiteral(" The Refresh button now reads Connect."),
            established + QStringLiteral(" The Connect button now reads Refresh."),
        };
        QCOMPARE(announced(), expected);
#ifdef Q_OS_WIN
        QCOMPARE(valueChanges(window->statusLabel), expected);
#endif
        QCOMPARE(window->statusLabel->text(), established);
        // The status bar itself is named by the status line's text alone.
        QCOMPARE(heard(window->statusLabel).name, established);
    }

    // A box is heard once as the focus comes to it, and not as the focus leaves: the line
    // edit's selection of its text on Tab, and the selection's end on leaving, reach no
    // screen reader; the focus event does, with the text selected. Inside the box a change of
    // the selection is passed on.
    void focusBringsNoSelectionEvents() {
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->connectButton->setFocus();
        QLineEdit* box = window->ipTextBox;
        const auto ofBox = [box](QAccessible::Event type) {
            return std::count_if(posted.cbegin(), posted.cend(), [&](const Posted& p) {
                return p.object == box && p.type == type;
            });
        };
        QVERIFY(recording([&] {
            QTest::keyClick(window, Qt::Key_Tab);
            QVERIFY(box->hasFocus());
            QCOMPARE(box->selectedText(), QStringLiteral("127.0.0.1"));
            QTest::keyClick(window, Qt::Key_Tab);
            QVERIFY(!box->hasFocus());
        }));
        QCOMPARE(ofBox(QAccessible::Focus), 1);
        QCOMPARE(ofBox(QAccessible::TextSelectionChanged), 0);
        QCOMPARE(ofBox(QAccessible::TextCaretMoved), 0);

        QVERIFY(recording([&] {
            QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
            QVERIFY(box->hasFocus());
            QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
        }));
        QCOMPARE(ofBox(QAccessible::Focus), 1);
        QVERIFY(ofBox(QAccessible::TextSelectionChanged) > 0);
    }

    // Typing into the password box, and replacing its text, reaches no screen reader with a
    // letter: the box gives one "*" per character (on Windows only as its value, and no
    // text, so that the bridge passes on none of its text events), its text events carry
    // stars, and no event that the bridges pass on names or carries the typed text.
    void passwordBoxGivesNoLetters() {
        QLineEdit* box = window->passwordTextBox;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().passwordEdit);
#ifdef Q_OS_WIN
        QVERIFY(!iface->textInterface());
        QVERIFY(!iface->editableTextInterface());
#else
        QVERIFY(iface->textInterface());
#endif
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Password"));

        const QString typed = QStringLiteral("Zq9#x");
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(recording([&] {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_Backspace);
            QTest::keyClicks(box, typed);
            QTest::keyClick(box, Qt::Key_Backspace);
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, QStringLiteral("W"));
            box->setText(typed);
        }));
        QCOMPARE(box->text(), typed);
        int textEvents = 0;
        for (const Posted& p : posted) {
            if (p.object == box && p.carried.size() > 0) ++textEvents;
            if (!p.delivered) continue;
            const QString heardText = p.name + u'|' + p.value + u'|' + p.carried;
            for (const QChar c : typed) {
                QVERIFY2(!heardText.contains(c), qPrintable(heardText));
            }
        }
        // The box did post its changes: the bridges, not silence, keep them from clients.
        QVERIFY(textEvents > 0);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("*****"));
        QVERIFY(!iface->text(QAccessible::Description).contains(typed));
#ifndef Q_OS_WIN
        // Its length, and nothing else: the text and every run and line of it are stars.
        QAccessibleTextInterface* text = iface->textInterface();
        QCOMPARE(text->characterCount(), 5);
        QCOMPARE(text->text(0, 5), QStringLiteral("*****"));
        int start = -1;
        int end = -1;
        QCOMPARE(text->textAtOffset(2, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("*****"));
        QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end).count(u'*'),
                 end - start);
        // Every text change that reaches the bridge carries stars only, one per character.
        int starred = 0;
        for (const Posted& p : posted) {
            if (p.object != box || p.carried.isEmpty()) continue;
            QCOMPARE(p.carried, QString(p.carried.size(), u'*'));
            ++starred;
        }
        QVERIFY(starred > 0);
#endif
    }
#endif

    // The address and port boxes give their whole text, with one run of text attributes over
    // all of it: a screen reader speaks the run it is given, and runs of no characters cut the
    // last one off.
    void boxesGiveTheirWholeText_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::newRow("address") << "ipTextBox"
                                 << "127.0.0.1";
        QTest::newRow("port") << "portTextBox"
                              << "8080";
        QTest::newRow("one character") << "portTextBox"
                                       << "8";
        QTest::newRow("not ASCII") << "ipTextBox" << QStringLiteral(u"g\u00e5rd.example");
    }
    void boxesGiveTheirWholeText() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        auto* edit = window->findChild<QLineEdit*>(box);
        edit->setText(text);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        edit->setFocus();
        edit->selectAll();
        QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(edit)->textInterface();
        QVERIFY(t);
        const int n = int(text.size());
        QCOMPARE(t->characterCount(), n);
        QCOMPARE(t->text(0, n), text);
        int start = -1;
        int end = -1;
        for (int offset = 0; offset < n; ++offset) {
            t->attributes(offset, &start, &end);
            QCOMPARE(start, 0);
            QCOMPARE(end, n);
        }
        // Past the end: an empty run there, as a reader asking for the next run expects.
        t->attributes(n, &start, &end);
        QCOMPARE(start, n);
        QCOMPARE(end, n);
        t->selection(0, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, n);
        QCOMPARE(t->textAtOffset(0, QAccessible::LineBoundary, &start, &end), text);
        // Each character has its place in the box, left to right.
        const QRect first = t->characterRect(0);
        const QRect last = t->characterRect(n - 1);
        const QRect inBox(edit->mapToGlobal(QPoint(0, 0)), edit->size());
        QVERIFY(!first.isEmpty());
        QVERIFY(inBox.contains(first));
        QVERIFY(inBox.contains(last));
        if (n > 1) QVERIFY(last.left() > first.left());
        QCOMPARE(t->offsetAtPoint(first.center()), 0);
        QVERIFY(t->characterRect(n).isEmpty());
    }

    // Each character's rectangle, as a screen reader's magnifier or review follows it, lies
    // where the box draws that character: the columns the box paints in the highlight colour
    // when only that character is selected. The rectangle is reckoned from where the line
    // edit says its cursor stands, 5 pixels after the start of its cursor rectangle (a rule
    // of Qt's line edit that no interface gives); this fails when Qt changes it.
    void characterRectsWhereDrawn_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cursorAfter");
        QTest::newRow("address, cursor after") << "ipTextBox"
                                               << "127.0.0.1" << true;
        QTest::newRow("address, cursor before") << "ipTextBox"
                                                << "127.0.0.1" << false;
        QTest::newRow("password") << "passwordTextBox"
                                  << "Zq9#x" << true;
    }
    void characterRectsWhereDrawn() {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(bool, cursorAfter);
        auto* edit = window->findChild<QLineEdit*>(box);
        edit->setText(text);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window));
        edit->setFocus();
        QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(edit)->textInterface();
#ifdef Q_OS_WIN
        // There the password box gives no text.
        if (!t && edit->echoMode() != QLineEdit::Normal) return;
#endif
        QVERIFY(t);
        const QColor highlight = edit->palette().color(QPalette::Active, QPalette::Highlight);
        // Each edge within a pixel (the drawn selection and the reckoned rectangle round the
        // text's fractional places apart), most right edges on the pixel: a margin other than
        // 5 moves every one.
        int exact = 0;
        for (int offset = 0; offset < int(text.size()); ++offset) {
            // The one character selected, the cursor after it or before it.
            if (cursorAfter) {
                edit->setSelection(offset, 1);
            } else {
                edit->setSelection(offset + 1, -1);
            }
            const QImage image = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int left = image.width();
            int right = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (QColor(image.pixel(x, y)) != highlight) continue;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            QVERIFY2(right >= 0, qPrintable(QStringLiteral("offset %1 not drawn").arg(offset)));
            const QRect r = t->characterRect(offset).translated(-edit->mapToGlobal(QPoint(0, 0)));
            QVERIFY2(std::abs(r.left() - left) <= 1 && std::abs(r.right() - right) <= 1,
                     qPrintable(QStringLiteral("offset %1: given %2 to %3, drawn %4 to %5")
                                    .arg(offset)
                                    .arg(r.left())
                                    .arg(r.right())
                                    .arg(left)
                                    .arg(right)));
            if (r.right() == right) ++exact;
        }
        QVERIFY2(exact * 2 >= int(text.size()), qPrintable(QString::number(exact)));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
