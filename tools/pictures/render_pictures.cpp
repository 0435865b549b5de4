// Renders the window's logo (logo.png) and the program icon (mainicon.ico) into the folder
// given as the only argument. The emblem, a sliding gate between two posts under a signal arc,
// is drawn once as vector shapes and used by both pictures.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

namespace {

constexpr QColor kDeep{0x12, 0x4e, 0x5c};
constexpr QColor kBright{0x1f, 0x93, 0x8f};
constexpr QColor kInk{0x1b, 0x33, 0x40};

// Draws the emblem into the square `box`.
void drawEmblem(QPainter& p, const QRectF& box) {
    const qreal s = box.width();
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0.0, kBright);
    fill.setColorAt(1.0, kDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, s * 0.2, s * 0.2);

    const auto at = [&](qreal x, qreal y) { return box.topLeft() + QPointF(x * s, y * s); };
    p.setBrush(Qt::white);
    // Two posts.
    p.drawRect(QRectF(at(0.16, 0.40), at(0.25, 0.84)));
    p.drawRect(QRectF(at(0.75, 0.40), at(0.84, 0.84)));
    // The gate leaf: two rails and three stiles, half slid open.
    p.drawRect(QRectF(at(0.25, 0.50), at(0.66, 0.56)));
    p.drawRect(QRectF(at(0.25, 0.72), at(0.66, 0.78)));
    for (qreal x : {0.30, 0.45, 0.60}) {
        p.drawRect(QRectF(at(x, 0.50), at(x + 0.06, 0.78)));
    }
    // The signal arc above it: the gate is driven over the network.
    QPen arc(Qt::white, s * 0.07, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    const QRectF arcBox(at(0.30, 0.12), at(0.70, 0.52));
    p.drawArc(arcBox, 45 * 16, 90 * 16);
    p.drawPoint(at(0.50, 0.33));
}

QImage renderLogo() {
    QImage img(224, 46, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawEmblem(p, QRectF(2, 2, 42, 42));

    QFont word("Liberation Sans");
    word.setPixelSize(25);
    word.setBold(true);
    word.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(word);
    p.setPen(kInk);
    p.drawText(QPointF(53, 24), QStringLiteral("LUMENO"));

    QFont tag("Liberation Sans");
    tag.setPixelSize(12);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
    p.setFont(tag);
    p.setPen(kBright);
    p.drawText(QPointF(54, 40), QStringLiteral("OPENER \u00b7 HTTP"));
    return img;
}

QImage renderIcon() {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawEmblem(p, QRectF(0, 0, 32, 32));
    return img;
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

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!renderLogo().save(folder + QStringLiteral("/logo.png"), "PNG")) {
        std::fprintf(stderr, "cannot write logo.png\n");
        return 1;
    }
    QFile ico(folder + QStringLiteral("/mainicon.ico"));
    if (!ico.open(QIODevice::WriteOnly) || ico.write(encodeIco(renderIcon())) < 0) {
        std::fprintf(stderr, "cannot write mainicon.ico\n");
        return 1;
    }
    return 0;
}
