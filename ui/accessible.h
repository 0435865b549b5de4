// What screen readers see of the operator window beyond what Qt's widgets tell them by
// themselves: the window as a frame, the status line as a status bar that announces each
// outcome, and the value labels named by their row and column.
#pragma once

#include <QString>

class QLabel;

namespace ui {

// Installs, once per process, the interfaces that give the window the role of a window (its
// title is then the frame's name, which a screen reader reads on request) and give its status
// line the role of a status bar with one notification inside. Idempotent; the window's
// constructor calls it before any interface of the window exists.
void installWindowAccessibility();

// Tells screen readers that the status line's text is the outcome of the command just run:
// also when the text is the same as before, so that a second failure is heard as well as the
// first. AT-SPI (Orca) gets the notification's "showing" state change, which it speaks as
// "notification" and the text; UI Automation (Narrator, NVDA) gets a notification event with
// the text from the status bar. Nothing while no assistive client is active.
void announceStatus(QLabel* statusLine);

// The accessible name of a value label: the row and column its description names, then the
// value it shows ("Temperature input, value, 26.8"); the description alone while it shows
// nothing. A listener reviewing a value hears which reading it is.
QString valueName(const QString& description, const QString& shown);

}  // namespace ui
