// The operator window: its layout at first show and the status display update. Requests are
// answered by a fake fetch operation, so no test here touches a network; every test that
// presses a control still points the address box at loopback first. The controls' commands,
// the request composed from the boxes and how each kind of response ends up on the window are
// tested once, over the real device link, in tests/e2e/tst_window_requests.cpp.
#include <QtTest>
#include <QtWidgets>
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/look.h"
#include "tests/build_settings.h"
#include "tests/support/expected_texts.h"
#include "tests/support/status_readings.h"
#include "ui/unit1.h"

namespace {

// Stands in for the controller: records every URL asked for and answers from `body`.
struct FakeController {
    static inline std::vector<std::string> urls;
    static inline bool succeed = false;
    static inline QList<QByteArray> body;

    static bool fetch(std::string_view url, net::BodyLines& lines) {
        urls.emplace_back(url);
        lines.clear();
        if (!succeed) return false;
        for (const QByteArray& line : body) {
            lines.append(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        }
        return true;
    }
};

void pointAtLoopback(TForm1& w) { w.ipTextBox->setText(QStringLiteral("127.0.0.1")); }

std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// One control of the layout. Left and Top of a group box's child count from the box's inner
// area.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* parent;
    int left, top, width, height;
    const char* text;
    Qt::Alignment align;  // horizontal alignment; 0 where it does not apply
};

constexpr Qt::Alignment C = Qt::AlignHCenter;
constexpr Qt::Alignment L = Qt::AlignLeft;
constexpr Qt::Alignment R = Qt::AlignRight;
constexpr Qt::Alignment N = {};
constexpr const char* kDefaultAddress = "<address>";
constexpr const char* kDefaultPassword = "<password>";

const ControlRow kControls[] = {
    {"diGroupBox", "QGroupBox", "TForm1", 8, 8, 240, 129, "Digital Inputs", N},
    {"Label1", "QLabel", "diGroupBox", 8, 8, 66, 15, "Name", C},
    {"Label5", "QLabel", "diGroupBox", 88, 8, 66, 15, "State", C},
    {"Label6", "QLabel", "diGroupBox", 168, 8, 66, 15, "Alarn", C},
    {"diName1", "QLabel", "diGroupBox", 8, 36, 66, 15, "", C},
    {"diState1", "QLabel", "diGroupBox", 88, 36, 66, 15, "", C},
    {"diAlarm1", "QLabel", "diGroupBox", 168, 36, 66, 15, "", C},
    {"diName2", "QLabel", "diGroupBox", 8, 64, 66, 15, "", C},
    {"diState2", "QLabel", "diGroupBox", 88, 64, 66, 15, "", C},
    {"diAlarm2", "QLabel", "diGroupBox", 168, 64, 66, 15, "", C},
    {"diName3", "QLabel", "diGroupBox", 8, 88, 66, 15, "", C},
    {"diState3", "QLabel", "diGroupBox", 88, 88, 66, 15, "", C},
    {"diAlarm3", "QLabel", "diGroupBox", 168, 88, 66, 15, "", C},
    {"aiGroupBox", "QGroupBox", "TForm1", 8, 144, 240, 80, "Analog Input", N},
    {"Label18", "QLabel", "aiGroupBox", 8, 8, 66, 15, "Name", C},
    {"aiName", "QLabel", "aiGroupBox", 8, 36, 66, 15, "", C},
    {"Label20", "QLabel", "aiGroupBox", 88, 8, 66, 15, "Value", C},
    {"aiValue", "QLabel", "aiGroupBox", 88, 36, 66, 15, "", C},
    {"Label22", "QLabel", "aiGroupBox", 168, 8, 66, 15, "Alarn", C},
    {"aiAlarm", "QLabel", "aiGroupBox", 168, 36, 66, 15, "", C},
    {"statusLabel", "QLabel", "TForm1", 8, 440, 568, 15, "Press Connect Button to Get Values.", C},
    {"ipTextBox", "QLineEdit", "TForm1", 370, 288, 167, 23, kDefaultAddress, C},
    {"Label2", "QLabel", "TForm1", 353, 288, 16, 24, "IP", L},
    {"portTextBox", "QLineEdit", "TForm1", 370, 317, 167, 23, "80", C},
    {"Label3", "QLabel", "TForm1", 337, 312, 32, 24, "Port", L},
    {"passwordTextBox", "QLineEdit", "TForm1", 370, 345, 167, 23, kDefaultPassword, C},
    {"Label4", "QLabel", "TForm1", 313, 345, 56, 23, "Password", L},
    {"connectButton", "QPushButton", "TForm1", 288, 376, 265, 24, "Connect", N},
    {"Image1", "QLabel", "TForm1", 280, 8, 224, 48, "", L},
    {"aiGroupBox1", "QGroupBox", "TForm1", 8, 232, 240, 80, "Temperature Input", N},
    {"Label24", "QLabel", "aiGroupBox1", 8, 8, 66, 15, "Name", C},
    {"tiName", "QLabel", "aiGroupBox1", 8, 36, 66, 15, "", C},
    {"Label26", "QLabel", "aiGroupBox1", 88, 8, 66, 15, "Value", C},
    {"tiValue", "QLabel", "aiGroupBox1", 88, 36, 66, 15, "", C},
    {"Label28", "QLabel", "aiGroupBox1", 168, 8, 66, 15, "Alarn", C},
    {"tiAlarm", "QLabel", "aiGroupBox1", 168, 36, 66, 15, "", C},
    {"diGroupBox1", "QGroupBox", "TForm1", 8, 320, 176, 114, "Relays", N},
    {"Label30", "QLabel", "diGroupBox1", 8, 8, 66, 15, "Name", C},
    {"Label31", "QLabel", "diGroupBox1", 88, 8, 66, 15, "State", C},
    {"relayName1", "QLabel", "diGroupBox1", 8, 36, 66, 15, "", C},
    {"relayName2", "QLabel", "diGroupBox1", 8, 64, 66, 15, "", C},
    {"relayState2", "QCheckBox", "diGroupBox1", 112, 66, 20, 19, "", N},
    {"relayState1", "QCheckBox", "diGroupBox1", 112, 36, 20, 19, "", N},
    {"diGroupBox2", "QGroupBox", "TForm1", 255, 72, 321, 177, "Main Controlled Device", N},
    {"Label9", "QLabel", "diGroupBox2", 8, 8, 82, 15, "Name", C},
    {"Label10", "QLabel", "diGroupBox2", 104, 8, 90, 15, "State", C},
    {"Label32", "QLabel", "diGroupBox2", 216, 8, 90, 15, "Time", C},
    {"mainName", "QLabel", "diGroupBox2", 8, 36, 82, 15, "", C},
    {"mainState", "QLabel", "diGroupBox2", 104, 36, 90, 15, "", C},
    {"mainTime", "QLabel", "diGroupBox2", 216, 36, 90, 15, "", C},
    {"Label38", "QLabel", "diGroupBox2", 8, 64, 66, 15, "Last Opened", R},
    {"lastOpened", "QLabel", "diGroupBox2", 88, 64, 218, 15, "", C},
    {"Label41", "QLabel", "diGroupBox2", 8, 88, 66, 15, "Last Closed", R},
    {"lastClosed", "QLabel", "diGroupBox2", 88, 88, 218, 15, "", C},
    {"Button1", "QPushButton", "diGroupBox2", 8, 120, 75, 25, "OPEN", N},
    {"Button2", "QPushButton", "diGroupBox2", 96, 120, 75, 25, "STOP", N},
    {"Button3", "QPushButton", "diGroupBox2", 184, 120, 75, 25, "CLOSE", N},
};

// The style's description of a group box, as the box itself draws it.
QStyleOptionGroupBox groupBoxOption(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame;
    if (!box->title().isEmpty()) option.subControls |= QStyle::SC_GroupBoxLabel;
    if (box->isFlat()) option.features |= QStyleOptionFrame::Flat;
    return option;
}

// Where a child's Left and Top count from: a group box's inner area under the running style.
QPoint innerOrigin(const QWidget* parent) {
    const auto* box = qobject_cast<const QGroupBox*>(parent);
    if (!box) return {};
    const QStyleOptionGroupBox option = groupBoxOption(box);
    return box->style()
        ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, box)
        .topLeft();
}

