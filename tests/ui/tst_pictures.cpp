// The window's pictures on the screen they show on: the logo and the window icon drawn for the
// screen's device-pixel ratio at an unchanged logical size, the logo's ink chosen from the
// palette, and the desktop icons at the sizes their folders name. The test runs once per scale
// factor (QT_SCALE_FACTOR in its environment, 1 when unset), each run checking its own row.
#include <QtTest>
#include <QtWidgets>

#include "app/look.h"
#include "tests/build_settings.h"
#include "ui/unit1.h"

namespace {

// What a screen of one scale factor shows.
struct Scale {
    const char* factor;    // QT_SCALE_FACTOR
    qreal ratio;           // the screen's device-pixel ratio
    int drawing;           // the logo's and the icon's drawing: 1x, 2x or 3x
    const char* logo;      // its file, for a light palette
    const char* darkLogo;  // its file, for a dark palette
    const char* icon;      // the window icon's file at this ratio; null where it is scaled
    QSize iconPixels;      // the window icon's 32 x 32 in device pixels
};

const Scale kScales[] = {
    {"1", 1.0, 1, ":/ui/logo.png", ":/ui/logo-dark.png", ":/ui/mainicon.png", {32, 32}},
    // Between two drawings: the larger one, scaled down by the label and the icon.
    {"1.5", 1.5, 2, ":/ui/logo@2x.png", ":/ui/logo-dark@2x.png", nullptr, {48, 48}},
    {"2", 2.0, 2, ":/ui/logo@2x.png", ":/ui/logo-dark@2x.png", ":/ui/mainicon@2x.png", {64, 64}},
    {"3", 3.0, 3, ":/ui/logo@3x.png", ":/ui/logo-dark@3x.png", ":/ui/mainicon@3x.png", {96, 96}},
};

const Scale* scaleOfThisRun() {
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    for (const Scale& s : kScales) {
        if (factor == s.factor || (factor.isEmpty() && qstrcmp(s.factor, "1") == 0)) return &s;
    }
    return nullptr;
}

// Pixels compared in the form a pixmap holds them, with the colour premultiplied by alpha.
QImage pixels(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
QImage pixels(const char* file) {
    return QImage(QString::fromLatin1(file)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Sets the application's palette with `window` as its window colour for its lifetime.
class WindowColour {
public:
    explicit WindowColour(const QColor& window) : previous_(QApplication::palette()) {
        QPalette p = previous_;
        p.setColor(QPalette::Window, window);
        QApplication::setPalette(p);
    }
    ~WindowColour() { QApplication::setPalette(previous_); }
    WindowColour(const WindowColour&) = delete;
    WindowColour& operator=(const WindowColour&) = delete;

private:
    QPalette previous_;
};

}  // namespace

class TestPictures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logoIsDrawnForTheScreen();
    void logoInkFollowsThePalette_data();
    void logoInkFollowsThePalette();
    void windowIconIsDrawnForTheScreen();
    void desktopIconsHaveTheirFoldersSizes_data();
    void desktopIconsHaveTheirFoldersSizes();
    void scalableDesktopIconIsSvg();

private:
    const Scale* scale_ = nullptr;
};

void TestPictures::initTestCase() {
    setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    scale_ = scaleOfThisRun();
    QVERIFY2(scale_, "QT_SCALE_FACTOR names no row of kScales");
    // The run is on the screen it was registered for.
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), scale_->ratio);
}

void TestPictures::logoIsDrawnForTheScreen() {
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.devicePixelRatioF(), scale_->ratio);

    // The drawing for the screen, at the logical size of the 1x logo in its unchanged area.
    const QPixmap logo = w.Image1->pixmap();
    QCOMPARE(logo.devicePixelRatio(), qreal(scale_->drawing));
    QCOMPARE(logo.size(), QSize(224, 46) * scale_->drawing);
    QCOMPARE(logo.deviceIndependentSize(), QSizeF(224, 46));
    QCOMPARE(pixels(logo), pixels(scale_->logo));
    QCOMPARE(w.Image1->sizeHint(), QSize(224, 46));
    QCOMPARE(w.Image1->geometry(), QRect(280, 8, 224, 48));
}

void TestPictures::logoInkFollowsThePalette_data() {
    QTest::addColumn<QColor>("window");
    QTest::addColumn<bool>("dark");
    QTest::newRow("white") << QColor(Qt::white) << false;
    QTest::newRow("light grey") << QColor(0xc0, 0xc0, 0xc0) << false;
    QTest::newRow("just above half") << QColor(0x82, 0x82, 0x82) << false;
    QTest::newRow("just below half") << QColor(0x7e, 0x7e, 0x7e) << true;
    QTest::newRow("dark grey") << QColor(0x35, 0x35, 0x35) << true;
    QTest::newRow("dark blue") << QColor(0x1e, 0x2a, 0x38) << true;
    QTest::newRow("black") << QColor(Qt::black) << true;
}

// Only the window colour changes: every other role keeps the light palette's colour, so the
// choice is shown to follow the window's colour alone.
void TestPictures::logoInkFollowsThePalette() {
    QFETCH(QColor, window);
    QFETCH(bool, dark);
    const WindowColour colour(window);
    TForm1 w;
    const QPixmap logo = w.Image1->pixmap();
    QCOMPARE(logo.devicePixelRatio(), qreal(scale_->drawing));
    QCOMPARE(pixels(logo), pixels(dark ? scale_->darkLogo : scale_->logo));
}

void TestPictures::windowIconIsDrawnForTheScreen() {
    TForm1 w;
    const QPixmap icon = w.windowIcon().pixmap(QSize(32, 32), w.devicePixelRatioF());
    QCOMPARE(icon.size(), scale_->iconPixels);
    QCOMPARE(icon.deviceIndependentSize(), QSizeF(32, 32));
    if (scale_->icon) QCOMPARE(pixels(icon), pixels(scale_->icon));
    // A real alpha channel: the rounded corners transparent, the middle opaque.
    const QImage image = pixels(icon);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
}

void TestPictures::desktopIconsHaveTheirFoldersSizes_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
    }
}

void TestPictures::desktopIconsHaveTheirFoldersSizes() {
    QFETCH(int, size);
    const QString path =
        QStringLiteral(LUMENO_ICON_THEME_DIR "/%1x%1/apps/" LUMENO_TEST_APP_ID ".png").arg(size);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), QSize(size, size));
    const QImage icon = reader.read();
    QVERIFY(icon.hasAlphaChannel());
    QVERIFY(qAlpha(icon.pixel(0, 0)) < 16);
}

// Well-formed SVG 1.1 drawn in a square.
void TestPictures::scalableDesktopIconIsSvg() {
    QFile file(QStringLiteral(LUMENO_ICON_THEME_DIR "/scalable/apps/" LUMENO_TEST_APP_ID ".svg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), u"svg");
    QCOMPARE(xml.namespaceUri(), u"http://www.w3.org/2000/svg");
    QCOMPARE(xml.attributes().value(QLatin1String("version")), u"1.1");
    const QStringList box = xml.attributes().value(QLatin1String("viewBox")).toString().split(u' ');
    QCOMPARE(box.size(), 4);
    QCOMPARE(box[2], box[3]);
    while (!xml.atEnd()) xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
