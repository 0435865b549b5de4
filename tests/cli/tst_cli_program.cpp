// The program as a whole process: against the simulated controller (each command and its
// effect, the check, the metrics), against scripted servers (the request's bytes, the time
// limit), and the password's sources.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <string>
#include <vector>

#include "tests/build_settings.h"
#include "tests/cli/cli_process.h"
#include "tests/support/expected_texts.h"
#include "tests/support/scripted_server.h"
#include "tests/support/sim_process.h"

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

using clitest::at;
using clitest::rowValue;
using clitest::run;

namespace {

const QString kState = QStringLiteral("Main controlled device, state");

// A short status document that the scripted servers answer with.
std::string statusResponse() {
    const std::string body =
        "<current_state><Main><Name>Gate</Name><StateName>Closed</StateName></Main>"
        "<DI1><Name>Closed limit</Name><State>1</State><Alarm>0</Alarm></DI1></current_state>";
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

#ifndef Q_OS_WIN
// A loopback listener whose queue of connections is full: it never accepts, its queue holds
// one connection, and the system drops every further connection request, so that a connect to
// it waits for the system's retries (seconds, then minutes).
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Connections that fill the queue; those beyond it stay pending.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&address), length);
            fillers_.push_back(c);
        }
    }
    ~FullListener() {
        for (const int c : fillers_) ::close(c);
        ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    std::uint16_t port() const { return port_; }

    // True when a further connect is still waiting after `ms`: the queue is full.
    bool refusesNewConnections(int ms) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const bool pending =
            ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno == EINPROGRESS;
        pollfd p{c, POLLOUT, 0};
        const bool waited = pending && ::poll(&p, 1, ms) == 0;
        ::close(c);
        return waited;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};
#endif

}  // namespace

class TestCliProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statusShowsEveryValue();
    void commandsTakeEffect();
    void checkAndMetrics();
    void refusedPassword();
    void requestIsTheWindows_data();
    void requestIsTheWindows();
    void passwordFromAFile();
    void passwordNeverFromAnOption();
    void noAnswer();
    void timeLimitCoversTheWholeExchange_data();
    void timeLimitCoversTheWholeExchange();
    void timeLimitCoversTheConnect();
    void usageAndVersion();

private:
    QProcess sim_;
    std::uint16_t port_ = 0;
};

void TestCliProgram::initTestCase() {
    // A stroke long enough that a movement is still under way when the next command comes,
    // short enough to wait for once.
    support::setUpSimulator(sim_, QStringLiteral(LUMENO_SIM_PROGRAM),
                            support::factorySimulatorArguments() +
                                QStringList{QStringLiteral("--travel"), QStringLiteral("6")});
    sim_.start();
    QVERIFY(sim_.waitForStarted(30000));
    QVERIFY(QTest::qWaitFor([this] { return sim_.canReadLine(); }, 30000));
    port_ = support::listeningPort(sim_.readLine());
    QVERIFY(port_ != 0);
}

void TestCliProgram::cleanupTestCase() {
    sim_.kill();
    sim_.waitForFinished(10000);
}

void TestCliProgram::statusShowsEveryValue() {
    const clitest::Run r = run(at(port_) << "status");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 24);
    QCOMPARE(lines.first(), QStringLiteral("Main controlled device, name: Gate"));
    QCOMPARE(rowValue(r.out, "Digital input 2, name"), QStringLiteral("Open limit"));
    QCOMPARE(rowValue(r.out, "Relay 2, name"), QStringLiteral("Door lock"));
    for (const QString row : {"Digital input 1, state", "Digital input 3, state"})
        QVERIFY(QStringList({"ON", "OFF"}).contains(rowValue(r.out, row)));
}

