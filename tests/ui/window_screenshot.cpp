// Shows the real window filled from a status document file, as after a successful Connect,
// and saves it as a PNG. No request is made: the document is handed to the display directly.
// Usage: window_screenshot STATUS_DOCUMENT OUTPUT_PNG
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <cstdio>

#include "unit1.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("Lumeno_Tarvik_HTTP"));
    QApplication app(argc, argv);
    setUpApplicationLook(app);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STATUS_DOCUMENT OUTPUT_PNG\n", argv[0]);
        return 2;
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

    const QPixmap shot = window.grab();
    if (shot.size() != window.size() || !shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
