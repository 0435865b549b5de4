// What a Windows screen reader is given of the window: the window on Qt's Windows platform, its
// UI Automation providers read by the stand-in core (stand_in_core.cpp), which records the tree
// at each UI Automation request and every event the window raises, against the simulated
// controller on loopback. The test makes the requests itself (WM_GETOBJECT for the root), as a
// client does; the window raises nothing before the first.
//
// The slots run in order as one operator's session: the window at start, Connect, a relay box,
// OPEN, a Refresh after the controller has gone, and last the password typed anew.
#include <windows.h>

#include <QtTest>
#include <QtWidgets>

#include "app/look.h"
#include "tests/build_settings.h"
#include "tests/support/expected_texts.h"
#include "tests/support/sim_process.h"
#include "tests/support/status_readings.h"
#include "tests/support/window_support.h"
#include "ui/unit1.h"

namespace {

const QString kEstablished = QString::fromLatin1(support::kEstablishedText);

// The object identifier of a UI Automation request for a window's root element.
constexpr LPARAM kUiaRootObjectId = -25;

// The element of `tree` whose automation id ends in `objectName` (Qt joins the object names of
// the chain of parents with dots); an empty object when there is none.
QJsonObject find(const QJsonObject& tree, const QString& objectName) {
    const QString id = tree.value(u"automationId").toString();
    if (id == objectName || id.endsWith(u'.' + objectName)) return tree;
    for (const QJsonValue& child : tree.value(u"children").toArray()) {
        const QJsonObject found = find(child.toObject(), objectName);
        if (!found.isEmpty()) return found;
    }
    return {};
}

// Every string anywhere in `value`.
void collectStrings(const QJsonValue& value, QStringList& out) {
    if (value.isString()) out << value.toString();
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) collectStrings(v, out);
    }
    if (value.isObject()) {
        for (const QJsonValue& v : value.toObject()) collectStrings(v, out);
    }
}

bool hasLetterOrDigit(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

}  // namespace

class TestUiAutomation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void treeAtStart();
    void connectAnnouncesTheOutcome();
    void relayBoxToggles();
    void openAnnouncesTheNewState();
    void failedRefreshAnnouncesTheError();
    void typedPasswordGivesNoLetters();

private:
    // The records the stand-in core wrote since the last call.
    QList<QJsonObject> newRecords();
    // Asks the window for its root element as a client does, and returns the tree the
    // stand-in core walked; the records before it are dropped.
    QJsonObject requestTree();
    // The notifications among `records`.
    static QList<QJsonObject> notifications(const QList<QJsonObject>& records);
    // Presses a control as the operator does and returns the records of what it raised. The
    // request blocks the window until the controller has answered or failed.
    QList<QJsonObject> press(QAbstractButton* control);
    // The one notification `records` hold: from the status bar, kind Other, important and
    // most recent. Its text goes to `text`.
    void checkAnnounced(const QList<QJsonObject>& records, QString& text);
    // The password box: a password box named "Password" whose value and text hold no letter or
    // digit, and none of its strings any part of `password`.
    void checkPasswordBox(const QJsonObject& tree, const QString& password);

    QTemporaryDir dir_;
    QFile log_;
    QProcess sim_;
    std::unique_ptr<TForm1> w_;
};

void TestUiAutomation::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    QVERIFY(dir_.isValid());
    log_.setFileName(dir_.filePath(QStringLiteral("uia.jsonl")));
    const QString path = QDir::toNativeSeparators(log_.fileName());
    QVERIFY(::SetEnvironmentVariableW(L"LUMENO_UIA_LOG", reinterpret_cast<LPCWSTR>(path.utf16())));
    setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));

    support::setUpSimulator(sim_, QStringLiteral(LUMENO_SIM_BINARY),
                            support::factorySimulatorArguments());
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start();
    QVERIFY2(sim_.waitForStarted(5000), qPrintable(sim_.errorString()));
    for (int i = 0; i < 100 && !sim_.canReadLine(); ++i) sim_.waitForReadyRead(100);
    const QByteArray line = sim_.readLine();
    const std::uint16_t port = support::listeningPort(line);
    QVERIFY2(port != 0, line.constData());

    w_ = std::make_unique<TForm1>();
    support::aimAt(*w_, port);
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    QVERIFY2(!requestTree().isEmpty(),
             "no tree recorded: the stand-in uiautomationcore.dll was not loaded (it belongs in "
             "the Wine prefix's system32, with WINEDLLOVERRIDES=uiautomationcore=n)");
}