// Each command's effect shows in the status it prints and in the next plain status.
void TestCliProgram::commandsTakeEffect() {
    const auto step = [this](const QStringList& command, const QString& row, const QString& value) {
        const clitest::Run r = run(at(port_) + command);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(rowValue(r.out, row), value);
        QCOMPARE(rowValue(run(at(port_) << "status").out, row), value);
    };
    step({"open"}, kState, "Opening");
    // The whole stroke, so that closing has the whole way to go.
    QVERIFY(QTest::qWaitFor(
        [this] { return rowValue(run(at(port_) << "status").out, kState) == "Open"; }, 60000));
    // Open since its last opened time, which the controller writes in its local time (to the
    // second): within a second or two it has been open for more than 0 s, far less than 3600.
    const QStringList openCheck{"check", "--warn-alarms", "none", "--warn-open",
                                "0",     "--crit-open",   "3600"};
    clitest::Run open;
    QVERIFY(QTest::qWaitFor(
        [&] {
            open = run(at(port_) + openCheck);
            return open.exitCode != 0;
        },
        10000));
    QCOMPARE(open.exitCode, 1);
    QVERIFY2(open.out.contains(", open for ") && open.out.contains(" s (warning 0) | ") &&
                 open.out.contains(" open_for="),
             qPrintable(open.out));
    step({"close"}, kState, "Closing");
    step({"stop"}, kState, "Stopped");
    step({"relay", "1", "on"}, "Relay 1, state", "on");
    step({"relay", "2", "on"}, "Relay 2, state", "on");
    step({"relay", "1", "off"}, "Relay 1, state", "off");
    const clitest::Run json = run(at(port_) << "relay"
                                            << "2"
                                            << "off"
                                            << "--json");
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(o["main"]["state"].toString(), QStringLiteral("Stopped"));
    QCOMPARE(o["relays"][1]["on"].toBool(), false);
    QCOMPARE(o["relays"][1]["name"].toString(), QStringLiteral("Door lock"));
    QCOMPARE(o["inputs"].toArray().size(), 3);
}

void TestCliProgram::checkAndMetrics() {
    // The simulator's alarms come and go with its inputs: none is watched here.
    const clitest::Run ok = run(at(port_) << "check"
                                          << "--warn-alarms"
                                          << "none");
    QCOMPARE(ok.exitCode, 0);
    QVERIFY2(ok.out.startsWith("LUMENO OPENER OK - Gate "), qPrintable(ok.out));
    QCOMPARE(ok.out.count('\n'), 1);
    QVERIFY(ok.out.contains(" | temperature="));

    // The opener stands stopped, neither closed limit nor open limit on: input 1 off is critical.
    const clitest::Run critical = run(at(port_) << "check"
                                                << "--warn-alarms"
                                                << "none"
                                                << "--crit-input"
                                                << "1=off");
    QCOMPARE(critical.exitCode, 2);
    QVERIFY2(critical.out.startsWith("LUMENO OPENER CRITICAL - Gate Stopped, Closed limit OFF"),
             qPrintable(critical.out));
    const clitest::Run warning = run(at(port_) << "check"
                                               << "--warn-alarms"
                                               << "none"
                                               << "--warn-temperature"
                                               << "@-100:100");
    QCOMPARE(warning.exitCode, 1);
    QVERIFY(warning.out.startsWith("LUMENO OPENER WARNING - "));

    const clitest::Run metrics = run(at(port_) << "metrics");
    QCOMPARE(metrics.exitCode, 0);
    QVERIFY(metrics.out.contains("\nlumeno_opener_up 1\n"));
    QVERIFY(
        metrics.out.contains("\nlumeno_opener_state_info{name=\"Gate\",state=\"Stopped\"} 1\n"));
}

void TestCliProgram::refusedPassword() {
    const QStringList wrong{"LUMENO_PASSWORD=not-the-password"};
    const clitest::Run status = run(at(port_) << "status", wrong);
    QCOMPARE(status.exitCode, 3);
    QCOMPARE(status.out, QString());
    QCOMPARE(status.err, QStringLiteral("lumeno-opener: the controller refused the password\n"));
    const clitest::Run check = run(at(port_) << "check", wrong);
    QCOMPARE(check.exitCode, 3);
    QCOMPARE(check.out,
             QStringLiteral("LUMENO OPENER UNKNOWN - the controller refused the password\n"));
    const clitest::Run metrics = run(at(port_) << "metrics", wrong);
    QCOMPARE(metrics.exitCode, 3);
    QVERIFY(metrics.out.endsWith("\nlumeno_opener_up 0\n"));
}

