// Shows the real window, brings it into a state and saves it as a PNG, or compares it with a
// picture taken before:
//   window_screenshot [OPTION]... STATUS_DOCUMENT OUTPUT_PNG
//     filled from a status document file, handed to a Connect in place of a transfer, as
//     after a successful Connect; no request is made;
//   window_screenshot [OPTION]... --connect PORT OUTPUT_PNG
//     by pressing Connect against a controller on 127.0.0.1:PORT.
// Options, in this order of effect:
//   --dark             a dark palette before the window is made, as a desktop with a dark
//                      colour scheme gives;
//   --password WORD    WORD in the password box in place of the default password;
//   --press BUTTON     after the Connect, presses BUTTON: open, stop, close, relay1, relay2 or
//                      refresh; repeatable, run in order;
//   --until STATE      after the presses, presses Refresh until the opener's state reads STATE
//                      (every 50 ms, at most 200 times);
//   --compare          compares the window with the picture OUTPUT_PNG instead of writing it
//                      (see sameAsPicture); on a difference writes the window's picture to
//                      OUTPUT_PNG with ".taken.png" in place of ".png" and exits with 1.
// The picture has the screen's device-pixel ratio: QT_SCALE_FACTOR=2 in the environment takes
// it at twice the window's size in pixels. Exit status 2 for wrong usage.
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QtMath>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "app/startup.h"
#include "net/body_lines.h"
#include "ui/unit1.h"