// LUMENO_UIA_KEEP=FILE keeps a copy of the records for a look by hand.
void TestUiAutomation::cleanupTestCase() {
    w_.reset();
    if (const QString keep = qEnvironmentVariable("LUMENO_UIA_KEEP"); !keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(log_.fileName(), keep);
    }
    if (sim_.state() != QProcess::NotRunning) {
        sim_.kill();
        sim_.waitForFinished(3000);
    }
}

QList<QJsonObject> TestUiAutomation::newRecords() {
    QList<QJsonObject> records;
    if (!log_.isOpen() && !log_.open(QIODevice::ReadOnly)) return records;
    // The core writes each record whole, on this thread, before the call that raised it returns.
    for (const QByteArray& line : log_.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject()) qWarning("unreadable record: %s", line.constData());
        records << doc.object();
    }
    return records;
}

QJsonObject TestUiAutomation::requestTree() {
    ::SendMessageW(reinterpret_cast<HWND>(w_->winId()), WM_GETOBJECT, 0, kUiaRootObjectId);
    QJsonObject tree;
    for (const QJsonObject& r : newRecords()) {
        if (r.value(u"call").toString() == u"UiaReturnRawElementProvider")
            tree = r.value(u"tree").toObject();
    }
    return tree;
}

QList<QJsonObject> TestUiAutomation::notifications(const QList<QJsonObject>& records) {
    QList<QJsonObject> found;
    for (const QJsonObject& r : records) {
        if (r.value(u"call").toString() == u"UiaRaiseNotificationEvent") found << r;
    }
    return found;
}

QList<QJsonObject> TestUiAutomation::press(QAbstractButton* control) {
    newRecords();
    QTest::mouseClick(control, Qt::LeftButton);
    return newRecords();
}

void TestUiAutomation::checkAnnounced(const QList<QJsonObject>& records, QString& text) {
    const QList<QJsonObject> said = notifications(records);
    QCOMPARE(said.size(), 1);
    const QJsonObject& n = said.first();
    QCOMPARE(n.value(u"element").toObject().value(u"type").toString(), QStringLiteral("StatusBar"));
    QCOMPARE(n.value(u"kind").toString(), QStringLiteral("Other"));
    QCOMPARE(n.value(u"processing").toString(), QStringLiteral("ImportantMostRecent"));
    text = n.value(u"text").toString();
}

void TestUiAutomation::checkPasswordBox(const QJsonObject& tree, const QString& password) {
    const QJsonObject box = find(tree, QStringLiteral("passwordTextBox"));
    QCOMPARE(box.value(u"type").toString(), QStringLiteral("Edit"));
    QCOMPARE(box.value(u"name").toString(), QStringLiteral("Password"));
    QCOMPARE(box.value(u"password").toBool(), true);
    for (const char* key : {"value", "text"}) {
        const QString shown = box.value(QLatin1String(key)).toString();
        QVERIFY2(!hasLetterOrDigit(shown), qPrintable(QStringLiteral("%1: %2").arg(key, shown)));
    }
    QStringList strings;
    collectStrings(box, strings);
    for (const QString& s : strings) {
        QVERIFY2(s.isEmpty() || (!password.contains(s) && !s.contains(password)), qPrintable(s));
    }
}

