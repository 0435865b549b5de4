#include "ui/unit1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "net/http_get.h"
#include "net/status_reading.h"
#include "net/status_url.h"
#include "net/xml_value.h"
#include "ui/accessible.h"

TForm1* Form1 = nullptr;
bool isUpdatingNow = false;

namespace {

constexpr char kCaptionConnect[] = "Connect";
constexpr char kCaptionRefresh[] = "Refresh";
constexpr char kStatusEstablished[] = "Connection Established.";
constexpr char kStatusWrongPassword[] = "Wrong Password.";
constexpr char kStatusFailed[] =
    "Error connecting to server. Check IP/Port/Password fields again! (Administrator could be "
    "logged in.)";

bool fetchOverHttp(std::string_view url, net::BodyLines& lines) {
    return net::httpGetText(url, lines);
}

// Holds isUpdatingNow set for its lifetime and then gives it back the value it had, also when
// an exception passes: an update nested in another keeps the flag set until the outer one
// ends, and an update that fails never leaves the relay boxes deaf.
class UpdatingNow {
public:
    UpdatingNow() : previous_(isUpdatingNow) { isUpdatingNow = true; }
    ~UpdatingNow() { isUpdatingNow = previous_; }
    UpdatingNow(const UpdatingNow&) = delete;
    UpdatingNow& operator=(const UpdatingNow&) = delete;

private:
    bool previous_;
};

QString fromBytes(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A value label shows `text`, and screen readers name it by its row and column and the text.
// Both are written only when the text changes: each write raises an accessibility event, and a
// Refresh that changes nothing should cost next to nothing. The window names every value label
// at its creation, so an unchanged text has the name that goes with it.
void showText(QLabel* lbl, const QString& text) {
    if (lbl->text() == text) return;
    lbl->setText(text);
    lbl->setAccessibleName(ui::valueName(lbl->accessibleDescription(), text));
}

// Only the shown part (net::shownPart) is converted, so a value of megabytes costs no more
// than a short one.
void showValue(QLabel* lbl, std::string_view value) {
    showText(lbl, fromBytes(net::shownPart(value)));
}

// The logo's drawing for a window: in light ink on a palette whose window colour is dark,
// and at 2x or 3x on a screen of higher device-pixel ratio (the ratio rounded up, at most 3:
// the rule QIcon uses for "@Nx" files). Empty for a light palette at ratio 1, where the
// layout's logo is the one.
QString logoVariant(const QWidget& window) {
    const bool dark = window.palette().color(QPalette::Window).lightnessF() < 0.5;
    const int ratio = std::clamp(int(std::ceil(window.devicePixelRatioF())), 1, 3);
    if (!dark && ratio == 1) return {};
    QString name = dark ? QStringLiteral(":/ui/logo-dark") : QStringLiteral(":/ui/logo");
    if (ratio > 1) name += QStringLiteral("@%1x").arg(ratio);
    return name + QStringLiteral(".png");
}

// A reading of a value label, named by its row, the controller's name of the row as the window
// shows it beside the value, and the column unless it is the row's state: "Digital input 2,
// Open limit: ON.", "Digital input 2, Open limit, alarm: ENABLED."; briefly by the row and a
// column other than the state: "Digital input 2", "Digital input 2 alarm".
ui::Reading readingOf(const QLabel* lbl, const QLabel* name) {
    QString row = lbl->accessibleDescription();
    QString column;
    if (const qsizetype comma = row.lastIndexOf(QLatin1String(", ")); comma >= 0) {
        column = row.mid(comma + 2);
        row.truncate(comma);
    }
    if (column == u"state") column.clear();
    QString what = row;
    if (name && !name->text().isEmpty())
        what += QStringLiteral(", ") + ui::spokenName(name->text());
    if (!column.isEmpty()) what += QStringLiteral(", ") + column;
    const QString brief = column.isEmpty() ? row : row + u' ' + column;
    return {what, lbl->text(), brief};
}

// What the operator acts on, in the order an announcement names it, the most urgent first:
// the opener's state (the one a first status names), the relays, the inputs' states, the
// alarms. Names and times, and the analog and temperature readings, which change with every
// status, are left out.
QList<ui::Reading> readingsOf(const TForm1& w) {
    QList<ui::Reading> readings{readingOf(w.mainState, nullptr)};
    const std::pair<const QCheckBox*, const QLabel*> relays[] = {{w.relayState1, w.relayName1},
                                                                 {w.relayState2, w.relayName2}};
    for (const auto& [relay, name] : relays) {
        QString what = relay->accessibleName();
        if (!name->text().isEmpty()) what += QStringLiteral(", ") + ui::spokenName(name->text());
        readings.append({what, relay->isChecked() ? QStringLiteral("on") : QStringLiteral("off"),
                         relay->accessibleName()});
    }
    const std::pair<const QLabel*, const QLabel*> labels[] = {
        {w.diState1, w.diName1}, {w.diState2, w.diName2}, {w.diState3, w.diName3},
        {w.diAlarm1, w.diName1}, {w.diAlarm2, w.diName2}, {w.diAlarm3, w.diName3},
        {w.aiAlarm, w.aiName},   {w.tiAlarm, w.tiName}};
    for (const auto& [lbl, name] : labels) readings.append(readingOf(lbl, name));
    return readings;
}

}  // namespace

TForm1::FetchText TForm1::fetchText = &fetchOverHttp;

// A fixed-size frame with the system menu and the close box only.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    ui::installWindowAccessibility();
    setupUi(this);
    // A platform theme (qt6ct, a desktop's own integration) replaces the application's font
    // once the event loop runs; a font set on the window itself stays, and its children take
    // it from the window, whatever the theme sets. The palette is left to the theme.
    setFont(layoutFont());
    ui::showFocusFromTheStart(this);
    // The layout describes each value label by its row and column; the names follow from that
    // before the first value arrives.
    for (QLabel* lbl : findChildren<QLabel*>()) {
        if (lbl != statusLabel && !lbl->accessibleDescription().isEmpty()) {
            lbl->setAccessibleName(ui::valueName(lbl->accessibleDescription(), lbl->text()));
        }
    }
    // The layout names the logo for a light palette at 100 %, which uic loads with QPixmap's
    // file constructor. That reads the one file named: unlike QIcon::addFile it looks for no
    // "@2x" variant, and QLabel scales a pixmap of ratio 1 up to the screen's ratio, blurred.
    // So the drawing for this screen and palette is chosen here; Qt's image reader gives an
    // "@Nx" file the device-pixel ratio N, which keeps the logo at 224 x 46 logical pixels.
    if (const QString logo = logoVariant(*this); !logo.isEmpty()) {
        Image1->setPixmap(QPixmap(logo));
    }
    // Placed at the centre of the whole desktop, the area that all screens span together.
    if (const QScreen* s = screen()) {
        move(s->virtualGeometry().center() - rect().center());
    }
    FormCreate();
}