QString controlText(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    return {};
}

Qt::Alignment horizontalAlignment(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return l->alignment() & Qt::AlignHorizontal_Mask;
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return e->alignment() & Qt::AlignHorizontal_Mask;
    return {};
}

// A status document with a distinct value for every field, so that a value written to the
// wrong control shows.
const QByteArray kFullDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<Monitor>\r\n"
    "<Main><Name>Front gate</Name><StateName>Closing</StateName>"
    "<OpeningTime>00:12</OpeningTime><LastOpened>2026-12-20 07:58</LastOpened>"
    "<LastClosed>2026-12-20 08:03</LastClosed></Main>\r\n"
    "<DI1><Name>Bell</Name><State>1</State><Alarm>0</Alarm></DI1>\r\n"
    "<DI2><Name>Beam</Name><State>0</State><Alarm>1</Alarm></DI2>\r\n"
    "<DI3><Name><b>Loop</b></Name><State>1</State><Alarm>1</Alarm></DI3>\r\n"
    "<AI><Name>Tank &amp; Pump</Name><Scaled_Value>12.5 bar</Scaled_Value><Alarm>1</Alarm></AI>\r\n"
    "<TI><Name>Hall</Name><Value>\r\n21.5\r\n</Value><Alarm>0</Alarm></TI>\r\n"
    "<Relay1><Name>Lamp</Name><State>1</State></Relay1>\r\n"
    "<Relay2><Name>Heater\xff</Name><State>0</State></Relay2>\r\n"
    "</Monitor>\r\n";

