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
        // One window, no other: docks offer no "new window" action.
        QCOMPARE(entry.value(QStringLiteral("SingleMainWindow")), QStringLiteral("true"));
    }

    void metainfoNamesTheEntryAndTheVersion() {
        QFile file(QStringLiteral(LUMENO_METAINFO));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QXmlStreamReader xml(&file);
        QMap<QString, QString> texts;
        QMap<QString, QString> urls;
        QStringList releases;
        QStringList described;
        QStringList binaries;
        QString developerId;
        QString inRelease;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("release")) {
                inRelease.clear();
            }
            if (token != QXmlStreamReader::StartElement) continue;
            const QString name = xml.name().toString();
            if (name == QLatin1String("release")) {
                inRelease = xml.attributes().value(QLatin1String("version")).toString();
                releases << inRelease;
            } else if (name == QLatin1String("description") && !inRelease.isEmpty()) {
                described << inRelease;
            } else if (name == QLatin1String("developer")) {
                developerId = xml.attributes().value(QLatin1String("id")).toString();
            } else if (name == QLatin1String("url")) {
                const QString type = xml.attributes().value(QLatin1String("type")).toString();
                urls.insert(type, xml.readElementText());
            } else if (name == QLatin1String("binary")) {
                binaries << xml.readElementText();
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
        // What software centres show beside the program: each release's notes, the developer,
        // the project's pages as the build sets them, and both programs the package holds.
        QCOMPARE(described, releases);
        QVERIFY(!developerId.isEmpty());
        QCOMPARE(urls.value(QStringLiteral("homepage")), QStringLiteral(LUMENO_HOMEPAGE_URL));
        QCOMPARE(urls.value(QStringLiteral("bugtracker")), QStringLiteral(LUMENO_BUGTRACKER_URL));
        QCOMPARE(binaries, QStringList({QStringLiteral(LUMENO_PROGRAM_FILE_NAME),
                                        QStringLiteral(LUMENO_SIM_FILE_NAME)}));
    }
};

QTEST_MAIN(TestDesktopEntry)
#include "tst_desktop_entry.moc"