namespace {

// Dark grey window and buttons with light text, the frames' shades derived from them.
QPalette darkPalette() {
    const QColor grey(0x35, 0x35, 0x35);
    QPalette p(grey, grey);
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    for (QPalette::ColorRole text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(text, QColor(0xf0, 0xf0, 0xf0));
        p.setColor(QPalette::Disabled, text, QColor(0x80, 0x80, 0x80));
    }
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The lines of the status document file, handed to the window in place of a transfer.
QList<QByteArray> sampleLines;

bool fetchSample(std::string_view, net::BodyLines& lines) {
    lines.clear();
    for (const QByteArray& line : sampleLines) {
        lines.append(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    }
    return true;
}

struct Options {
    bool dark = false;
    std::optional<QString> password;
    QStringList presses;
    QString until;
    bool compare = false;
    std::optional<QString> port;  // --connect PORT
    QString document;             // STATUS_DOCUMENT
    QString output;
};

// The options after Qt has taken its own out of argv; nullopt for wrong usage.
std::optional<Options> parse(const QStringList& args) {
    Options o;
    qsizetype i = 1;
    const auto value = [&](QString& into) {
        if (i + 1 >= args.size()) return false;
        into = args[++i];
        return true;
    };
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        if (a == u"--dark") {
            o.dark = true;
        } else if (a == u"--compare") {
            o.compare = true;
        } else if (a == u"--password" && value(v)) {
            o.password = v;
        } else if (a == u"--press" && value(v)) {
            o.presses << v;
        } else if (a == u"--until" && value(v)) {
            o.until = v;
        } else if (a == u"--connect" && value(v)) {
            o.port = v;
        } else if (a.startsWith(u'-')) {
            return std::nullopt;
        } else {
            break;
        }
    }
    const QStringList operands = args.mid(i);
    if (o.port && operands.size() == 1) {
        o.output = operands[0];
    } else if (!o.port && operands.size() == 2) {
        o.document = operands[0];
        o.output = operands[1];
    } else {
        return std::nullopt;
    }
    return o;
}

QPushButton* buttonNamed(TForm1& w, const QString& name) {
    if (name == u"open") return w.Button1;
    if (name == u"stop") return w.Button2;
    if (name == u"close") return w.Button3;
    if (name == u"refresh") return w.connectButton;
    return nullptr;
}

// Runs one --press; false for an unknown button.
bool press(TForm1& w, const QString& name) {
    if (name == u"relay1") {
        w.relayState1->click();
    } else if (name == u"relay2") {
        w.relayState2->click();
    } else if (QPushButton* b = buttonNamed(w, name)) {
        b->click();
    } else {
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

// What differs from one take to the next: the value labels whose text changes with the clock
// (the opener's movement time, its last opening and closing, the analog and temperature
// readings) and the port box, which holds the port the simulator picked; against the live
// simulator also the readings' alarms, which turn on and off as the readings cross their
// limits. A comparison leaves them out.
QList<QRect> changingWithTime(const TForm1& w, bool live) {
    QList<const QWidget*> changing{w.mainTime, w.lastOpened, w.lastClosed,
                                   w.aiValue,  w.tiValue,    w.portTextBox};
    if (live) changing << w.aiAlarm << w.tiAlarm;
    QList<QRect> areas;
    for (const QWidget* c : changing) areas << QRect(c->mapTo(&w, QPoint(0, 0)), c->size());
    return areas;
}

bool differs(QRgb a, QRgb b) {
    // A channel apart by more than a quarter: not a difference of anti-aliasing, which another
    // version of the font renderer may give, but one of what is drawn.
    constexpr int kTolerance = 64;
    return std::abs(qRed(a) - qRed(b)) > kTolerance ||
           std::abs(qGreen(a) - qGreen(b)) > kTolerance ||
           std::abs(qBlue(a) - qBlue(b)) > kTolerance;
}

// Whether the window looks as in `picture`: the same size, and in each control's rectangle
// (and in the whole window) at most 2 % of the pixels differ (differs above), leaving out the
// values that change with the clock; a group frame may lie one pixel over (see matches). A changed
// caption, value, state, outline or place of a control differs in far more of its rectangle. `why`
// names the first that differs.
bool sameAsPicture(const TForm1& w, bool live, const QImage& shot, const QImage& picture,
                   QString* why) {
    if (shot.size() != picture.size()) {
        *why = QStringLiteral("the picture is %1 x %2 pixels, the window %3 x %4")
                   .arg(picture.width())
                   .arg(picture.height())
                   .arg(shot.width())
                   .arg(shot.height());
        return false;
    }
    const qreal ratio = shot.devicePixelRatio();
    const auto inPixels = [ratio](const QRect& r) {
        return QRect(
            QPoint(qFloor(r.left() * ratio), qFloor(r.top() * ratio)),
            QPoint(qCeil((r.right() + 1) * ratio) - 1, qCeil((r.bottom() + 1) * ratio) - 1));
    };
    QList<QRect> leftOut;
    for (const QRect& r : changingWithTime(w, live)) leftOut << inPixels(r);
    // The controls' own rectangles are compared pixel for pixel. Outside them, where the
    // style draws the group frames, a pixel may also match the picture at one of the eight
    // places next to it: Qt 6.8's Fusion draws a group's frame one pixel off where 6.4's does.
    QList<QRect> controls;
    for (const QWidget* c : w.findChildren<QWidget*>()) {
        if (c->isVisible() && !qobject_cast<const QGroupBox*>(c)) {
            controls << inPixels(QRect(c->mapTo(&w, QPoint(0, 0)), c->size()));
        }
    }
    const auto matches = [&](const QPoint& p) {
        if (!differs(shot.pixel(p), picture.pixel(p))) return true;
        if (std::any_of(controls.cbegin(), controls.cend(),
                        [&p](const QRect& r) { return r.contains(p); })) {
            return false;
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint q = p + QPoint(dx, dy);
                if (picture.rect().contains(q) && !differs(shot.pixel(p), picture.pixel(q))) {
                    return true;
                }
            }
        }
        return false;
    };
    const auto share = [&](const QRect& area) {
        int counted = 0;
        int different = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QPoint p(x, y);
                if (std::any_of(leftOut.cbegin(), leftOut.cend(),
                                [&p](const QRect& r) { return r.contains(p); })) {
                    continue;
                }
                ++counted;
                if (!matches(p)) ++different;
            }
        }
        return counted == 0 ? 0.0 : double(different) / counted;
    };
    constexpr double kMostDifferent = 0.02;
    QList<std::pair<QString, QRect>> areas{{QStringLiteral("the window"), shot.rect()}};
    for (const QWidget* c : w.findChildren<QWidget*>()) {
        if (!c->isVisible() || c->objectName().isEmpty()) continue;
        areas.append({c->objectName(),
                      inPixels(QRect(c->mapTo(&w, QPoint(0, 0)), c->size())) & shot.rect()});
    }
    for (const auto& [name, area] : areas) {
        if (const double s = share(area); s > kMostDifferent) {
            *why = QStringLiteral("%1 differs in %2 % of its pixels")
                       .arg(name)
                       .arg(s * 100, 0, 'f', 1);
            return false;
        }
    }
    return true;
}

int finish(TForm1& window, const Options& o) {
    const QPixmap pixmap = window.grab();
    if (pixmap.deviceIndependentSize().toSize() != window.size()) {
        std::fprintf(stderr, "the window was not drawn whole\n");
        return 1;
    }
    QImage shot = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    if (!o.compare) {
        if (!shot.save(o.output, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(o.output));
            return 1;
        }
        return 0;
    }
    const QImage picture = QImage(o.output).convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(o.output));
        return 1;
    }
    QString why;
    if (sameAsPicture(window, o.port.has_value(), shot, picture, &why)) return 0;
    QString taken = o.output;
    if (taken.endsWith(QLatin1String(".png"))) taken.chop(4);
    taken += QStringLiteral(".taken.png");
    shot.save(taken, "PNG");
    std::fprintf(stderr, "%s no longer shows the window: %s; the window now: %s\n",
                 qPrintable(o.output), qPrintable(why), qPrintable(taken));
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The program's own start-up: its names, its look and its window, shown. The options are
    // read once the application object has taken Qt's own out of argv.
    std::optional<Options> options;
    Program program(argc, argv, [&] {
        options = parse(QCoreApplication::arguments());
        if (options && options->dark) QApplication::setPalette(darkPalette());
    });
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--dark] [--password WORD] [--press BUTTON]... [--until STATE] "
                     "[--compare] (STATUS_DOCUMENT | --connect PORT) OUTPUT_PNG\n",
                     argv[0]);
        return 2;
    }
    const Options& o = *options;
    TForm1& window = program.window();
    if (o.password) window.passwordTextBox->setText(*o.password);
    const QString startAddress = window.ipTextBox->text();
    // Only ever a controller on this machine.
    window.ipTextBox->setText(QStringLiteral("127.0.0.1"));
    if (o.port) {
        window.portTextBox->setText(*o.port);
    } else {
        QFile file(o.document);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(o.document));
            return 1;
        }
        // The document's lines, as the device link hands them on.
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
            sampleLines << line;
        }
        TForm1::fetchText = &fetchSample;
    }
    window.connectButton->click();
    QCoreApplication::processEvents();
    for (const QString& name : o.presses) {
        if (!press(window, name)) {
            std::fprintf(stderr, "no button %s\n", qPrintable(name));
            return 2;
        }
    }
    // Bounded: a state that never comes ends the tool with an error, not a hang.
    for (int i = 0; !o.until.isEmpty() && window.mainState->text() != o.until; ++i) {
        if (i == 200) {
            std::fprintf(stderr, "the opener's state stayed %s, not %s\n",
                         qPrintable(window.mainState->text()), qPrintable(o.until));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        press(window, QStringLiteral("refresh"));
    }
    // A picture from a document shows the address box as the window starts.
    if (!o.port) window.ipTextBox->setText(startAddress);
    QCoreApplication::processEvents();
    return finish(window, o);
}