// A document whose every state and alarm flag is `flag`.
QByteArray flagDocument(const QByteArray& flag) {
    QByteArray doc;
    for (const char* input : {"DI1", "DI2", "DI3"}) {
        doc += QByteArray("<") + input + "><Name>n</Name><State>" + flag + "</State><Alarm>" +
               flag + "</Alarm></" + input + ">";
    }
    doc += "<AI><Alarm>" + flag + "</Alarm></AI><TI><Alarm>" + flag + "</Alarm></TI>";
    doc +=
        "<Relay1><State>" + flag + "</State></Relay1><Relay2><State>" + flag + "</State></Relay2>";
    return doc;
}

// What a label shows of a long value: at most 1,024 bytes of it in UTF-8, whole characters only.
constexpr qsizetype kShownValueBytes = 1024;

// The longest run of whole characters from the start of `text` whose UTF-8 form fits in
// kShownValueBytes bytes.
QString shownPrefix(const QString& text) {
    QString out;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const QString ch = text.mid(i, text.at(i).isHighSurrogate() ? 2 : 1);
        bytes += ch.toUtf8().size();
        if (bytes > kShownValueBytes) break;
        out += ch;
        i += ch.size();
    }
    return out;
}

// The lines of a text whose lines end in CR LF, as the device link hands them over.
QList<QByteArray> crLfLines(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end; (end = text.indexOf("\r\n", start)) >= 0; start = end + 2) {
        lines << text.mid(start, end - start);
    }
    if (start < text.size()) lines << text.mid(start);
    return lines;
}

// The shown text of a reading, or nullptr for a flag.
const char* textLabel(const support::Reading& r) {
    return r.shown == support::Reading::Shown::Text ? r.control : nullptr;
}

// A status document holding every element that the display reads, each with the value that
// `value` gives for it, its elements grouped under their parents.
template <typename Value>
QByteArray documentOf(Value value) {
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Monitor>\r\n";
    QByteArray open;
    for (const support::Reading& e : support::kReadings) {
        const QByteArray parent(e.parent.data(), qsizetype(e.parent.size()));
        if (open != parent) {
            if (!open.isEmpty()) doc += "</" + open + ">\r\n";
            open = parent;
            doc += "<" + open + ">";
        }
        const QByteArray child(e.child.data(), qsizetype(e.child.size()));
        doc += "<" + child + ">" + value(e) + "</" + child + ">";
    }
    return doc + "</" + open + ">\r\n</Monitor>\r\n";
}
}  // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstShow();
    void controls_data();
    void controls();
    void staticCaptionsFit();
    void tabCycle();

    void getValuesFillsEveryControl();
    void flagValues_data();
    void flagValues();
    void sameDocumentTwiceChangesNothing();
    void relayChangesRunWhileUpdating();
    void pendingEventsRunBetweenTheRelayBoxes();
    void updatingFlagSurvivesNestingAndErrors();
    void longValueIsCutAtACharacter_data();
    void longValueIsCutAtACharacter();
    void hostileDocumentShowsBoundedValues();

    void relayBoxesSendNothingWhileUpdating();
};

