// The window's controls stand out from the window behind them, measured on the rendered
// window: every outline of an edit box, check box, button and group frame, and the focus ring,
// at a contrast ratio of at least 3:1 (WCAG 2.1's rule for user-interface components), under
// high-contrast palettes light on dark and dark on light as under the standard one. The focus
// ring shows from the first show on.
#include <QtTest>
#include <QtWidgets>
#include <algorithm>
#include <cmath>

#include "app/look.h"
#include "ui/unit1.h"

namespace {

double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A palette of one window colour for every background role and one text colour for every text
// role, as the desktops' high-contrast settings give.
QPalette highContrast(const QColor& window, const QColor& text, const QColor& highlight) {
    QPalette p(text, window, window, window, window, text, text, window, window);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, window);
    return p;
}

// Where a control's outline runs, in the window's coordinates: the edit boxes and buttons at
// their edges, a check box's indicator where the style places it; a group's frame is found on
// the rendered window (frameOf).
QRect outlineOf(const QWidget* control, const QWidget* window) {
    QRect r = control->rect();
    if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    }
    return r.translated(control->mapTo(window, QPoint(0, 0)));
}

// A group's frame where the style draws it, which differs between styles and Qt versions
// (it stands below the title, and may start a pixel inside the group's edges): on each side,
// scanning inwards from the group's edge, the first pixel that differs from the window behind
// the group, along a line clear of the title (the top at three quarters of the width). The
// group's far edge where there is none, where the measure then fails.
QRect frameOf(const QImage& image, const QRect& group) {
    const auto firstUnlike = [&image](QPoint from, QPoint step, QRgb behind, int limit) {
        for (int i = 0; i < limit; ++i, from += step) {
            if (image.pixel(from) != behind) return from;
        }
        return from;
    };
    const QPoint middle = group.center();
    const int x = group.left() + group.width() * 3 / 4;
    const QRgb behind = image.pixel(x, group.top() - 2);
    const QPoint left = firstUnlike({group.left(), middle.y()}, {1, 0}, behind, 8);
    const QPoint right = firstUnlike({group.right(), middle.y()}, {-1, 0}, behind, 8);
    const QPoint top = firstUnlike({x, group.top()}, {0, 1}, behind, 40);
    const QPoint bottom = firstUnlike({middle.x(), group.bottom()}, {0, -1}, behind, 8);
    return QRect(QPoint(left.x(), top.y()), QPoint(right.x(), bottom.y()));
}

// One side of an outline, sampled at one place: the ring's pixels at `depth` (0 the outer edge,
// 1 the one inside), and the background two pixels outside.
struct Side {
    const char* name;
    QPoint edge;
    QPoint inward;
};

QList<Side> sidesOf(const QRect& r) {
    // The top is sampled at three quarters of its width, clear of a group's title.
    return {{"left", {r.left(), r.center().y()}, {1, 0}},
            {"right", {r.right(), r.center().y()}, {-1, 0}},
            {"top", {r.left() + r.width() * 3 / 4, r.top()}, {0, 1}},
            {"bottom", {r.center().x(), r.bottom()}, {0, -1}}};
}

// The least contrast, over the four sides, between the outline's pixel at `depth` and the
// background outside; with the place that gave it.
double leastContrast(const QImage& image, const QRect& outline, int depth, QString* where) {
    double least = 100;
    for (const Side& s : sidesOf(outline)) {
        const QPoint line = s.edge + s.inward * depth;
        const QPoint outside = s.edge - s.inward * 2;
        const double c = contrast(image.pixel(line), image.pixel(outside));
        if (c < least) {
            least = c;
            *where =
                QStringLiteral("%1 side at (%2, %3): %4 against %5")
                    .arg(QLatin1String(s.name))
                    .arg(line.x())
                    .arg(line.y())
                    .arg(QColor(image.pixel(line)).name(), QColor(image.pixel(outside)).name());
        }
    }
    return least;
}

