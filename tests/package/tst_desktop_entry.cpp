// The desktop entry and the metainfo name what the build makes: the program, the icon, the
// window's caption and class, and the project's version.
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QXmlStreamReader>
#include <QtTest>

#include "app/look.h"
#include "ui/unit1.h"

namespace {

// The keys of the entry's [Desktop Entry] group.
QMap<QString, QString> desktopEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QMap<QString, QString> keys;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inGroup && line.contains(u'=') && !line.startsWith(u'#')) {
            const qsizetype at = line.indexOf(u'=');
            keys.insert(line.left(at), line.mid(at + 1));
        }
    }
    return keys;
}

}  // namespace

class TestDesktopEntry : public QObject {
    Q_OBJECT

private slots:
    void entryNamesTheProgram() {
        const QString path = QStringLiteral(LUMENO_DESKTOP_ENTRY);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral(LUMENO_APP_ID ".desktop"));
        const QMap<QString, QString> entry = desktopEntry(path);
        QVERIFY2(!entry.isEmpty(), qPrintable(path));
        QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral(LUMENO_PROGRAM_FILE_NAME));
        QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral(LUMENO_APP_ID));
        // Qt's X11 window-system plugin gives every window the class of the application's name:
        // the dock groups the window with the entry by it.
        QCOMPARE(entry.value(QStringLiteral("StartupWMClass")),
                 QString::fromLatin1(kApplicationName));
        const TForm1 window;
        QCOMPARE(entry.value(QStringLiteral("Name")), window.windowTitle());
    }

    void metainfoNamesTheEntryAndTheVersion() {
        QFile file(QStringLiteral(LUMENO_METAINFO));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QXmlStreamReader xml(&file);
        QMap<QString, QString> texts;
        QStringList releases;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            const QString name = xml.name().toString();
            if (name == QLatin1String("release")) {
                releases << xml.attributes().value(QLatin1String("version")).toString();
            } else if (name == QLatin1String("id") || name == QLatin1String("launchable") ||
                       name == QLatin1String("icon")) {
                texts.insert(name, xml.readElementText());
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(texts.value(QStringLiteral("id")), QStringLiteral(LUMENO_APP_ID));
        QCOMPARE(texts.value(QStringLiteral("launchable")),
                 QStringLiteral(LUMENO_APP_ID ".desktop"));
        QCOMPARE(texts.value(QStringLiteral("icon")), QStringLiteral(LUMENO_APP_ID));
        // The newest release first, as AppStream wants: the one of the project's version.
        QVERIFY(!releases.isEmpty());
        QCOMPARE(releases.first(), QStringLiteral(LUMENO_PROJECT_VERSION));
    }
};

QTEST_MAIN(TestDesktopEntry)
#include "tst_desktop_entry.moc"