// The window whole at start: a window named by its title, its boxes named by their captions
// with their control types, the relay boxes unticked, the status line a status bar named by its
// text, and the password box a password box.
void TestUiAutomation::treeAtStart() {
    const QJsonObject tree = requestTree();
    QCOMPARE(tree.value(u"type").toString(), QStringLiteral("Window"));
    QCOMPARE(tree.value(u"name").toString(), QStringLiteral("Lumeno Opener HTTP"));

    struct Expected {
        const char* control;
        const char* type;
        const char* name;
    };
    const Expected expected[] = {
        {"ipTextBox", "Edit", "IP"},
        {"portTextBox", "Edit", "Port"},
        {"passwordTextBox", "Edit", "Password"},
        {"connectButton", "Button", "Connect"},
        {"Button1", "Button", "OPEN"},
        {"Button2", "Button", "STOP"},
        {"Button3", "Button", "CLOSE"},
        {"relayState1", "CheckBox", "Relay 1"},
        {"relayState2", "CheckBox", "Relay 2"},
        {"diGroupBox", "Group", "Digital Inputs"},
        {"aiGroupBox", "Group", "Analog Input"},
        {"aiGroupBox1", "Group", "Temperature Input"},
        {"diGroupBox1", "Group", "Relays"},
        {"diGroupBox2", "Group", "Main Controlled Device"},
        {"Image1", "Image", "Lumeno logo"},
        {"statusLabel", "StatusBar", "Press Connect Button to Get Values."},
    };
    for (const Expected& e : expected) {
        const QJsonObject element = find(tree, QLatin1String(e.control));
        QVERIFY2(!element.isEmpty(), e.control);
        QCOMPARE(element.value(u"type").toString(), QLatin1String(e.type));
        QCOMPARE(element.value(u"name").toString(), QLatin1String(e.name));
    }
    QCOMPARE(find(tree, QStringLiteral("ipTextBox")).value(u"value").toString(),
             QStringLiteral("127.0.0.1"));
    for (const char* relay : {"relayState1", "relayState2"}) {
        QCOMPARE(find(tree, QLatin1String(relay)).value(u"toggle").toString(),
                 QStringLiteral("Off"));
    }
    // The status bar holds the notification that carries each outcome.
    const QJsonArray inside =
        find(tree, QStringLiteral("statusLabel")).value(u"children").toArray();
    QCOMPARE(inside.size(), 1);
    QCOMPARE(inside.first().toObject().value(u"name").toString(),
             QStringLiteral("Press Connect Button to Get Values."));
    checkPasswordBox(tree, QStringLiteral(LUMENO_TEST_FACTORY_PASSWORD));
}

// Connect announces the outcome once, with the opener's state and the button's new caption;
// afterwards every value label is named by its row and column and the value it shows, and the
// button by its new caption.
void TestUiAutomation::connectAnnouncesTheOutcome() {
    const QList<QJsonObject> raised = press(w_->connectButton);
    QCOMPARE(w_->statusLabel->text(), QString::fromLatin1(support::kEstablishedText));
    QString said;
    checkAnnounced(raised, said);
    if (QTest::currentTestFailed()) return;
    const QString expected = kEstablished + QStringLiteral(
                                                " Main controlled device: Closed. The Connect "
                                                "button now reads Refresh.");
    QCOMPARE(said, expected);

    const QJsonObject tree = requestTree();
    for (const char* name : support::valueLabels()) {
        const QJsonObject label = find(tree, QLatin1String(name));
        const auto* shownBy = w_->findChild<QLabel*>(QLatin1String(name));
        QVERIFY2(shownBy && !shownBy->text().isEmpty(), name);
        const QString shown = shownBy->text();
        QCOMPARE(label.value(u"type").toString(), QStringLiteral("Text"));
        QCOMPARE(label.value(u"name").toString(),
                 label.value(u"description").toString() + QStringLiteral(", ") + shown);
    }
    QCOMPARE(find(tree, QStringLiteral("mainName")).value(u"name").toString(),
             QStringLiteral("Main controlled device, name, Gate"));
    QCOMPARE(find(tree, QStringLiteral("mainState")).value(u"name").toString(),
             QStringLiteral("Main controlled device, state, Closed"));
    QCOMPARE(find(tree, QStringLiteral("connectButton")).value(u"name").toString(),
             QStringLiteral("Refresh"));
    // The status bar keeps the status text; its notification holds the announcement, for a
    // client that reviews it.
    const QJsonObject status = find(tree, QStringLiteral("statusLabel"));
    QCOMPARE(status.value(u"name").toString(), kEstablished);
    const QJsonArray inside = status.value(u"children").toArray();
    QCOMPARE(inside.size(), 1);
    QCOMPARE(inside.first().toObject().value(u"name").toString(), expected);
    // The relay boxes are described by the relays' names from the controller.
    QCOMPARE(find(tree, QStringLiteral("relayState1")).value(u"description").toString(),
             w_->relayName1->text());
}

