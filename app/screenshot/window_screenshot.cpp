// Shows the real window and saves it as a PNG, filled in one of two ways:
//   window_screenshot [--dark] STATUS_DOCUMENT OUTPUT_PNG
//     from a status document file, handed to a Connect in place of a transfer, as after a
//     successful Connect; no request is made;
//   window_screenshot [--dark] --connect PORT OUTPUT_PNG
//     by pressing Connect against a controller on 127.0.0.1:PORT with the default password.
// --dark gives the application a dark palette before the window is made, as a desktop with a
// dark colour scheme does. The picture has the screen's device-pixel ratio: QT_SCALE_FACTOR=2
// in the environment takes it at twice the window's size in pixels.
#include <QApplication>
#include <QFile>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <cstdio>
#include <functional>
#include <string_view>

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

int save(TForm1& window, const char* path) {
    const QPixmap shot = window.grab();
    if (shot.deviceIndependentSize().toSize() != window.size() ||
        !shot.save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The program's own start-up: its names, its look and its window, shown. The options are
    // read once the application object has taken Qt's own out of argv.
    bool dark = false;
    Program program(argc, argv, [&] {
        dark = argc > 1 && std::string_view(argv[1]) == "--dark";
        if (dark) QApplication::setPalette(darkPalette());
    });
    TForm1& window = program.window();
    // The operands after the options, argv[0] standing before them.
    char** args = argv;
    int count = argc;
    if (dark) {
        --count;
        ++args;
    }
    const bool connectToController = count == 4 && std::string_view(args[1]) == "--connect";
    if (count != 3 && !connectToController) {
        std::fprintf(stderr,
                     "usage: %s [--dark] STATUS_DOCUMENT OUTPUT_PNG | [--dark] --connect PORT "
                     "OUTPUT_PNG\n",
                     argv[0]);
        return 2;
    }
    if (connectToController) {
        // Only ever a controller on this machine.
        window.ipTextBox->setText(QStringLiteral("127.0.0.1"));
        window.portTextBox->setText(QString::fromLocal8Bit(args[2]));
        window.connectButton->click();
        QCoreApplication::processEvents();
        return save(window, args[3]);
    }
    QFile file(QString::fromLocal8Bit(args[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", args[1]);
        return 1;
    }
    // The document's lines, as the device link hands them on.
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        sampleLines << line;
    }
    // A Connect answered with the document in place of a transfer: the window shows it, its
    // caption and its status line as after a successful Connect. Only loopback in the box all
    // the same while it is pressed; the picture shows the box as the window starts.
    TForm1::fetchText = &fetchSample;
    const QString startAddress = window.ipTextBox->text();
    window.ipTextBox->setText(QStringLiteral("127.0.0.1"));
    window.connectButton->click();
    window.ipTextBox->setText(startAddress);
    QCoreApplication::processEvents();
    return save(window, args[2]);
}
