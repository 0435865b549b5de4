// The operator window: every control of the layout unit1.ui, the device link's request and
// reading operations, the status display update and the command handlers.
#pragma once

#include <QFont>
#include <QWidget>
#include <string>
#include <string_view>

#include "net/body_lines.h"
#include "ui/accessible.h"
#include "ui/ui_unit1.h"

class QCheckBox;
class QLabel;

// The window. Its controls come from the stored layout (the Ui::TForm1 base, one member per
// control, named as in the layout); the layout also binds their events to the handler slots
// by name.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    // The font the stored layout was drawn for: the narrow sans (Liberation Sans Narrow, else
    // Arial Narrow) at 13 pixels. The window sets it on itself, so that it holds under a
    // platform theme or desktop that sets the application's font after start-up.
    static QFont layoutFont();

    // The operation that fetches an http URL's body as lines; net::httpGetText unless a
    // test answers in its place without a network.
    using FetchText = bool (*)(std::string_view url, net::BodyLines& lines);
    static FetchText fetchText;

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void connectButtonClick();
    void FormCreate();

public:
    // One value of the status document, by the device link's reading rule (net::xmlValue).
    static std::string GetXmlValue(std::string_view parentNode, std::string_view childNode,
                                   std::string_view xmlString);

public slots:
    void relayState1Change();
    void relayState2Change();

public:
    void setDiState(std::string_view diState, QLabel* lbl);
    void setAlarm(std::string_view isEnbld, QLabel* lbl);
    void getValues(std::string_view inXML);
    // Sends one status request carrying `parameter` (empty for a plain status request) to the
    // controller named by the address, port and password boxes, and shows the outcome.
    // The name is fixed; inside this class it hides QObject::connect, which is spelled out.
    void connect(std::string_view parameter);
    void setRelay(std::string_view isOn, QCheckBox* chb);

private:
    // Shows a request's outcome, the button's caption and the status line's text, and
    // announces it to screen readers, also when its text has not changed, with what changed:
    // `shown` holds the readings of the status document just shown, empty for an outcome that
    // shows none.
    // `namesState` after a command to the opener: the announcement then names its state also
    // when it did not change.
    void showOutcome(const char* caption, const char* status, const QList<ui::Reading>& shown,
                     bool namesState = false);

    // The readings of the last status document shown; empty before the first.
    QList<ui::Reading> lastReadings_;
};

// The one window, set by start-up.
extern TForm1* Form1;
// Set while a status document is being shown, so that the relay boxes' change handlers send
// nothing when the update itself changes a box.
extern bool isUpdatingNow;