void TestWindow::initTestCase() {
    setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

void TestWindow::init() {
    FakeController::urls.clear();
    FakeController::succeed = false;
    FakeController::body.clear();
    TForm1::fetchText = &FakeController::fetch;
}

void TestWindow::cleanup() { QVERIFY(!isUpdatingNow); }

void TestWindow::firstShow() {
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    QCOMPARE(w.windowTitle(), QStringLiteral("Lumeno Opener HTTP"));
    QCOMPARE(w.statusLabel->text(), QStringLiteral("Press Connect Button to Get Values."));
    QCOMPARE(w.connectButton->text(), QStringLiteral("Connect"));
    for (const char* name : support::valueLabels()) {
        const auto* label = w.findChild<QLabel*>(QLatin1String(name));
        QVERIFY2(label, name);
        QVERIFY2(label->text().isEmpty(), name);
        QVERIFY2(label->textFormat() == Qt::PlainText, name);
    }
    QVERIFY(!w.relayState1->isChecked());
    QVERIFY(!w.relayState2->isChecked());

    // Defaults: a private IPv4 address in dotted form, port 80, the factory password shown
    // as one "*" per character.
    QCOMPARE(w.ipTextBox->text(), QStringLiteral(LUMENO_TEST_DEFAULT_ADDRESS));
    const QStringList octets = w.ipTextBox->text().split(u'.');
    QCOMPARE(octets.size(), 4);
    QList<int> n;
    for (const QString& o : octets) {
        bool ok = false;
        n << o.toInt(&ok);
        QVERIFY(ok && n.last() >= 0 && n.last() <= 255);
    }
    QVERIFY(n[0] == 10 || (n[0] == 172 && n[1] >= 16 && n[1] <= 31) ||
            (n[0] == 192 && n[1] == 168));
    QCOMPARE(w.portTextBox->text(), QStringLiteral("80"));
    const QString password = QString::fromUtf8(LUMENO_TEST_FACTORY_PASSWORD);
    QCOMPARE(w.passwordTextBox->text(), password);
    QCOMPARE(w.passwordTextBox->displayText(), QString(password.size(), u'*'));

    // A fixed frame with the system menu and the close box, centred on the whole desktop.
    QCOMPARE(w.size(), QSize(584, 463));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // The frame's thickness is unknown until the window shows, so the window is placed from
    // its client size: its centre is off by half the frame at most.
    const QPoint off = w.frameGeometry().center() - w.screen()->virtualGeometry().center();
    const QSize frame = w.frameGeometry().size() - w.size();
    QVERIFY2(qAbs(off.x()) <= frame.width() / 2 + 1 && qAbs(off.y()) <= frame.height() / 2 + 1,
             qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
    // The program icon, its masked corners transparent.
    const QImage icon = w.windowIcon().pixmap(QSize(32, 32)).toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(16, 16)), 255);

    // The logo at its own size from the top-left corner of its control.
    QCOMPARE(w.Image1->pixmap().size(), QSize(224, 46));
    QVERIFY(!w.Image1->hasScaledContents());
    QCOMPARE(w.Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);

    for (QLabel* fieldLabel : {w.Label2, w.Label3, w.Label4}) {
        QCOMPARE(fieldLabel->font().pixelSize(), 13);
    }
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        QVERIFY(!b->isDefault() && !b->autoDefault());
    }

    // Focus on Connect; Esc does not close the window.
    QCOMPARE(QApplication::focusWidget(), w.connectButton);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.isVisible());
    QVERIFY(FakeController::urls.empty());
}

void TestWindow::controls_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kControls)); ++i) {
        QTest::newRow(kControls[i].name) << i;
    }
}

