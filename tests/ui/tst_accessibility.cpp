// What a screen reader hears of the window, read through Qt's accessibility layer (which serves
// AT-SPI and UI Automation alike): the interface of every control, its role, its name and its
// description, at start and after a status document.
#include <QAccessible>
#include <QtTest>
#include <QtWidgets>

#include "ui/unit1.h"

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

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    TForm1* window = nullptr;

    QWidget* control(const QString& name) const { return window->findChild<QWidget*>(name); }

private slots:
    void init() { window = new TForm1; }
    void cleanup() {
        delete window;
        window = nullptr;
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
        row("Label6", QAccessible::StaticText, "Alarn");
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

    // Each value label is named by the value it shows and described by its row and column.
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
        row("statusLabel", "Connection status", "Press Connect Button to Get Values.");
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

        window->getValues(kDocument);
        const Heard filled = heard(lbl);
        QCOMPARE(filled.name, value);
        QCOMPARE(filled.description, description);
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
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
