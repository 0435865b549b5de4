// Renders the program's pictures from one design: the emblem, a sliding gate between two posts
// under a signal arc, described once as shapes in a unit square and drawn by every picture.
//   render_pictures UI_FOLDER ICON_THEME_FOLDER
// writes into UI_FOLDER the window's logo for light and for dark palettes and the window icon,
// each at 1x, 2x and 3x ("@2x", "@3x", the names Qt's image reader gives a device-pixel ratio),
// and the Windows icon mainicon.ico; into ICON_THEME_FOLDER (a hicolor theme) the program's
// icon at the theme's sizes and as scalable SVG.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr QColor kDeep{0x12, 0x4e, 0x5c};
constexpr QColor kBright{0x1f, 0x93, 0x8f};

// The wordmark's inks: dark on a light window, light on a dark one.
struct Inks {
    QColor word;
    QColor tag;
};
constexpr Inks kOnLight{{0x1b, 0x33, 0x40}, kBright};
constexpr Inks kOnDark{{0xe6, 0xee, 0xf0}, {0x5c, 0xc6, 0xc0}};

// The emblem in a unit square: a rounded square filled with a gradient from kBright at the
// top-left corner to kDeep at the bottom-right, white bars, and a white arc and dot.
constexpr qreal kCornerRadius = 0.2;
struct Bar {
    qreal left, top, right, bottom;
};
constexpr Bar kBars[] = {
    {0.16, 0.40, 0.25, 0.84},  // the left post
    {0.75, 0.40, 0.84, 0.84},  // the right post
    {0.25, 0.50, 0.66, 0.56},  // the gate leaf's upper rail
    {0.25, 0.72, 0.66, 0.78},  // its lower rail
    {0.30, 0.50, 0.36, 0.78},  // its three stiles: the leaf half slid open
    {0.45, 0.50, 0.51, 0.78}, {0.60, 0.50, 0.66, 0.78},
};
// The signal arc over the gate (the gate is driven over the network): part of the circle in
// the arc box, from kArcStart degrees counter-clockwise from three o'clock over kArcSpan
// degrees, stroked kStroke wide with round ends; and the dot under it, as wide as the stroke.
constexpr Bar kArcBox{0.30, 0.12, 0.70, 0.52};
constexpr int kArcStart = 45;
constexpr int kArcSpan = 90;
constexpr qreal kStroke = 0.07;
constexpr qreal kDotX = 0.50;
constexpr qreal kDotY = 0.33;

// Draws the emblem into the square `box`.
void drawEmblem(QPainter& p, const QRectF& box) {
    const qreal s = box.width();
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0.0, kBright);
    fill.setColorAt(1.0, kDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, s * kCornerRadius, s * kCornerRadius);

    const auto at = [&](qreal x, qreal y) { return box.topLeft() + QPointF(x * s, y * s); };
    p.setBrush(Qt::white);
    for (const Bar& b : kBars) p.drawRect(QRectF(at(b.left, b.top), at(b.right, b.bottom)));
    QPen arc(Qt::white, s * kStroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    const QRectF arcBox(at(kArcBox.left, kArcBox.top), at(kArcBox.right, kArcBox.bottom));
    p.drawArc(arcBox, kArcStart * 16, kArcSpan * 16);
    p.drawPoint(at(kDotX, kDotY));
}

// The logo, 224 x 46 logical pixels, drawn `scale` times as large.
QImage renderLogo(int scale, const Inks& inks) {
    QImage img(224 * scale, 46 * scale, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (scale != 1) p.scale(scale, scale);
    drawEmblem(p, QRectF(2, 2, 42, 42));

    QFont word("Liberation Sans");
    word.setPixelSize(25);
    word.setBold(true);
    word.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(word);
    p.setPen(inks.word);
    p.drawText(QPointF(53, 24), QStringLiteral("LUMENO"));

    QFont tag("Liberation Sans");
    tag.setPixelSize(12);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
    p.setFont(tag);
    p.setPen(inks.tag);
    p.drawText(QPointF(54, 40), QStringLiteral("OPENER \u00b7 HTTP"));
    return img;
}

// The emblem alone, `size` pixels square, on a transparent ground.
QImage renderIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawEmblem(p, QRectF(0, 0, size, size));
    return img;
}

