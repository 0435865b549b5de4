// Shows the real window and saves it as a PNG, filled in one of two ways:
//   window_screenshot STATUS_DOCUMENT OUTPUT_PNG
//     from a status document file, handed to the display directly, as after a successful
//     Connect; no request is made;
//   window_screenshot --connect PORT OUTPUT_PNG
//     by pressing Connect against a controller on 127.0.0.1:PORT with the default password.
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <cstdio>
#include <string_view>

#include "ui/unit1.h"

namespace {

int save(TForm1& window, const char* path) {
    const QPixmap shot = window.grab();
    if (shot.size() != window.size() || !shot.save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication app(argc, argv);
    setUpApplicationLook(app);
    const bool connectToController = argc == 4 && std::string_view(argv[1]) == "--connect";
    if (argc != 3 && !connectToController) {
        std::fprintf(stderr, "usage: %s STATUS_DOCUMENT OUTPUT_PNG | --connect PORT OUTPUT_PNG\n",
                     argv[0]);
        return 2;
    }
    if (connectToController) {
        TForm1 window;
        window.show();
        // Only ever a controller on this machine.
        window.ipTextBox->setText(QStringLiteral("127.0.0.1"));
        window.portTextBox->setText(QString::fromLocal8Bit(argv[2]));
        window.connectButton->click();
        QCoreApplication::processEvents();
        return save(window, argv[3]);
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // The document as the device link hands it on: every line ended by CR LF.
    std::string document;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        document.append(line.constData(), static_cast<std::size_t>(line.size())).append("\r\n");
    }

    TForm1 window;
    window.show();
    window.getValues(document);
    window.connectButton->setText(QStringLiteral("Refresh"));
    window.statusLabel->setText(QStringLiteral("Connection Established."));
    QCoreApplication::processEvents();
    return save(window, argv[2]);
}
