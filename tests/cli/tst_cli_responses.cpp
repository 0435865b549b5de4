// Every response of the shared table (tests/support/response_cases.h) through the program as
// a whole process: the bytes in, and out the exit code and what it writes.
#include <QtTest>

#include "tests/cli/cli_process.h"
#include "tests/support/response_cases.h"
#include "tests/support/scripted_server.h"

class TestCliResponses : public QObject {
    Q_OBJECT

private slots:
    void responses_data();
    void responses();
};

void TestCliResponses::responses_data() {
    QTest::addColumn<int>("index");
    const auto& table = support::responseCases();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].runsOverLoopback()) QTest::newRow(table[i].name.c_str()) << int(i);
}

// A complete response is a status document (0), a refusal (3) or neither (5); a response that
// breaks the reading rules is unreadable (5); one that stops short on an open connection is no
// answer once the time limit passes (4).
void TestCliResponses::responses() {
    QFETCH(int, index);
    const support::ResponseCase& c = support::responseCases()[std::size_t(index)];
    const QByteArray document = QByteArray::fromStdString(c.document);
    int expected = 4;
    if (c.ok) {
        expected = document.contains("<DI1>") ? 0 : document.contains("<Message>") ? 3 : 5;
    } else if (c.error != support::ResponseError::None) {
        expected = 5;
    }
    // The limit is on the whole exchange: a response that comes gets all the time it needs,
    // one that stops short gets its idle limit.
    const int limitMs = c.ok || expected == 5 ? 30000 : int(c.idleLimit.count());

    support::ScriptedServer server(c.script);
    QVERIFY(server.listening());
    const clitest::Run r = clitest::run(
        clitest::at(server.port()) << "--timeout" << QString::number(limitMs / 1000.0) << "status");
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, expected);
    QVERIFY2(r.elapsedMs < limitMs + support::kExchangeMargin.count() + 5000,
             qPrintable(QString::number(r.elapsedMs) + " ms"));
    if (expected == 0) {
        QCOMPARE(r.out.count('\n'), 24);
        QCOMPARE(r.err, QString());
    } else {
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith("lumeno-opener: ") && r.err.count('\n') == 1, qPrintable(r.err));
    }
}

QTEST_GUILESS_MAIN(TestCliResponses)
#include "tst_cli_responses.moc"
