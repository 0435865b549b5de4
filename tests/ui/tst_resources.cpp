// The program's pictures and Windows resources: the logo's and the icons' formats, the window
// icon against the Windows icon, the manifest's values, and the resource script compiled with
// MinGW's resource compiler.
#include <QImage>
#include <QtEndian>
#include <QtTest>
#include <map>
#include <utility>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

quint16 le16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 le32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// One resource of a compiled .res file: its type and name, each an ordinal or a text.
using ResourceKey = std::pair<QString, QString>;

// Reads a name-or-ordinal field of a .res entry header, moving `at` past it.
QString readId(const QByteArray& res, qsizetype& at) {
    if (le16(res, at) == 0xFFFF) {
        const QString id = QString::number(le16(res, at + 2));
        at += 4;
        return id;
    }
    QString name;
    while (const quint16 c = le16(res, at)) {
        name += QChar(c);
        at += 2;
    }
    at += 2;
    return name;
}

// The resources of a .res file, by type and name, with their data.
std::map<ResourceKey, QByteArray> parseRes(const QByteArray& res) {
    std::map<ResourceKey, QByteArray> out;
    qsizetype at = 0;
    while (at + 8 <= res.size()) {
        const quint32 dataSize = le32(res, at);
        const quint32 headerSize = le32(res, at + 4);
        qsizetype field = at + 8;
        const QString type = readId(res, field);
        const QString name = readId(res, field);
        if (dataSize > 0 || type != QLatin1String("0")) {
            out[{type, name}] = res.mid(at + headerSize, dataSize);
        }
        at += headerSize + dataSize;
        at = (at + 3) & ~qsizetype(3);
    }
    return out;
}

// Compiles the program's resource script to a .res file the way a MinGW build does, with or
// without the manifest line.
#ifdef LUMENO_WINDRES
QByteArray compileResources(bool withManifest, const QString& out) {
    QStringList args = {QStringLiteral("-I"), QStringLiteral(LUMENO_APP_DIR), QStringLiteral("-I"),
                        QStringLiteral(LUMENO_UI_DIR)};
    if (withManifest) args << QStringLiteral("-DLUMENO_RC_MANIFEST");
    args << QStringLiteral("-i") << QStringLiteral(LUMENO_RC_FILE) << QStringLiteral("-O")
         << QStringLiteral("res") << QStringLiteral("-o") << out;
    QProcess windres;
    windres.start(QStringLiteral(LUMENO_WINDRES), args);
    if (!windres.waitForFinished(60000) || windres.exitStatus() != QProcess::NormalExit ||
        windres.exitCode() != 0) {
        qWarning() << "windres failed:" << windres.errorString() << windres.readAllStandardError();
        return {};
    }
    return readAll(out);
}
#else
QByteArray compileResources(bool, const QString&) { return {}; }
#endif

}  // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void picturesAreRgbaPngsOfTheirSizes_data();
    void picturesAreRgbaPngsOfTheirSizes();
    void iconIsOne24BitImageWithMask();
    void windowIconIsTheWindowsIconWithAlpha();
    void manifestHoldsTheProgramsRequests();
    void resourceScriptCompiles();
};

void TestResources::picturesAreRgbaPngsOfTheirSizes_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    for (const char* logo : {"logo", "logo-dark"}) {
        for (int scale : {1, 2, 3}) {
            const QString name = QLatin1String(logo) +
                                 (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale)) +
                                 QStringLiteral(".png");
            QTest::newRow(qPrintable(name)) << name << QSize(224, 46) * scale;
        }
    }
    QTest::newRow("mainicon.png") << QStringLiteral("mainicon.png") << QSize(32, 32);
    QTest::newRow("mainicon@2x.png") << QStringLiteral("mainicon@2x.png") << QSize(64, 64);
    QTest::newRow("mainicon@3x.png") << QStringLiteral("mainicon@3x.png") << QSize(96, 96);
}

void TestResources::picturesAreRgbaPngsOfTheirSizes() {
    QFETCH(QString, file);
    QFETCH(QSize, size);
    const QByteArray png = readAll(QStringLiteral(LUMENO_UI_DIR "/") + file);
    QVERIFY(png.size() > 33);
    QCOMPARE(png.left(8), QByteArray("\x89PNG\r\n\x1a\n"));
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(qFromBigEndian<quint32>(png.constData() + 16), quint32(size.width()));
    QCOMPARE(qFromBigEndian<quint32>(png.constData() + 20), quint32(size.height()));
    QCOMPARE(int(png[24]), 8);  // bits per channel
    QCOMPARE(int(png[25]), 6);  // red, green, blue and alpha
    QCOMPARE(int(png[28]), 0);  // not interlaced
}

void TestResources::iconIsOne24BitImageWithMask() {
    const QByteArray ico = readAll(QStringLiteral(LUMENO_UI_DIR "/mainicon.ico"));
    constexpr quint32 kImageBytes = 40 + 32 * 32 * 3 + 32 * 4;  // header, colour, mask
    QCOMPARE(ico.size(), qsizetype(6 + 16 + kImageBytes));
    QCOMPARE(le16(ico, 0), quint16(0));
    QCOMPARE(le16(ico, 2), quint16(1));  // an icon
    QCOMPARE(le16(ico, 4), quint16(1));  // one image
    QCOMPARE(quint8(ico[6]), quint8(32));
    QCOMPARE(quint8(ico[7]), quint8(32));
    QCOMPARE(le16(ico, 12), quint16(24));
    QCOMPARE(le32(ico, 14), kImageBytes);
    QCOMPARE(le32(ico, 18), 22u);
    // The bitmap: 32 wide, 64 high (colour and mask), 24 bits, uncompressed.
    QCOMPARE(le32(ico, 22), 40u);
    QCOMPARE(le32(ico, 26), 32u);
    QCOMPARE(le32(ico, 30), 64u);
    QCOMPARE(le16(ico, 36), quint16(24));
    QCOMPARE(le32(ico, 38), 0u);
    // The mask leaves the rounded corners transparent and the middle opaque.
    const qsizetype mask = 22 + 40 + 32 * 32 * 3;
    QVERIFY(quint8(ico[mask]) & 0x80);                    // bottom-left pixel
    QCOMPARE(quint8(ico[mask + 16 * 4 + 2]), quint8(0));  // a middle row, middle bytes
}

