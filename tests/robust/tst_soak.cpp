// Long runs against the simulated controller in one process: thousands of status exchanges
// through the device link, and a thousand Connects through the window, every one a success,
// with no file descriptor left open and no memory growth.
//
// The simulator answers HTTP/1.0 and shuts its side down right after the response, so it is the
// one that closes first and keeps the TIME_WAIT of each connection on its one listening port;
// the client's ports are not held, and a long run does not use them up.
#ifdef _WIN32
// winsock2.h before windows.h, which would bring the old winsock.h otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
//
#include <iphlpapi.h>
#include <psapi.h>
#endif

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "net/http_get.h"
#include "net/status_url.h"
#include "tests/build_settings.h"
#include "tests/support/expected_texts.h"
#include "tests/support/handles.h"
#include "tests/support/sim_process.h"
#include "ui/unit1.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMENO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMENO_ASAN 1
#endif
#endif

namespace {

// Counts may be lowered on the command line (--exchanges N, --connects N) for slow machines;
// the test command runs the full figures.
int gExchanges = 10000;
int gConnects = 1000;

#ifdef _WIN32
long residentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return long(counters.WorkingSetSize / 1024);
}

// The rows of a TCP table (IPv4 or IPv6) from one of the IP helper's Get*Table calls.
template <typename Table, typename Get>
int timeWaitsOfTable(Get get, quint16 serverPort) {
    ULONG size = 0;
    std::vector<char> buffer;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 5 && status == ERROR_INSUFFICIENT_BUFFER; ++tries) {
        buffer.resize(size ? size : sizeof(Table));
        size = ULONG(buffer.size());
        status = get(reinterpret_cast<Table*>(buffer.data()), &size, FALSE);
    }
    if (status != NO_ERROR) return 0;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    int count = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if constexpr (std::is_same_v<Table, MIB_TCPTABLE>) {
            if (DWORD(row.dwState) != MIB_TCP_STATE_TIME_WAIT) continue;
        } else {
            if (row.State != MIB_TCP_STATE_TIME_WAIT) continue;
        }
        if (ntohs(u_short(row.dwLocalPort)) != serverPort) ++count;
    }
    return count;
}

// Connections on this machine in TIME_WAIT whose local end is not `serverPort`: each one a
// client port held for a while after the client closed first.
int clientTimeWaits(quint16 serverPort) {
    return timeWaitsOfTable<MIB_TCPTABLE>(GetTcpTable, serverPort) +
           timeWaitsOfTable<MIB_TCP6TABLE>(GetTcp6Table, serverPort);
}
#else
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Connections on this machine in TIME_WAIT whose local end is not `serverPort`: each one a
// client port held for a while after the client closed first.
int clientTimeWaits(quint16 serverPort) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column names
        while (std::getline(in, line)) {
            const QStringList f = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
            if (f.size() < 4 || f[3] != QLatin1String("06")) continue;
            const quint16 local = quint16(f[1].section(':', -1).toUInt(nullptr, 16));
            if (local != serverPort) ++count;
        }
    }
    return count;
}
#endif

}  // namespace

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sequentialExchanges();
    void windowConnects();

private:
    QProcess sim_;
    QTemporaryDir logDir_;
    quint16 port_ = 0;
};

void TestSoak::initTestCase() {
    QVERIFY(logDir_.isValid());
    // The simulator logs a line per request; to a file, so that no pipe fills up.
    const QString log = logDir_.filePath("sim.log");
    sim_.setStandardOutputFile(log);
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    support::setUpSimulator(sim_, LUMENO_SIM_BINARY, support::factorySimulatorArguments());
    sim_.start();
    QVERIFY2(sim_.waitForStarted(10000), qPrintable(sim_.errorString()));

    QElapsedTimer waited;
    waited.start();
    while (port_ == 0 && waited.elapsed() < 10000) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray output = file.readAll();
            // Only a whole first line tells the port.
            if (output.contains('\n')) port_ = support::listeningPort(output);
        }
        if (port_ == 0) QTest::qWait(20);
    }
    QVERIFY2(port_ != 0, "the simulator did not say where it listens");
}