// Ticking a relay box raises its new toggle state and announces the relay on, and the tree
// shows it ticked.
void TestUiAutomation::relayBoxToggles() {
    const QList<QJsonObject> raised = press(w_->relayState1);
    bool toggled = false;
    for (const QJsonObject& r : raised) {
        toggled =
            toggled ||
            (r.value(u"property").toString() == u"ToggleState" && r.value(u"new").toInt() == 1 &&
             r.value(u"element").toObject().value(u"name").toString() == u"Relay 1");
    }
    QVERIFY(toggled);
    QString said;
    checkAnnounced(raised, said);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(said.startsWith(kEstablished + u' ') && said.contains(u"Relay 1, Yard light: on."),
             qPrintable(said));

    const QJsonObject tree = requestTree();
    QCOMPARE(find(tree, QStringLiteral("relayState1")).value(u"toggle").toString(),
             QStringLiteral("On"));
    QCOMPARE(find(tree, QStringLiteral("relayState2")).value(u"toggle").toString(),
             QStringLiteral("Off"));
}

// OPEN announces the outcome and the opener's new state, and the opener's state label is named
// by it.
void TestUiAutomation::openAnnouncesTheNewState() {
    const QList<QJsonObject> raised = press(w_->Button1);
    QString said;
    checkAnnounced(raised, said);
    if (QTest::currentTestFailed()) return;
    // The opener's state comes first among the changes; an input may change with it.
    QVERIFY2(said.startsWith(kEstablished + QStringLiteral(" Main controlled device: Opening.")),
             qPrintable(said));
    QCOMPARE(find(requestTree(), QStringLiteral("mainState")).value(u"name").toString(),
             QStringLiteral("Main controlled device, state, Opening"));
}

// With the controller gone, Refresh announces the connection error and that the button is
// Connect again, and the button is named so.
void TestUiAutomation::failedRefreshAnnouncesTheError() {
    sim_.kill();
    QVERIFY(sim_.waitForFinished(5000));
    const QList<QJsonObject> raised = press(w_->connectButton);
    QString said;
    checkAnnounced(raised, said);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(said, QString::fromLatin1(support::kFailureText) +
                       QStringLiteral(" The Refresh button now reads Connect."));
    QCOMPARE(find(requestTree(), QStringLiteral("connectButton")).value(u"name").toString(),
             QStringLiteral("Connect"));
}

// A password typed key by key: no event the box raises, and nothing the box gives, carries a
// letter of it.
void TestUiAutomation::typedPasswordGivesNoLetters() {
    const QString password = QStringLiteral("pelix42");
    w_->passwordTextBox->clear();
    newRecords();
    QTest::keyClicks(w_->passwordTextBox, password);
    QCOMPARE(w_->passwordTextBox->text(), password);
    const QList<QJsonObject> raised = newRecords();
    for (const QJsonObject& r : raised) {
        QStringList strings;
        collectStrings(r, strings);
        for (const QString& s : strings) {
            QVERIFY2(s.isEmpty() || (!password.contains(s) && !s.contains(password)),
                     qPrintable(QJsonDocument(r).toJson(QJsonDocument::Compact)));
        }
    }
    checkPasswordBox(requestTree(), password);
}

QTEST_MAIN(TestUiAutomation)
#include "tst_ui_automation.moc"
