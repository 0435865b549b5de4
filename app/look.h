// The application's look and names, settled once at start-up for every window it shows.
#pragma once

class QApplication;

// The application's name: the entry that stands for the running program, and the caption of
// the report of an exception that escapes an event handler. Set before the application
// object exists.
inline constexpr char kApplicationName[] = "Lumeno_Tarvik_HTTP";

// The application-wide look that the stored layout was drawn for: the Fusion style (its group
// box frame places the boxes' children), the narrow sans font at 13 pixels (Liberation Sans
// Narrow, added to the font database here, once per process, from its file in fonts/ beside
// the program or in the installed data directory), and the program icon as every window's
// icon. Start-up calls it once the application object exists.
void setUpApplicationLook(QApplication& app);