// The emblem as SVG 1.1 text, drawn in a 100-unit square, shown 256 pixels wide by default.
QByteArray emblemSvg() {
    const auto u = [](qreal v) { return QByteArray::number(v * 100, 'g', 6); };
    const auto colour = [](const QColor& c) { return c.name().toLatin1(); };
    QByteArray svg;
    svg +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"256\" "
        "height=\"256\" viewBox=\"0 0 100 100\">\n"
        "  <title>Lumeno Opener HTTP</title>\n"
        "  <defs>\n"
        "    <linearGradient id=\"fill\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" "
        "x2=\"100\" y2=\"100\">\n";
    svg += "      <stop offset=\"0\" stop-color=\"" + colour(kBright) + "\"/>\n";
    svg += "      <stop offset=\"1\" stop-color=\"" + colour(kDeep) + "\"/>\n";
    svg += "    </linearGradient>\n  </defs>\n";
    svg += "  <rect width=\"100\" height=\"100\" rx=\"" + u(kCornerRadius) + "\" ry=\"" +
           u(kCornerRadius) + "\" fill=\"url(#fill)\"/>\n";
    svg += "  <g fill=\"#ffffff\">\n";
    for (const Bar& b : kBars) {
        svg += "    <rect x=\"" + u(b.left) + "\" y=\"" + u(b.top) + "\" width=\"" +
               u(b.right - b.left) + "\" height=\"" + u(b.bottom - b.top) + "\"/>\n";
    }
    svg += "  </g>\n";
    // The arc from its start angle to its end, counter-clockwise on the screen (sweep 0).
    const qreal cx = (kArcBox.left + kArcBox.right) / 2;
    const qreal cy = (kArcBox.top + kArcBox.bottom) / 2;
    const qreal r = (kArcBox.right - kArcBox.left) / 2;
    const auto angle = [](int degrees) { return degrees * std::numbers::pi / 180; };
    const qreal a0 = angle(kArcStart);
    const qreal a1 = angle(kArcStart + kArcSpan);
    svg += "  <path d=\"M " + u(cx + r * std::cos(a0)) + " " + u(cy - r * std::sin(a0)) + " A " +
           u(r) + " " + u(r) + " 0 0 0 " + u(cx + r * std::cos(a1)) + " " +
           u(cy - r * std::sin(a1)) + "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" +
           u(kStroke) + "\" stroke-linecap=\"round\"/>\n";
    svg += "  <circle cx=\"" + u(kDotX) + "\" cy=\"" + u(kDotY) + "\" r=\"" + u(kStroke / 2) +
           "\" fill=\"#ffffff\"/>\n";
    svg += "</svg>\n";
    return svg;
}

void put16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}
void put32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// An .ico file with one image: a 24-bit bottom-up bitmap and its 1-bit AND mask, a pixel with
// less than half alpha being transparent (mask bit set, colour black).
QByteArray encodeIco(const QImage& icon) {
    const int w = icon.width();
    const int h = icon.height();
    const int colourRow = (w * 3 + 3) & ~3;
    const int maskRow = ((w + 31) / 32) * 4;
    const quint32 imageBytes = 40u + quint32(colourRow * h + maskRow * h);

    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // type: icon
    put16(out, 1);  // one image
    out.append(char(w));
    out.append(char(h));
    out.append(char(0));  // no palette
    out.append(char(0));
    put16(out, 1);   // planes
    put16(out, 24);  // bits per pixel
    put32(out, imageBytes);
    put32(out, 6 + 16);  // offset of the image

    put32(out, 40);
    put32(out, quint32(w));
    put32(out, quint32(h * 2));  // colour and mask together
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);  // uncompressed
    put32(out, quint32(colourRow * h + maskRow * h));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);

    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(colourRow, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb px = icon.pixel(x, y);
            if (qAlpha(px) < 128) continue;
            // Un-premultiplied colour over nothing: keep it as drawn.
            row[3 * x] = char(qBlue(px));
            row[3 * x + 1] = char(qGreen(px));
            row[3 * x + 2] = char(qRed(px));
        }
        out.append(row);
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(icon.pixel(x, y)) < 128) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

bool writePng(const QString& path, const QImage& image) {
    if (QDir().mkpath(path.section(u'/', 0, -2)) && image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The file name of the `scale` times variant of a picture: "@2x" and on before the suffix.
QString variant(const QString& base, int scale) {
    return scale == 1 ? base + QStringLiteral(".png")
                      : base + QStringLiteral("@%1x.png").arg(scale);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s UI_FOLDER ICON_THEME_FOLDER\n", argv[0]);
        return 2;
    }
    const QString ui = QString::fromLocal8Bit(argv[1]) + u'/';
    const QString theme = QString::fromLocal8Bit(argv[2]) + u'/';
    const QString appId = QStringLiteral(LUMENO_APP_ID);

    bool ok = true;
    for (int scale : {1, 2, 3}) {
        ok = writePng(ui + variant(QStringLiteral("logo"), scale), renderLogo(scale, kOnLight)) &&
             writePng(ui + variant(QStringLiteral("logo-dark"), scale),
                      renderLogo(scale, kOnDark)) &&
             writePng(ui + variant(QStringLiteral("mainicon"), scale), renderIcon(32 * scale)) &&
             ok;
    }
    ok = writeFile(ui + QStringLiteral("mainicon.ico"), encodeIco(renderIcon(32))) && ok;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path =
            theme + QStringLiteral("%1x%1/apps/").arg(size) + appId + QStringLiteral(".png");
        ok = writePng(path, renderIcon(size)) && ok;
    }
    const QString svgFolder = theme + QStringLiteral("scalable/apps/");
    ok = QDir().mkpath(svgFolder) &&
         writeFile(svgFolder + appId + QStringLiteral(".svg"), emblemSvg()) && ok;
    return ok ? 0 : 1;
}
