#include "app/look.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

#include "ui/unit1.h"

namespace {

// The least contrast ratio between a control's outline or focus ring and the window behind it
// (WCAG 2.1's rule for user-interface components is 3:1); a little above, so that rounding in
// the drawing never takes a line below 3:1.
constexpr double kLeastContrast = 3.2;

// WCAG 2.1's relative luminance of an sRGB colour.
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `preferred` where it stands out from `background` by kLeastContrast, else the first colour
// on the way from it to `towards` (the palette's text colour) that does, in twentieths; else
// `towards` itself. So a palette whose own shades already stand out keeps them.
QColor standingOut(const QColor& preferred, const QColor& background, const QColor& towards) {
    if (contrast(preferred, background) >= kLeastContrast) return preferred;
    for (int step = 1; step < 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed =
            QColor::fromRgbF(float(preferred.redF() * (1 - t) + towards.redF() * t),
                             float(preferred.greenF() * (1 - t) + towards.greenF() * t),
                             float(preferred.blueF() * (1 - t) + towards.blueF() * t));
        if (contrast(mixed, background) >= kLeastContrast) return mixed;
    }
    return towards;
}

// Fusion draws the outlines of edit boxes, check boxes, buttons and group frames in a shade
// of the window colour (darker by 40 %), which nearly vanishes on a black window and stays at
// about 2:1 on a light one. This style draws Fusion, then each of those outlines again, in
// Fusion's shade where that stands out from the window by kLeastContrast and otherwise in the
// nearest colour towards the window's text colour that does; and the focused control with a
// ring of two pixels in the highlight colour (or the text colour, where the highlight does
// not stand out), on the same lines.
class OutlinedStyle : public QProxyStyle {
public:
    OutlinedStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        switch (element) {
            case PE_FrameLineEdit:
                outline(painter, *option, QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2);
                break;
            case PE_IndicatorCheckBox:
                outline(painter, *option, QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 0);
                break;
            case PE_PanelButtonCommand:
                if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
                    button && (button->features & QStyleOptionButton::Flat)) {
                    break;
                }
                outline(painter, *option, QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2);
                break;
            case PE_FrameGroupBox:
                groupFrame(painter, *option, widget);
                break;
            default:
                break;
        }
    }

private:
    static QColor outlineColour(const QPalette& palette) {
        const QColor window = palette.color(QPalette::Window);
        return standingOut(window.darker(140), window, palette.color(QPalette::WindowText));
    }
    static QColor focusColour(const QPalette& palette) {
        const QColor window = palette.color(QPalette::Window);
        return standingOut(palette.color(QPalette::Highlight), window,
                           palette.color(QPalette::WindowText));
    }

    // The outline on `line` (a rectangle through the middle of its edge pixels), and, on a
    // focused control, the focus ring: that line and the one inside it.
    static void outline(QPainter* painter, const QStyleOption& option, const QRectF& line,
                        qreal radius) {
        const bool focused =
            (option.state & State_HasFocus) && (option.state & State_KeyboardFocusChange);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, radius > 0);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(
            QPen(focused ? focusColour(option.palette) : outlineColour(option.palette), 1.0));
        painter->drawRoundedRect(line, radius, radius);
        if (focused) painter->drawRoundedRect(line.adjusted(1, 1, -1, -1), radius, radius);
        painter->restore();
    }

    // Fusion places a group's frame below its title, by rules of its own that change between
    // Qt versions. So its frame is drawn once more on a scratch image, and the outline goes
    // where that shows the frame's edges.
    void groupFrame(QPainter* painter, const QStyleOption& option, const QWidget* widget) const {
        const QRect drawn = drawnArea(PE_FrameGroupBox, option, widget);
        if (drawn.isEmpty()) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(outlineColour(option.palette), 1.0));
        painter->drawRoundedRect(QRectF(drawn).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }

    // The smallest rectangle that holds every pixel the base style paints for `element`, in
    // the option's coordinates; empty when it paints nothing.
    QRect drawnArea(PrimitiveElement element, const QStyleOption& option,
                    const QWidget* widget) const {
        if (option.rect.isEmpty()) return {};
        QImage scratch(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        scratch.fill(Qt::transparent);
        {
            QPainter p(&scratch);
            p.translate(-option.rect.topLeft());
            baseStyle()->drawPrimitive(element, &option, &p, widget);
        }
        int left = scratch.width();
        int right = -1;
        int top = scratch.height();
        int bottom = -1;
        for (int y = 0; y < scratch.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
            for (int x = 0; x < scratch.width(); ++x) {
                if (qAlpha(row[x]) == 0) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (right < 0) return {};
        return QRect(QPoint(left, top), QPoint(right, bottom)).translated(option.rect.topLeft());
    }
};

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
    app.setStyle(new OutlinedStyle);
    // Once per process, however often the look is set up.
    [[maybe_unused]] static const bool narrowFontAdded = addNarrowFont();
    // The window sets the same font on itself (TForm1::layoutFont); here it serves the
    // message boxes, as long as no platform theme replaces it.
    app.setFont(TForm1::layoutFont());
    app.setWindowIcon(programIcon());
}