void TestWindow::controls() {
    QFETCH(int, index);
    const ControlRow& row = kControls[index];
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    const auto* control = w.findChild<QWidget*>(QLatin1String(row.name));
    QVERIFY(control);
    QCOMPARE(control->metaObject()->className(), row.kind);
    QCOMPARE(control->parentWidget()->objectName(), QLatin1String(row.parent));
    const QPoint origin = innerOrigin(control->parentWidget());
    QCOMPARE(control->geometry(),
             QRect(origin + QPoint(row.left, row.top), QSize(row.width, row.height)));

    QString text = QString::fromUtf8(row.text);
    if (row.text == kDefaultAddress) text = QStringLiteral(LUMENO_TEST_DEFAULT_ADDRESS);
    if (row.text == kDefaultPassword) text = QString::fromUtf8(LUMENO_TEST_FACTORY_PASSWORD);
    QCOMPARE(controlText(control), text);
    QCOMPARE(horizontalAlignment(control), row.align);

    // The table holds every named control of the window.
    int named = 0;
    for (const QWidget* child : w.findChildren<QWidget*>()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(u"qt_")) ++named;
    }
    QCOMPARE(named, int(std::size(kControls)));
}

// Every static caption shows in full within its control: column headings, field labels,
// group box titles, button captions and the status line's texts. They are measured in the font
// shipped with the program, so the fit holds wherever it runs: the window's font is Liberation
// Sans Narrow, drawn from the very file in fonts/ beside the program (its header and advance
// widths the same as the file's), whatever fonts the system has.
void TestWindow::staticCaptionsFit() {
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QFile bundled(QCoreApplication::applicationDirPath() +
                  QStringLiteral("/fonts/LiberationSansNarrow-Regular.ttf"));
    QVERIFY(bundled.open(QIODevice::ReadOnly));
    const QRawFont bundledFont(bundled.readAll(), 13);
    QVERIFY(bundledFont.isValid());
    for (const QWidget* widget : {static_cast<QWidget*>(&w), static_cast<QWidget*>(w.Label1),
                                  static_cast<QWidget*>(w.connectButton)}) {
        QCOMPARE(QFontInfo(widget->font()).family(), QStringLiteral("Liberation Sans Narrow"));
        const QRawFont inUse = QRawFont::fromFont(widget->font());
        for (const char* table : {"head", "hmtx"}) {
            QVERIFY2(!inUse.fontTable(table).isEmpty(), table);
            QVERIFY2(inUse.fontTable(table) == bundledFont.fontTable(table), table);
        }
    }

    int checked = 0;
    for (QLabel* label : w.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        const QFontMetrics fm(label->font());
        const QRect room = label->contentsRect();
        QVERIFY2(fm.horizontalAdvance(label->text()) <= room.width(), qPrintable(label->text()));
        QVERIFY2(fm.height() <= room.height(), qPrintable(label->text()));
        ++checked;
    }
    QCOMPARE(checked, 20);  // headings, field labels and the status line

    for (QGroupBox* box : w.findChildren<QGroupBox*>()) {
        const QStyleOptionGroupBox option = groupBoxOption(box);
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxLabel, box);
        QVERIFY2(box->rect().contains(title), qPrintable(box->title()));
        QVERIFY2(title.width() >= box->fontMetrics().horizontalAdvance(box->title()),
                 qPrintable(box->title()));
    }

    const auto buttonFits = [](const QPushButton* b, const QString& caption) {
        const QFontMetrics fm(b->font());
        const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        const int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        return fm.horizontalAdvance(caption) + 2 * margin <= b->width() &&
               fm.height() + 2 * frame <= b->height();
    };
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        QVERIFY2(buttonFits(b, b->text()), qPrintable(b->text()));
    }
    QVERIFY(buttonFits(w.connectButton, QStringLiteral("Refresh")));

    const QFontMetrics status(w.statusLabel->font());
    for (const QString& text : {QString::fromLatin1(support::kEstablishedText),
                                QString::fromLatin1(support::kWrongPasswordText),
                                QString::fromLatin1(support::kFailureText)}) {
        QVERIFY2(status.horizontalAdvance(text) <= w.statusLabel->contentsRect().width(),
                 qPrintable(text));
    }
}