QFont TForm1::layoutFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")});
    font.setPixelSize(13);
    return font;
}

void TForm1::Button1Click() { connect("MS=1"); }

void TForm1::Button2Click() { connect("MS=2"); }

void TForm1::Button3Click() { connect("MS=0"); }

void TForm1::connectButtonClick() { connect(""); }

// Every start value comes from the layout; creation has nothing left to do.
void TForm1::FormCreate() {}

std::string TForm1::GetXmlValue(std::string_view parentNode, std::string_view childNode,
                                std::string_view xmlString) {
    return net::xmlValue(parentNode, childNode, xmlString);
}

void TForm1::relayState1Change() {
    if (isUpdatingNow) return;
    connect(relayState1->isChecked() ? "R1=1" : "R1=0");
}

void TForm1::relayState2Change() {
    if (isUpdatingNow) return;
    connect(relayState2->isChecked() ? "R2=1" : "R2=0");
}

void TForm1::setDiState(std::string_view diState, QLabel* lbl) {
    showText(lbl, fromBytes(net::inputStateWord(diState)));
}

void TForm1::setAlarm(std::string_view isEnbld, QLabel* lbl) {
    showText(lbl, fromBytes(net::alarmWord(isEnbld)));
}

void TForm1::getValues(std::string_view inXML) {
    const UpdatingNow updating;
    const auto value = [inXML](std::string_view parent, std::string_view child) {
        return GetXmlValue(parent, child, inXML);
    };
    showValue(mainName, value("Main", "Name"));
    showValue(mainState, value("Main", "StateName"));
    showValue(mainTime, value("Main", "OpeningTime"));
    showValue(lastOpened, value("Main", "LastOpened"));
    showValue(lastClosed, value("Main", "LastClosed"));
    showValue(diName1, value("DI1", "Name"));
    setDiState(value("DI1", "State"), diState1);
    setAlarm(value("DI1", "Alarm"), diAlarm1);
    showValue(diName2, value("DI2", "Name"));
    setDiState(value("DI2", "State"), diState2);
    setAlarm(value("DI2", "Alarm"), diAlarm2);
    showValue(diName3, value("DI3", "Name"));
    setDiState(value("DI3", "State"), diState3);
    setAlarm(value("DI3", "Alarm"), diAlarm3);
    showValue(aiName, value("AI", "Name"));
    showValue(aiValue, value("AI", "Scaled_Value"));
    setAlarm(value("AI", "Alarm"), aiAlarm);
    showValue(tiName, value("TI", "Name"));
    showValue(tiValue, value("TI", "Value"));
    setAlarm(value("TI", "Alarm"), tiAlarm);
    showValue(relayName1, value("Relay1", "Name"));
    // Screen readers describe each relay box by the relay's name that stands beside it.
    relayState1->setAccessibleDescription(relayName1->text());
    setRelay(value("Relay1", "State"), relayState1);
    showValue(relayName2, value("Relay2", "Name"));
    relayState2->setAccessibleDescription(relayName2->text());
    setRelay(value("Relay2", "State"), relayState2);
}