// The bytes the window sends for the same boxes and command (tests/e2e checks the window's).
void TestCliProgram::requestIsTheWindows_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("query");
    // The window sends every byte of a password but A-Z a-z 0-9 - . _ ~ as %XX.
    const QString factory =
        QString::fromLatin1(QByteArray(LUMENO_TEST_FACTORY_PASSWORD).toPercentEncoding());
    QTest::newRow("status") << QStringList{"status"} << QString() << "pw=" + factory + "&";
    QTest::newRow("check") << QStringList{"check"} << QString() << "pw=" + factory + "&";
    QTest::newRow("metrics") << QStringList{"metrics"} << QString() << "pw=" + factory + "&";
    QTest::newRow("open") << QStringList{"open"} << "pw"
                          << "pw=pw&MS=1";
    QTest::newRow("stop") << QStringList{"stop"} << "pw"
                          << "pw=pw&MS=2";
    QTest::newRow("close") << QStringList{"close"} << "pw"
                           << "pw=pw&MS=0";
    QTest::newRow("relay 1 on") << QStringList{"relay", "1", "on"} << "pw"
                                << "pw=pw&R1=1";
    QTest::newRow("relay 2 off") << QStringList{"relay", "2", "off"} << "pw"
                                 << "pw=pw&R2=0";
    QTest::newRow("a password that could add a command") << QStringList{"status"} << "a&MS=1 b%"
                                                         << "pw=a%26MS%3D1%20b%25&";
}

void TestCliProgram::requestIsTheWindows() {
    QFETCH(QStringList, command);
    QFETCH(QString, password);
    QFETCH(QString, query);
    support::ScriptedServer server({support::send(statusResponse())});
    QVERIFY(server.listening());
    QStringList env;
    if (!password.isNull()) env << "LUMENO_PASSWORD=" + password;
    const clitest::Run r = run(at(server.port()) + command, env);
    QVERIFY2(r.exitCode == 0 || command.first() == "check", qPrintable(r.err));
    QCOMPARE(server.requests().size(), std::size_t(1));
    const std::string expected = "GET /current_state.xml?" + query.toStdString() +
                                 " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                 "\r\n" + support::kRequestTail;
    QCOMPARE(server.requests().front(), expected);
}

void TestCliProgram::passwordFromAFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("password");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(LUMENO_TEST_FACTORY_PASSWORD) + "\r\nsecond line\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    // The file's first line, over the environment's password.
    const QStringList wrongInEnvironment{"LUMENO_PASSWORD=wrong"};
    const clitest::Run r =
        run(at(port_) << "--password-file" << path << "status", wrongInEnvironment);
    QCOMPARE(r.exitCode, 0);
#ifndef Q_OS_WIN
    QCOMPARE(r.err, QString());
    // Readable by others: a warning, and the exchange goes on.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const clitest::Run open = run(at(port_) << "--password-file" << path << "status");
    QCOMPARE(open.exitCode, 0);
    QVERIFY2(open.err.startsWith("lumeno-opener: warning: the password file ") &&
                 open.err.count('\n') == 1,
             qPrintable(open.err));
#endif
    const QString missingPath = path + "-missing";
    const clitest::Run missing = run(at(port_) << "--password-file" << missingPath << "status");
    QCOMPARE(missing.exitCode, 2);
    QCOMPARE(missing.err.count('\n'), 1);
}

// An option that would carry the password is refused before anything is sent, so that no
// password can stand in the process list.
void TestCliProgram::passwordNeverFromAnOption() {
    support::ScriptedServer server({support::send(statusResponse())});
    QVERIFY(server.listening());
    for (const QStringList& args :
         {QStringList{"--password", "pelix", "status"}, QStringList{"status", "--password=pelix"},
          QStringList{"check", "--password", "pelix"}}) {
        const clitest::Run r = run(at(server.port()) + args);
        const bool check = args.contains("check");
        QCOMPARE(r.exitCode, check ? 3 : 2);
        QVERIFY((check ? r.out : r.err).contains("--password-file"));
    }
    QCOMPARE(server.connections(), std::size_t(0));
}