const char* const kOutlined[] = {"ipTextBox",   "portTextBox",   "passwordTextBox", "relayState1",
                                 "relayState2", "connectButton", "Button1",         "Button2",
                                 "Button3",     "diGroupBox",    "aiGroupBox",      "aiGroupBox1",
                                 "diGroupBox1", "diGroupBox2"};

// The controls that take the focus, in the window's tab order.
const char* const kFocusable[] = {"connectButton",   "ipTextBox",   "portTextBox",
                                  "passwordTextBox", "relayState2", "relayState1",
                                  "Button1",         "Button2",     "Button3"};

QImage rendered(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

class TestContrast : public QObject {
    Q_OBJECT

    QPalette standard_;

private slots:
    void initTestCase() {
        setUpApplicationLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        standard_ = QApplication::palette();
    }
    void cleanup() { QApplication::setPalette(standard_); }

    void outlinesAndFocusStandOut_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light on dark") << highContrast(Qt::black, Qt::white, QColor(0xff, 0xff, 0));
        QTest::newRow("dark on light")
            << highContrast(Qt::white, Qt::black, QColor(0x37, 0x00, 0x6e));
        QTest::newRow("light on dark grey") << highContrast(
            QColor(0x2d, 0x32, 0x36), QColor(0xff, 0xff, 0xff), QColor(0xa1, 0xbf, 0xde));
        QTest::newRow("standard") << QPalette();
    }
    void outlinesAndFocusStandOut() {
        QFETCH(QPalette, palette);
        if (palette.resolveMask() == 0) palette = standard_;
        QApplication::setPalette(palette);
        TForm1 w;
        w.ipTextBox->setText(QStringLiteral("127.0.0.1"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(QTest::qWaitForWindowActive(&w));

        // From the first show, before any key: the focus is on Connect, and its ring shows.
        QCOMPARE(QApplication::focusWidget(), w.connectButton);
        QVERIFY(w.testAttribute(Qt::WA_KeyboardFocusChange));
        for (const char* name : kFocusable) {
            auto* control = w.findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY2(control->hasFocus(), name);
            const QImage focused = rendered(w);
            const QRect ring = outlineOf(control, &w);
            QString where;
            for (int depth : {0, 1}) {
                const double c = leastContrast(focused, ring, depth, &where);
                QVERIFY2(c >= 3.0, qPrintable(QStringLiteral("%1's focus ring, depth %2: %3, %4")
                                                  .arg(QLatin1String(name))
                                                  .arg(depth)
                                                  .arg(c)
                                                  .arg(where)));
            }
            QTest::keyClick(&w, Qt::Key_Tab);
            // The ring goes with the focus: the control's edge now looks otherwise.
            const QImage after = rendered(w);
            QVERIFY2(after.pixel(ring.left(), ring.center().y() + 1) !=
                             focused.pixel(ring.left(), ring.center().y() + 1) ||
                         after.pixel(ring.left() + 1, ring.center().y()) !=
                             focused.pixel(ring.left() + 1, ring.center().y()),
                     name);
        }
        QCOMPARE(QApplication::focusWidget(), w.connectButton);

        // Every outline away from the focus, which stands on one control and then another.
        for (QWidget* focus :
             {static_cast<QWidget*>(w.connectButton), static_cast<QWidget*>(w.portTextBox)}) {
            focus->setFocus();
            const QImage image = rendered(w);
            for (const char* name : kOutlined) {
                auto* control = w.findChild<QWidget*>(QString::fromLatin1(name));
                QVERIFY2(control, name);
                if (control == focus) continue;
                QRect outline = outlineOf(control, &w);
                if (qobject_cast<QGroupBox*>(control)) outline = frameOf(image, outline);
                QString where;
                const double c = leastContrast(image, outline, 0, &where);
                QVERIFY2(c >= 3.0, qPrintable(QStringLiteral("%1's outline: %2, %3")
                                                  .arg(QLatin1String(name))
                                                  .arg(c)
                                                  .arg(where)));
            }
        }
    }
};

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
