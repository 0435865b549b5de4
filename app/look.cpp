#include "app/look.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QStyleFactory>

namespace {

// The narrow font the layout was drawn for, from its file beside the program: a stock Windows
// has neither it nor Arial Narrow, and a desktop's own copy may be another version with other
// widths. It is a separate file, not compiled in, because its licence (GPL 2 with a font
// exception) is not the program's. Without the file the system's copy serves.
bool addNarrowFont() {
    const QString programDir = QCoreApplication::applicationDirPath();
    for (const QString& dir : {programDir + QStringLiteral("/fonts"),
                               programDir + QStringLiteral("/" LUMENO_INSTALLED_FONT_DIR)}) {
        const QString file = dir + QStringLiteral("/LiberationSansNarrow-Regular.ttf");
        if (QFileInfo::exists(file) && QFontDatabase::addApplicationFont(file) >= 0) return true;
    }
    if (!QFontDatabase::hasFamily(QStringLiteral("Liberation Sans Narrow")) &&
        !QFontDatabase::hasFamily(QStringLiteral("Arial Narrow"))) {
        qWarning(
            "Neither the font file LiberationSansNarrow-Regular.ttf nor a system copy of "
            "Liberation Sans Narrow or Arial Narrow was found: the captions may not fit.");
    }
    return false;
}

// The window icon, 32 x 32 logical pixels, in its drawings for screens of device-pixel ratio
// 1, 2 and 3 (each pixmap's ratio comes from its "@Nx" name). The icon takes the drawing whose
// ratio is nearest the screen's, the first added on a tie, so the larger ones go first: a
// screen between two ratios gets the larger drawing scaled down rather than the smaller one
// scaled up.
QIcon programIcon() {
    QIcon icon;
    for (const char* name : {":/ui/mainicon@3x.png", ":/ui/mainicon@2x.png", ":/ui/mainicon.png"}) {
        icon.addPixmap(QPixmap(QString::fromLatin1(name)));
    }
    return icon;
}

}  // namespace

void setUpApplicationLook(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Once per process, however often the look is set up.
    [[maybe_unused]] static const bool narrowFontAdded = addNarrowFont();
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")});
    font.setPixelSize(13);
    app.setFont(font);
    app.setWindowIcon(programIcon());
}