// The window icon is the Windows icon's drawing with its alpha channel: opaque (at least half)
// exactly where the icon's mask is, and of the same colour there.
void TestResources::windowIconIsTheWindowsIconWithAlpha() {
    const QByteArray ico = readAll(QStringLiteral(LUMENO_UI_DIR "/mainicon.ico"));
    const QImage png = QImage(QStringLiteral(LUMENO_UI_DIR "/mainicon.png"))
                           .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(png.size(), QSize(32, 32));
    QCOMPARE(ico.size(), qsizetype(22 + 40 + 32 * 32 * 3 + 32 * 4));
    const qsizetype colour = 22 + 40;
    const qsizetype mask = colour + 32 * 32 * 3;
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
        const int row = 31 - y;  // the bitmap's rows run bottom-up
        for (int x = 0; x < 32; ++x) {
            const QRgb px = png.pixel(x, y);
            const bool masked = quint8(ico[mask + row * 4 + x / 8]) & (0x80 >> (x % 8));
            const QByteArray at = QByteArray::number(x) + ',' + QByteArray::number(y);
            QVERIFY2(masked == (qAlpha(px) < 128), at.constData());
            if (masked) continue;
            ++opaque;
            const qsizetype bgr = colour + (row * 32 + x) * 3;
            QVERIFY2(quint8(ico[bgr]) == qBlue(px) && quint8(ico[bgr + 1]) == qGreen(px) &&
                         quint8(ico[bgr + 2]) == qRed(px),
                     at.constData());
        }
    }
    QVERIFY(opaque > 32 * 32 / 2);
}

void TestResources::manifestHoldsTheProgramsRequests() {
    QFile file(QStringLiteral(LUMENO_APP_DIR "/Lumeno_Opener_HTTP.manifest"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList identities, levels, systems, descriptions;
    bool dpiAware = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attr = [&xml](const char* key) {
            return xml.attributes().value(QLatin1String(key)).toString();
        };
        const QStringView name = xml.name();
        if (name == u"assemblyIdentity") {
            identities << attr("name") + u' ' + attr("version");
        } else if (name == u"requestedExecutionLevel") {
            levels << attr("level") + u' ' + attr("uiAccess");
        } else if (name == u"supportedOS") {
            systems << attr("Id");
        } else if (name == u"description") {
            descriptions << xml.readElementText();
        } else if (name.startsWith(u"dpiAware")) {
            dpiAware = true;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(identities, QStringList({"CompanyName.ProductName.YourApp 1.0.0.0",
                                      "Microsoft.Windows.Common-Controls 6.0.0.0"}));
    QCOMPARE(levels, QStringList{"asInvoker false"});
    QCOMPARE(descriptions, QStringList{"Your application description here."});
    // Vista, 7, 8, 8.1 and 10.
    QCOMPARE(systems, QStringList({"{e2011457-1546-43c5-a5fe-008deee3d3f0}",
                                   "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));
    QVERIFY(!dpiAware);
}

void TestResources::resourceScriptCompiles() {
#ifndef LUMENO_WINDRES
    QSKIP(
        "the resource compiler is a host tool, which a cross build's tests cannot start; the "
        "cross build compiles the resource script into the program itself");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray res = compileResources(true, dir.filePath(QStringLiteral("mingw.res")));
    QVERIFY(!res.isEmpty());
    const auto resources = parseRes(res);

    // MAINICON: an icon group (type 14) naming one 32 x 32, 24-bit image (type 3).
    const auto group = resources.find({QStringLiteral("14"), QStringLiteral("MAINICON")});
    QVERIFY(group != resources.end());
    const QByteArray& dir14 = group->second;
    QCOMPARE(dir14.size(), qsizetype(6 + 14));
    QCOMPARE(le16(dir14, 4), quint16(1));
    QCOMPARE(quint8(dir14[6]), quint8(32));
    QCOMPARE(quint8(dir14[7]), quint8(32));
    QCOMPARE(le16(dir14, 12), quint16(24));
    const QString imageId = QString::number(le16(dir14, 18));
    const auto image = resources.find({QStringLiteral("3"), imageId});
    QVERIFY(image != resources.end());
    QCOMPARE(image->second, readAll(QStringLiteral(LUMENO_UI_DIR "/mainicon.ico")).mid(22));

    // The manifest as resource type 24, number 1, byte for byte.
    const auto manifest = resources.find({QStringLiteral("24"), QStringLiteral("1")});
    QVERIFY(manifest != resources.end());
    QCOMPARE(manifest->second,
             readAll(QStringLiteral(LUMENO_APP_DIR "/Lumeno_Opener_HTTP.manifest")));

    // Without the manifest line (an MSVC build lists the manifest as a source instead).
    const auto iconOnly =
        parseRes(compileResources(false, dir.filePath(QStringLiteral("msvc.res"))));
    QVERIFY(iconOnly.count({QStringLiteral("14"), QStringLiteral("MAINICON")}) == 1);
    QVERIFY(iconOnly.count({QStringLiteral("24"), QStringLiteral("1")}) == 0);
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
