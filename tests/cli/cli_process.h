// Running the command-line program from a test: its exit code, its two outputs and how long
// it took, with the environment a test gives it (no password from the test's own).
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace clitest {

struct Run {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
    qint64 elapsedMs = 0;
};

inline QStringList at(std::uint16_t port) {
    return {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(port)};
}

// Runs the program with `args`; `environment` entries "NAME=value" are added. Every run ends
// within `limitMs` or counts as unfinished (and is killed).
inline Run run(const QStringList& args, const QStringList& environment = {}, int limitMs = 60000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LUMENO_PASSWORD"));
    for (const QString& e : environment) env.insert(e.section('=', 0, 0), e.section('=', 1));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(LUMENO_CLI_PROGRAM), args);
    Run r;
    r.finished = p.waitForStarted(limitMs) && p.waitForFinished(limitMs);
    r.elapsedMs = clock.elapsed();
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // Wine and Windows end lines in CR LF.
    r.out.remove('\r');
    r.err.remove('\r');
    return r;
}

// The value of one row of `status` output, "<row>: <value>".
inline QString rowValue(const QString& out, const QString& row) {
    for (const QString& line : out.split('\n'))
        if (line.startsWith(row + QStringLiteral(": "))) return line.mid(row.size() + 2);
    return QStringLiteral("<no row %1>").arg(row);
}

}  // namespace clitest
