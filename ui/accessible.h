// What screen readers see of the operator window beyond what Qt's widgets tell them by
// themselves: the window as a frame, the status line as a status bar that announces each
// outcome and what it changed, the value labels named by their row and column, and the three
// boxes: the address and port heard whole, the password not at all.
#pragma once

#include <QAccessible>
#include <QList>
#include <QString>

class QLabel;
class QWidget;

namespace ui {

// Installs, once per process, the interfaces that give the window the role of a window (its
// title is then the frame's name, which a screen reader reads on request), give its status
// line the role of a status bar with one notification inside, and serve the window's boxes:
// a box's text attributes span its whole text, so that a screen reader speaks all of it, and a
// box that echoes as a password gives one "*" per character, so that neither its contents nor
// the change events of a typed key carry a letter. It also installs the filter of the events
// the window posts: a box's selection is heard with the focus event only, not as the focus
// comes and goes, and a password box's text changes carry stars. Idempotent; the window's
// constructor calls it before any interface of the window exists.
void installWindowAccessibility();

// Where the window's filtered accessibility events go (installWindowAccessibility installs the
// filter): to `handler`, or to the platform's bridge when it is null, as it is at start. A
// test records them there as the bridge would get them.
void passEventsTo(QAccessible::UpdateHandler handler);

// Keeps the focus visible on `window` from its first show: Qt draws a control's focus ring
// only once a key has moved the focus, and forgets that at every show, so the control that
// has the focus at start would look like any other until the first Tab. Once per window.
void showFocusFromTheStart(QWidget* window);

// One value that the operator acts on, as an announcement names it: in full ("Relay 1, Yard
// light" and "on") and briefly ("Relay 1"), for a list of what else changed.
struct Reading {
    QString what;
    QString value;
    QString brief;
    bool operator==(const Reading&) const = default;
};

// At most this many changed readings are named in full; the others briefly.
inline constexpr int kNamedChanges = 3;

// The words a screen reader speaks after an outcome: the status line's text as it stands, then
// what the outcome changed. `shown` holds the readings of the status document this outcome
// shows (empty when it shows none), `before` those of the document shown before it (empty
// when there was none), in the same order, the opener's state first. The first document names
// its first reading, the opener's state; a later one each reading whose value differs from
// `before`, up to kNamedChanges in full and the rest briefly ("Also changed: Relay 2, Digital
// input 3."). With `namesState` (after a command to the opener) the opener's state is named
// also when it did not change ("Main controlled device: Closed, unchanged."). A changed
// caption of the connect button is named last: "The Connect button now reads Refresh."
QString outcomeAnnouncement(const QString& status, const QList<Reading>& before,
                            const QList<Reading>& shown, const QString& captionBefore,
                            const QString& captionAfter, bool namesState = false);

// A name from the controller as an announcement says it: at most 64 characters, which its
// label could not show either.
QString spokenName(const QString& name);

// Tells screen readers the announcement of the command just run (outcomeAnnouncement): also
// when it is the same as before, so that a second failure is heard as well as the first.
// AT-SPI (Orca) gets the status bar's notification, named by the announcement, with its
// "showing" state change, which Orca speaks; UI Automation (Narrator, NVDA) gets a value
// change of the status bar carrying the announcement, which Qt raises as a notification event.
// The status line itself keeps its own text. Nothing while no assistive client is active.
void announceStatus(QLabel* statusLine, const QString& announcement);

// The accessible name of a value label: the row and column its description names, then the
// value it shows ("Temperature input, value, 26.8"); the description alone while it shows
// nothing. A listener reviewing a value hears which reading it is.
QString valueName(const QString& description, const QString& shown);

}  // namespace ui