void TestSoak::cleanupTestCase() {
    if (sim_.state() == QProcess::NotRunning) return;
    if (!support::askSimulatorToStop(sim_)) {
        sim_.kill();
        sim_.waitForFinished(5000);
        QSKIP(
            "no Ctrl+C between Windows programs under Wine: the simulator's clean stop goes "
            "unchecked here");
    }
    if (!sim_.waitForFinished(5000)) {
        sim_.kill();
        sim_.waitForFinished(5000);
        QFAIL("the simulator did not stop when asked");
    }
    // A clean stop after the whole soak: in the sanitiser build this is also the simulator's
    // own leak check.
    QCOMPARE(sim_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim_.exitCode(), 0);
}

void TestSoak::sequentialExchanges() {
    const std::string url =
        net::composeStatusUrl("127.0.0.1", std::to_string(port_), LUMENO_TEST_FACTORY_PASSWORD, "");
    net::FetchOptions options;
    options.readIdleTimeout = std::chrono::milliseconds(5000);
    const auto exchange = [&] {
        net::BodyLines lines;
        return net::httpGetText(url, lines, options) &&
               net::joinWithCrLf(lines).find("<DI1>") != std::string::npos;
    };

    const int fdsBefore = support::openHandles();
    // A first few exchanges settle the allocator's pools before memory is measured.
    for (int i = 0; i < 50; ++i) QVERIFY2(exchange(), "warm-up exchange failed");
    const long rssBefore = residentKiB();

    QElapsedTimer elapsed;
    elapsed.start();
    int done = 0;
    for (; done < gExchanges; ++done) {
        if (!exchange()) QFAIL(qPrintable(QString("exchange %1 failed").arg(done + 1)));
        QVERIFY2(elapsed.elapsed() < 600000, "the exchanges take far too long");
    }
    const long rssAfter = residentKiB();
    const int fdsAfter = support::openHandles();
    qInfo(
        "%d exchanges in %lld ms; resident memory %ld KiB before, %ld KiB after; "
        "%d client ports in TIME_WAIT",
        done, static_cast<long long>(elapsed.elapsed()), rssBefore, rssAfter,
        clientTimeWaits(port_));

    QCOMPARE(fdsAfter, fdsBefore);
#ifndef LUMENO_ASAN
    QVERIFY2(rssAfter - rssBefore < 1024,
             qPrintable(QString("resident memory grew by %1 KiB").arg(rssAfter - rssBefore)));
#endif
}

void TestSoak::windowConnects() {
    TForm1 window;
    window.ipTextBox->setText("127.0.0.1");
    window.portTextBox->setText(QString::number(port_));
    // Nothing is pressed before the address box names this machine.
    QCOMPARE(window.ipTextBox->text(), QString("127.0.0.1"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const int fdsBefore = support::openHandles();
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < gConnects; ++i) {
        window.statusLabel->clear();
        QTest::mouseClick(window.connectButton, Qt::LeftButton);
        if (window.statusLabel->text() != QLatin1String(support::kEstablishedText))
            QFAIL(qPrintable(
                QString("Connect %1 showed \"%2\"").arg(i + 1).arg(window.statusLabel->text())));
        QVERIFY2(elapsed.elapsed() < 600000, "the Connects take far too long");
    }
    QCOMPARE(window.connectButton->text(), QString("Refresh"));
    qInfo("%d Connects in %lld ms", gConnects, static_cast<long long>(elapsed.elapsed()));
    QCOMPARE(support::openHandles(), fdsBefore);
}

int main(int argc, char** argv) {
    // Takes --exchanges N and --connects N off the command line; QtTest gets the rest.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--exchanges" || arg == "--connects") && i + 1 < argc) {
            (arg == "--exchanges" ? gExchanges : gConnects) = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    QApplication app(restCount, rest.data());
    TestSoak test;
    return QTest::qExec(&test, restCount, rest.data());
}

#include "tst_soak.moc"