void TestCliProgram::noAnswer() {
    const QStringList closed = at(support::closedLoopbackPort());
    const clitest::Run status = run(QStringList(closed) << "status");
    QCOMPARE(status.exitCode, 4);
    QCOMPARE(status.err, QStringLiteral("lumeno-opener: no connection to the controller\n"));
    const clitest::Run check = run(QStringList(closed) << "check");
    QCOMPARE(check.exitCode, 2);
    QCOMPARE(check.out,
             QStringLiteral("LUMENO OPENER CRITICAL - no connection to the controller\n"));
    const clitest::Run metrics = run(QStringList(closed) << "metrics");
    QCOMPARE(metrics.exitCode, 4);
    QVERIFY(metrics.out.endsWith("\nlumeno_opener_up 0\n"));
}

// A server that accepts and never answers, and one that answers a byte at a time and so never
// lets a wait run out: both end at the time limit, as no answer.
void TestCliProgram::timeLimitCoversTheWholeExchange_data() {
    QTest::addColumn<support::Script>("script");
    QTest::newRow("accepts, never answers") << support::Script{support::staySilent()};
    support::Script trickle;
    for (int i = 0; i < 100; ++i) {
        trickle.push_back(support::send(i == 0 ? "HTTP/1.0 200 OK\r\nX: " : "x"));
        trickle.push_back(support::pause(std::chrono::milliseconds(100)));
    }
    QTest::newRow("a byte every 100 ms") << trickle;
}

void TestCliProgram::timeLimitCoversTheWholeExchange() {
    QFETCH(support::Script, script);
    support::ScriptedServer server(script);
    QVERIFY(server.listening());
    const clitest::Run status = run(at(server.port()) << "--timeout"
                                                      << "1.5"
                                                      << "status");
    QCOMPARE(status.exitCode, 4);
    QCOMPARE(status.err,
             QStringLiteral("lumeno-opener: no answer within the time limit of 1500 ms\n"));
    QVERIFY2(status.elapsedMs >= 1500, qPrintable(QString::number(status.elapsedMs)));
    // Margin for a loaded machine's process start and end.
    QVERIFY2(status.elapsedMs < 1500 + 8000, qPrintable(QString::number(status.elapsedMs)));

    const clitest::Run check = run(at(server.port()) << "--timeout"
                                                     << "1.5"
                                                     << "check");
    QCOMPARE(check.exitCode, 2);
    QVERIFY2(check.out.startsWith("LUMENO OPENER CRITICAL - no answer within the time limit"),
             qPrintable(check.out));
}

// The connect has no limit of its own; the program's limit ends it.
void TestCliProgram::timeLimitCoversTheConnect() {
#ifndef Q_OS_WIN
    const FullListener full;
    QVERIFY(full.port() != 0);
    QVERIFY(full.refusesNewConnections(300));
    const clitest::Run r = run(at(full.port()) << "--timeout"
                                               << "1.5"
                                               << "check");
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(
        r.out.startsWith("LUMENO OPENER CRITICAL - no answer within the time limit of 1500 ms"),
        qPrintable(r.out));
    QVERIFY2(r.elapsedMs >= 1500 && r.elapsedMs < 1500 + 8000,
             qPrintable(QString::number(r.elapsedMs)));
#endif
}

void TestCliProgram::usageAndVersion() {
    const clitest::Run help = run({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: lumeno-opener "));
    const clitest::Run version = run({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("lumeno-opener " LUMENO_PROJECT_VERSION "\n"));
    const clitest::Run bad = run({"sttaus"});
    QCOMPARE(bad.exitCode, 2);
    QCOMPARE(bad.out, QString());
    QCOMPARE(bad.err.count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestCliProgram)
#include "tst_cli_program.moc"