void TForm1::connect(std::string_view parameter) {
    // The boxes are read at every request: what the operator typed last is what is sent.
    const QByteArray address = ipTextBox->text().toUtf8();
    const QByteArray port = portTextBox->text().toUtf8();
    const QByteArray password = passwordTextBox->text().toUtf8();
    const std::string url = net::composeStatusUrl(
        std::string_view(address.constData(), static_cast<std::size_t>(address.size())),
        std::string_view(port.constData(), static_cast<std::size_t>(port.size())),
        std::string_view(password.constData(), static_cast<std::size_t>(password.size())),
        parameter);

    std::string document;
    {
        net::BodyLines response;
        if (!fetchText(url, response)) {
            showOutcome(kCaptionConnect, kStatusFailed, {});
            return;
        }
        document = net::joinWithCrLf(std::move(response));
    }

    const net::DocumentKind kind = net::classifyDocument(document);
    if (kind == net::DocumentKind::Status) {
        getValues(document);
        // After OPEN, STOP and CLOSE the operator hears the opener's state, changed or not.
        const bool drivesOpener = parameter.substr(0, 3) == "MS=";
        showOutcome(kCaptionRefresh, kStatusEstablished, readingsOf(*this), drivesOpener);
    } else if (kind == net::DocumentKind::Refusal) {
        showOutcome(kCaptionConnect, kStatusWrongPassword, {});
    }
}

void TForm1::showOutcome(const char* caption, const char* status, const QList<ui::Reading>& shown,
                         bool namesState) {
    const QString captionBefore = connectButton->text();
    connectButton->setText(QString::fromLatin1(caption));
    statusLabel->setText(QString::fromLatin1(status));
    const QString words = ui::outcomeAnnouncement(statusLabel->text(), lastReadings_, shown,
                                                  captionBefore, connectButton->text(), namesState);
    if (!shown.isEmpty()) lastReadings_ = shown;
    ui::announceStatus(statusLabel, words);
}

// Pending events run here so that the window repaints during an update; input waits and runs
// after the handler has returned, as ordinary events, so that a click made during a request is
// neither swallowed by the set flag nor starts a request nested in this one.
void TForm1::setRelay(std::string_view isOn, QCheckBox* chb) {
    chb->setChecked(net::flagIsSet(isOn));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
