// The window under a platform theme that sets the application's font and palette after
// start-up (qt6ct, as desktops other than KDE use; the test's environment names it and its
// configuration): the window keeps the font its layout was drawn for, every caption and value
// fits its label as measured on the rendered window, and the theme's palette still applies.
#include <QtTest>
#include <QtWidgets>
#include <algorithm>

#include "app/look.h"
#include "ui/unit1.h"

namespace {

// A status document with the names and values of the simulated controller.
const char kStatus[] =
    "<?xml version=\"1.0\"?>\r\n<current_state>\r\n"
    "<Main><Name>Gate</Name><StateName>Closed</StateName>"
    "<OpeningTime>12.0 s</OpeningTime><LastOpened>2026-12-21 07:42:10</LastOpened>"
    "<LastClosed>2026-12-21 07:44:55</LastClosed></Main>\r\n"
    "<DI1><Name>Closed limit</Name><State>1</State><Alarm>0</Alarm></DI1>\r\n"
    "<DI2><Name>Open limit</Name><State>0</State><Alarm>0</Alarm></DI2>\r\n"
    "<DI3><Name>Push button</Name><State>0</State><Alarm>1</Alarm></DI3>\r\n"
    "<AI><Name>Tank level</Name><Scaled_Value>62.5</Scaled_Value><Alarm>0</Alarm></AI>\r\n"
    "<TI><Name>Temperature</Name><Value>25.9</Value><Alarm>0</Alarm></TI>\r\n"
    "<Relay1><Name>Yard light</Name><State>0</State></Relay1>\r\n"
    "<Relay2><Name>Door lock</Name><State>0</State></Relay2>\r\n</current_state>\r\n";

// The first and last column of `area` that hold ink: a pixel unlike `background`. An empty
// pair (first > last) when there is none.
QPair<int, int> inkColumns(const QImage& image, const QRect& area, QRgb background) {
    int first = area.right() + 1;
    int last = area.left() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) == background) continue;
            first = std::min(first, x);
            last = std::max(last, x);
        }
    }
    return {first, last};
}

int inkWidth(const QImage& image, const QRect& area, QRgb background) {
    const auto [first, last] = inkColumns(image, area, background);
    return std::max(0, last - first + 1);
}

// The most common colour of `area`: the label's background, whatever the palette.
QRgb commonColour(const QImage& image, const QRect& area) {
    QHash<QRgb, int> count;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++count[image.pixel(x, y)];
    }
    QRgb common = 0;
    int most = 0;
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    }
    return common;
}

// The width of the ink of `text` drawn whole, with no edge to cut it, in `font`.
int wholeInkWidth(const QString& text, const QFont& font) {
    const QFontMetrics fm(font);
    QImage image(fm.horizontalAdvance(text) + 40, fm.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        // Every property as given: a painter takes those that a font leaves unset from the
        // application's font, which is the theme's.
        QFont whole = font;
        whole.setResolveMask(QFont::AllPropertiesResolved);
        p.setFont(whole);
        p.setPen(Qt::black);
        p.drawText(QPoint(20, 4 + fm.ascent()), text);
    }
    return inkWidth(image, image.rect(), qRgb(255, 255, 255));
}

}  // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    void windowKeepsItsFontAndLayout() {
        TForm1 w;
        w.getValues(kStatus);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The theme's font: qt6ct 0.7 (Debian 12) sets it on the application once the event
        // loop runs, and the window is measured after that; qt6ct 0.10 (Debian 13) offers it
        // as the system font, under the application's own.
        const QString narrow = TForm1::layoutFont().families().constFirst();
        // qWaitFor, not QTRY_*: from Qt 6.8 those macros narrow their time-out to int inside
        // themselves, which the warnings-as-errors build rejects.
        const bool setOnApplication =
            QTest::qWaitFor([&] { return QApplication::font().family() != narrow; }, 5000);
        const QFont themed = setOnApplication
                                 ? QApplication::font()
                                 : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        QVERIFY2(themed.family() != narrow,
                 qPrintable(QStringLiteral("the theme did not set its font; the platform "
                                           "theme is %1")
                                .arg(qEnvironmentVariable("QT_QPA_PLATFORMTHEME"))));
        if (const QString expected = qEnvironmentVariable("LUMENO_THEME_FONT");
            !expected.isEmpty()) {
            QCOMPARE(themed.family(), expected);
        }

        // Each label's text, as drawn in the window, is as wide as the same text drawn whole:
        // a label that cuts its text shows less of it.
        const QImage image = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int measured = 0;
        for (const QLabel* label : w.findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible()) continue;
            const QRect room = label->contentsRect().translated(label->mapTo(&w, QPoint(0, 0)));
            const int shown = inkWidth(image, room, commonColour(image, room));
            const int whole = wholeInkWidth(label->text(), label->font());
            QVERIFY2(shown + 1 >= whole, qPrintable(QStringLiteral("\"%1\" (%2): %3 of %4 pixels")
                                                        .arg(label->text(), label->objectName())
                                                        .arg(shown)
                                                        .arg(whole)));
            ++measured;
        }
        // The captions and every value of the document above.
        QVERIFY2(measured >= 40, qPrintable(QString::number(measured)));

        // The font the layout was drawn for, on the window and its controls.
        for (const QWidget* widget :
             {static_cast<QWidget*>(&w), static_cast<QWidget*>(w.Label1),
              static_cast<QWidget*>(w.lastOpened), static_cast<QWidget*>(w.connectButton)}) {
            QCOMPARE(QFontInfo(widget->font()).family(), narrow);
            QCOMPARE(widget->font().pixelSize(), 13);
        }
    }

    // The theme's palette reaches the window: a desktop's high-contrast or dark scheme applies.
    // Run where the theme's configuration names a colour scheme, whose window colour the
    // environment gives.
    void themePaletteApplies() {
        const QString expected = qEnvironmentVariable("LUMENO_THEME_WINDOW");
        QVERIFY2(!expected.isEmpty(), "LUMENO_THEME_WINDOW names no window colour");
        TForm1 w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        (void)QTest::qWaitFor(
            [&] { return w.palette().color(QPalette::Window) == QColor(expected); }, 5000);
        QCOMPARE(w.palette().color(QPalette::Window), QColor(expected));
        QCOMPARE(w.Label1->palette().color(QPalette::Window), QColor(expected));
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