void TestWindow::tabCycle() {
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QWidget* const order[] = {w.ipTextBox,   w.portTextBox, w.passwordTextBox,
                                    w.relayState2, w.relayState1, w.Button1,
                                    w.Button2,     w.Button3,     w.connectButton};
    QCOMPARE(QApplication::focusWidget(), w.connectButton);
    for (const QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QVERIFY(FakeController::urls.empty());
}

void TestWindow::getValuesFillsEveryControl() {
    TForm1 w;
    w.getValues(view(kFullDocument));

    const QList<QPair<QLabel*, QString>> expected = {
        {w.mainName, "Front gate"},
        {w.mainState, "Closing"},
        {w.mainTime, "00:12"},
        {w.lastOpened, "2026-12-20 07:58"},
        {w.lastClosed, "2026-12-20 08:03"},
        {w.diName1, "Bell"},
        {w.diState1, "ON"},
        {w.diAlarm1, "DISABLED"},
        {w.diName2, "Beam"},
        {w.diState2, "OFF"},
        {w.diAlarm2, "ENABLED"},
        {w.diName3, "<b>Loop"},
        {w.diState3, "ON"},
        {w.diAlarm3, "ENABLED"},
        {w.aiName, "Tank &amp; Pump"},
        {w.aiValue, "12.5 bar"},
        {w.aiAlarm, "ENABLED"},
        {w.tiName, "Hall"},
        {w.tiValue, "\r\n21.5\r\n"},
        {w.tiAlarm, "DISABLED"},
        {w.relayName1, "Lamp"},
        {w.relayName2, QStringLiteral("Heater") + QChar(QChar::ReplacementCharacter)},
    };
    for (const auto& [label, text] : expected) {
        QCOMPARE(label->text(), text);
    }
    QVERIFY(w.relayState1->isChecked());
    QVERIFY(!w.relayState2->isChecked());
    // The status line and the button belong to the request, not to the update.
    QCOMPARE(w.statusLabel->text(), QStringLiteral("Press Connect Button to Get Values."));
    QVERIFY(FakeController::urls.empty());
}

void TestWindow::flagValues_data() {
    QTest::addColumn<QByteArray>("flag");
    QTest::addColumn<bool>("on");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("blank before") << QByteArray(" 1") << false;
    QTest::newRow("blank after") << QByteArray("1 ") << false;
    QTest::newRow("leading zero") << QByteArray("01") << false;
    QTest::newRow("line break after") << QByteArray("1\r\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("word") << QByteArray("ON") << false;
}

// Exactly "1" is true; anything else reads OFF, DISABLED or a clear box, also after the box
// was ticked by an earlier document.
void TestWindow::flagValues() {
    QFETCH(QByteArray, flag);
    QFETCH(bool, on);
    TForm1 w;
    w.getValues(view(flagDocument(on ? "0" : "1")));
    w.getValues(view(flagDocument(flag)));

    for (QLabel* state : {w.diState1, w.diState2, w.diState3}) {
        QCOMPARE(state->text(), on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }
    for (QLabel* alarm : {w.diAlarm1, w.diAlarm2, w.diAlarm3, w.aiAlarm, w.tiAlarm}) {
        QCOMPARE(alarm->text(), on ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"));
    }
    QCOMPARE(w.relayState1->isChecked(), on);
    QCOMPARE(w.relayState2->isChecked(), on);
    QVERIFY(FakeController::urls.empty());
}

void TestWindow::sameDocumentTwiceChangesNothing() {
    TForm1 w;
    w.getValues(view(kFullDocument));
    QStringList before;
    for (const char* name : support::valueLabels()) before << w.findChild<QLabel*>(name)->text();

    QSignalSpy relay1(w.relayState1, &QCheckBox::toggled);
    QSignalSpy relay2(w.relayState2, &QCheckBox::toggled);
    w.getValues(view(kFullDocument));
    QCOMPARE(relay1.count(), 0);
    QCOMPARE(relay2.count(), 0);
    QStringList after;
    for (const char* name : support::valueLabels()) after << w.findChild<QLabel*>(name)->text();
    QCOMPARE(after, before);
    QVERIFY(FakeController::urls.empty());
}

// A relay box changed by the update changes with the flag set, so its handler sends nothing.
void TestWindow::relayChangesRunWhileUpdating() {
    TForm1 w;
    QList<bool> flagSeen;
    for (QCheckBox* box : {w.relayState1, w.relayState2}) {
        QObject::connect(box, &QCheckBox::toggled, &w, [&] { flagSeen << isUpdatingNow; });
    }
    w.getValues(view(flagDocument("1")));
    w.getValues(view(flagDocument("0")));
    QCOMPARE(flagSeen, QList<bool>({true, true, true, true}));
    QVERIFY(!w.relayState1->isChecked() && !w.relayState2->isChecked());
    QVERIFY(FakeController::urls.empty());
}

// The display update is the one place where the window hands pending events on (so that it
// repaints while a request holds the handler): an event posted before the update runs inside
// it, once, after the first relay box has its new state and before the second one does, with
// the flag set.
void TestWindow::pendingEventsRunBetweenTheRelayBoxes() {
    TForm1 w;
    struct Seen {
        bool updating, relay1, relay2;
    };
    QList<Seen> seen;
    QMetaObject::invokeMethod(
        &w,
        [&] {
            seen.append({isUpdatingNow, w.relayState1->isChecked(), w.relayState2->isChecked()});
        },
        Qt::QueuedConnection);
    w.getValues(view(flagDocument("1")));
    QCOMPARE(seen.size(), 1);
    QVERIFY(seen[0].updating);
    QVERIFY(seen[0].relay1);
    QVERIFY(!seen[0].relay2);
    QVERIFY(w.relayState2->isChecked());
    QVERIFY(FakeController::urls.empty());
}

void TestWindow::updatingFlagSurvivesNestingAndErrors() {
    TForm1 w;
    // An update nested in another leaves the flag set for the rest of the outer one.
    bool nestedDone = false;
    QList<bool> flagSeen;
    auto nest = QObject::connect(w.relayState1, &QCheckBox::toggled, &w, [&] {
        if (nestedDone) return;
        nestedDone = true;
        w.getValues(view(kFullDocument));
        flagSeen << isUpdatingNow;
    });
    QObject::connect(w.relayState2, &QCheckBox::toggled, &w, [&] { flagSeen << isUpdatingNow; });
    w.getValues(view(flagDocument("1")));
    QVERIFY(nestedDone);
    QCOMPARE(flagSeen, QList<bool>({true, true}));
    QVERIFY(!isUpdatingNow);
    QVERIFY(FakeController::urls.empty());
    QObject::disconnect(nest);

    // An update that fails gives the flag back.
    QObject::connect(w.relayState1, &QCheckBox::toggled, &w,
                     [] { throw std::runtime_error("display failed"); });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.getValues(view(flagDocument("0"))));
    QVERIFY(!isUpdatingNow);
}

void TestWindow::longValueIsCutAtACharacter_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown");

    const auto a = [](qsizetype n) { return QByteArray(n, 'a'); };
    const auto as = [](qsizetype n) { return QString(n, u'a'); };
    const QString euro = QStringLiteral("\u20ac");
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("1,024 bytes: whole") << a(1024) << as(1024);
    QTest::newRow("1,025 bytes: the first 1,024") << a(1025) << as(1024);
    QTest::newRow("two-byte character across the cut") << a(1023) + "\xc3\xa4" << as(1023);
    QTest::newRow("three-byte character across the cut") << a(1022) + "\xe2\x82\xac" << as(1022);
    QTest::newRow("three-byte character ending at the cut")
        << a(1021) + "\xe2\x82\xac" + "b" << as(1021) + euro;
    QTest::newRow("four-byte character across the cut") << a(1021) + "\xf0\x9f\x98\x80" << as(1021);
    QTest::newRow("four-byte character ending at the cut")
        << a(1020) + "\xf0\x9f\x98\x80" + "b" << as(1020) + smile;
    QTest::newRow("lone lead byte before the cut") << a(1023) + "\xe2" + a(10) << as(1023);
    QTest::newRow("cut sequence before the cut") << a(1022) + "\xe2\x82" + a(10) << as(1022);
    QTest::newRow("invalid byte inside the shown part, replaced")
        << a(10) + "\xff" + a(2000) << as(10) + QChar(QChar::ReplacementCharacter) + as(1013);
    QTest::newRow("line breaks kept") << "\r\n" + a(3000) << QStringLiteral("\r\n") + as(1022);
}

// A label shows at most the first 1,024 bytes of a value, never part of a character; a value
// that fits is shown as before, invalid bytes replaced.
void TestWindow::longValueIsCutAtACharacter() {
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    TForm1 w;
    w.getValues(view("<DI1><Main><Name>" + value + "</Name></Main>"));
    QCOMPARE(w.mainName->text(), shown);
}

// A response within the device link's bound whose every read value is megabytes long: each
// label shows at most 1,024 bytes of its value, the flags are read from the whole values, and
// the rest of the window is as a short document with the same flags leaves it.
void TestWindow::hostileDocumentShowsBoundedValues() {
    constexpr qsizetype kValueBytes = 2 * 1024 * 1024;
    // Characters of one, two, three and four bytes, so that the cut falls inside one of them
    // at a different place in each label (each value starts with its label's name).
    const QByteArray pattern = "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80";
    QHash<QByteArray, QString> expected;
    const QByteArray hostile = documentOf([&](const support::Reading& e) {
        const char* label = textLabel(e);
        QByteArray v;
        if (label)
            v = QByteArray(label) + QByteArray(int(expected.size()), '.') + "\r\n";
        else
            v = "1";  // a flag that is "1" up to its first line end
        v += "\r\n";
        while (v.size() < kValueBytes) v += pattern;
        if (label) expected.insert(label, shownPrefix(QString::fromUtf8(v)));
        return v;
    });
    QCOMPARE(expected.size(), 14);
    const QByteArray normal = documentOf([](const support::Reading& e) {
        return textLabel(e) ? QByteArray(textLabel(e)) : QByteArray("0");
    });

    TForm1 reference;
    TForm1 w;
    for (TForm1* window : {&reference, &w}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        pointAtLoopback(*window);
    }
    FakeController::succeed = true;
    FakeController::body = crLfLines(normal);
    reference.connect("");
    FakeController::body = crLfLines(hostile);
    // The flags start ticked and ON, so that the whole values turning them off shows.
    w.getValues(view(documentOf([](const support::Reading&) { return QByteArray("1"); })));
    QVERIFY(w.relayState1->isChecked());
    w.connect("");
    FakeController::body.clear();

    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const auto* label = w.findChild<QLabel*>(QLatin1String(it.key()));
        QVERIFY(label);
        // Whole characters only: at most three bytes short of the bound.
        const qsizetype bytes = label->text().toUtf8().size();
        QVERIFY2(bytes <= kShownValueBytes && bytes > kShownValueBytes - 4, it.key().constData());
        QCOMPARE(label->text(), it.value());
    }
    // Every other control, flags included, as the short document left it.
    QCOMPARE(w.size(), reference.size());
    int compared = 0;
    for (const QWidget* ref : reference.findChildren<QWidget*>()) {
        const QString name = ref->objectName();
        if (name.isEmpty() || name.startsWith(u"qt_") || expected.contains(name.toLatin1()))
            continue;
        const auto* mine = w.findChild<QWidget*>(name);
        QVERIFY2(mine, qPrintable(name));
        QCOMPARE(controlText(mine), controlText(ref));
        QCOMPARE(mine->geometry(), ref->geometry());
        QCOMPARE(mine->isVisible(), ref->isVisible());
        if (const auto* box = qobject_cast<const QCheckBox*>(ref)) {
            QCOMPARE(qobject_cast<const QCheckBox*>(mine)->checkState(), box->checkState());
        }
        ++compared;
    }
    QCOMPARE(compared, int(std::size(kControls)) - 14);
    QCOMPARE(w.statusLabel->text(), QString::fromLatin1(support::kEstablishedText));
    QCOMPARE(w.diState1->text(), QStringLiteral("OFF"));
    QCOMPARE(w.aiAlarm->text(), QStringLiteral("DISABLED"));
    QVERIFY(!w.relayState1->isChecked() && !w.relayState2->isChecked());
    QCOMPARE(FakeController::urls.size(), std::size_t(2));
}

void TestWindow::relayBoxesSendNothingWhileUpdating() {
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    pointAtLoopback(w);
    isUpdatingNow = true;
    QTest::mouseClick(w.relayState1, Qt::LeftButton);
    QTest::mouseClick(w.relayState2, Qt::LeftButton);
    isUpdatingNow = false;
    QVERIFY(w.relayState1->isChecked() && w.relayState2->isChecked());
    QVERIFY(FakeController::urls.empty());
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
