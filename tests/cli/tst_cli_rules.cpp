// The command-line program's own rules, without a network: its arguments, the range syntax of
// the check's thresholds, the check's verdicts, and the status written as text, JSON and
// metrics, hostile values included.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>
#include <string>
#include <vector>

#include "cli/check_rules.h"
#include "cli/controller_status.h"
#include "cli/invocation.h"
#include "cli/status_output.h"
#include "cli/threshold_range.h"

namespace {

// A status document as the controller writes it, with the values a test sets.
struct Values {
    // The defaults agree with one another: the state is Closed, the closed-limit input reads 1 and
    // the alarms are all 0. A test therefore sets just the fields it is about, and an untouched
    // Values gives the Ok verdict of the "quiet controller" row.
    std::string state = "Closed";
    std::string lastOpened = "-";
    std::string di[3] = {"1", "0", "0"};
    std::string alarm[5] = {"0", "0", "0", "0", "0"};  // DI1, DI2, DI3, AI, TI
    // Readings are strings, not numbers, so that a test can also send text such as "n/a", "1e3" or
    // "-4.5 C".
    std::string ai = "49.8";
    std::string ti = "21.5";
    std::string name = "Gate";
};

// Values are pasted in as they are, without XML escaping, so control bytes and broken UTF-8 reach
// the reader unchanged. A value holding "<" or "&" would change the markup itself.
std::string document(const Values& v) {
    std::string d = "<?xml version=\"1.0\"?>\r\n<current_state>\r\n<Main>\r\n<Name>" + v.name +
                    "</Name>\r\n<StateName>" + v.state +
                    "</StateName>\r\n<OpeningTime>5.0 s</OpeningTime>\r\n<LastOpened>" +
                    v.lastOpened + "</LastOpened>\r\n<LastClosed>-</LastClosed>\r\n</Main>\r\n";
    // The verdict rows look for these names in the check's line, as in "Closed limit ON, Push
    // button ON", so a change here has to be made there too.
    const char* names[3] = {"Closed limit", "Open limit", "Push button"};
    // Arrays count from 0 and element names from 1: alarm[2] belongs to DI3. Slots 3 and 4 of
    // alarm are left for AI and TI below.
    for (int i = 0; i < 3; ++i) {
        const std::string id = "DI" + std::to_string(i + 1);
        d += "<" + id + ">\r\n<Name>" + names[i] + "</Name>\r\n<State>" + v.di[i] +
             "</State>\r\n<Alarm>" + v.alarm[i] + "</Alarm>\r\n</" + id + ">\r\n";
    }
    d += "<AI>\r\n<Name>Tank level</Name>\r\n<Scaled_Value>" + v.ai + "</Scaled_Value>\r\n<Alarm>" +
         v.alarm[3] + "</Alarm>\r\n</AI>\r\n";
    d += "<TI>\r\n<Name>Temperature</Name>\r\n<Value>" + v.ti + "</Value>\r\n<Alarm>" + v.alarm[4] +
         "</Alarm>\r\n</TI>\r\n";
    // The relays are fixed, one on and one off, and the text and JSON tests rely on that order.
    d += "<Relay1>\r\n<Name>Yard light</Name>\r\n<State>1</State>\r\n</Relay1>\r\n";
    d += "<Relay2>\r\n<Name>Door lock</Name>\r\n<State>0</State>\r\n</Relay2>\r\n";
    return d + "</current_state>\r\n";
}

// The second argument of parseArguments is the host an invocation gets when the command line names
// none; arguments() checks for it.
cli::ParsedArguments parse(const QStringList& args) {
    std::vector<std::string> owned;
    for (const QString& a : args) owned.push_back(a.toStdString());
    // The views point into the strings of owned, so they are taken once it is full: a later
    // push_back could move the strings and leave the views dangling. Both vectors end with this
    // function, while the result is used after it.
    std::vector<std::string_view> views(owned.begin(), owned.end());
    return cli::parseArguments(views, "192.0.2.1");
}

// Puts "check" in front, because the threshold options are refused with other commands.
cli::CheckRules rulesFrom(const QStringList& options) {
    const cli::ParsedArguments p = parse(QStringList{"check"} + options);
    // QVERIFY cannot be used here, since it returns without a value. qFatal ends the whole test
    // program, so a mistyped option in a test shows at once and is not taken for a wrong verdict.
    if (!p.invocation) qFatal("refused: %s", p.error.c_str());
    return p.invocation->rules;
}

}  // namespace

// Checks the parsing and output code by two routes. Command lines go through parse() to an
// invocation or a refusal; values go through document() and ControllerStatus::read to a verdict,
// text, JSON or metrics. Qt Test finds the tests as private slots, runs a slot named X_data first
// to fill the table and then runs X once for each row, so the two names must stay paired. The
// tests share no state, so their order does not matter.
class TestCliRules : public QObject {
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void passwordIsNeverAnOption_data();
    void passwordIsNeverAnOption();
    void ranges_data();
    void ranges();
    void verdicts_data();
    void verdicts();
    void checkLineKeepsItsShape();
    void textIsTheWindowsWords();
    void hostileValuesStayInTheirPlace();
    void metricsWithoutStatus();
};

// What each command line becomes: the request's command parameter, or the refusal.
void TestCliRules::arguments_data() {
    // QFETCH looks columns up by name and type, so both must match those in arguments(), and each
    // row must give its values in this order.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("parameter");  // "!" for a refusal
    QTest::addColumn<bool>("checkMode");

    QTest::newRow("status") << QStringList{"status"} << "" << false;
    QTest::newRow("options after the command")
        << QStringList{"status", "--port", "8080"} << "" << false;
    QTest::newRow("open") << QStringList{"open"} << "MS=1" << false;
    QTest::newRow("stop") << QStringList{"--host=127.0.0.1", "stop"} << "MS=2" << false;
    QTest::newRow("close") << QStringList{"close", "--json"} << "MS=0" << false;
    QTest::newRow("relay 1 on") << QStringList{"relay", "1", "on"} << "R1=1" << false;
    QTest::newRow("relay 2 off") << QStringList{"relay", "2", "off"} << "R2=0" << false;
    // A check sends no command, so its parameter is empty like that of "status"; checkMode tells
    // the two apart.
    QTest::newRow("check") << QStringList{"check", "--warn-temperature", "~:30"} << "" << true;

    QTest::newRow("no command") << QStringList{} << "!" << false;
    QTest::newRow("unknown command") << QStringList{"opne"} << "!" << false;
    QTest::newRow("relay 3") << QStringList{"relay", "3", "on"} << "!" << false;
    QTest::newRow("relay without state") << QStringList{"relay", "1"} << "!" << false;
    QTest::newRow("two commands") << QStringList{"open", "close"} << "!" << false;
    QTest::newRow("port 0") << QStringList{"--port", "0", "status"} << "!" << false;
    QTest::newRow("port a name") << QStringList{"--port", "http", "status"} << "!" << false;
    // One above 65535, the highest number a 16-bit port can hold.
    QTest::newRow("port over 65535") << QStringList{"--port", "65536", "status"} << "!" << false;
    QTest::newRow("host with a blank")
        << QStringList{"--host", "127.0.0.1 x", "status"} << "!" << false;
    // The line end is inside a single argument. As arguments() also wants a refusal without '\n',
    // this row shows that the message does not pass the line end on.
    QTest::newRow("host with a line end")
        << QStringList{"--host", "127.0.0.1\r\nX: 1", "open"} << "!" << false;
    QTest::newRow("unclosed bracket") << QStringList{"--host", "[::1", "status"} << "!" << false;
    QTest::newRow("option without value") << QStringList{"status", "--host"} << "!" << false;
    QTest::newRow("timeout 0") << QStringList{"--timeout", "0", "status"} << "!" << false;
    QTest::newRow("timeout not a number")
        << QStringList{"--timeout", "1x", "status"} << "!" << false;
    QTest::newRow("threshold without check")
        << QStringList{"status", "--warn-open", "5"} << "!" << false;
    // From here on the refused command is a check, and checkMode has to be true even though there
    // is no invocation.
    QTest::newRow("json with check") << QStringList{"check", "--json"} << "!" << true;
    QTest::newRow("bad range in check")
        << QStringList{"check", "--crit-analog", "20:10"} << "!" << true;
    QTest::newRow("bad alarm list") << QStringList{"check", "--warn-alarms", "di4"} << "!" << true;
    QTest::newRow("bad input rule") << QStringList{"check", "--warn-input", "4=on"} << "!" << true;
}

void TestCliRules::arguments() {
    QFETCH(QStringList, args);
    QFETCH(QString, parameter);
    QFETCH(bool, checkMode);
    const cli::ParsedArguments p = parse(args);
    QCOMPARE(p.checkMode, checkMode);
    // "!" cannot be mistaken for a real parameter: those expected in the table are empty or of the
    // form "MS=1".
    if (parameter == "!") {
        QVERIFY(!p.invocation);
        QVERIFY(!p.error.empty());
        QVERIFY(p.error.find('\n') == std::string::npos);
        return;
    }
    QVERIFY2(p.invocation, p.error.c_str());
    QCOMPARE(QString::fromStdString(p.invocation->parameter()), parameter);
    // Of the accepted rows, just "stop" names a host, in the "--host=" form; the others must get
    // the default given in parse(). The refused rows with a host have returned above.
    QCOMPARE(p.invocation->host,
             std::string(args.contains("--host=127.0.0.1") ? "127.0.0.1" : "192.0.2.1"));
}

// Each row must use the word "secret" as its password, because the test searches the refusal for
// that word.
void TestCliRules::passwordIsNeverAnOption_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--password VALUE") << QStringList{"--password", "secret", "status"};
    QTest::newRow("--password=VALUE") << QStringList{"status", "--password=secret"};
    QTest::newRow("--passwd") << QStringList{"--passwd", "secret", "status"};
    QTest::newRow("in check") << QStringList{"check", "--password", "secret"};
}

// Refused, and the refusal says where the password comes from instead; it never repeats it.
void TestCliRules::passwordIsNeverAnOption() {
    QFETCH(QStringList, args);
    const cli::ParsedArguments p = parse(args);
    QVERIFY(!p.invocation);
    QVERIFY(p.error.find("--password-file") != std::string::npos);
    QVERIFY(p.error.find("secret") == std::string::npos);
}

void TestCliRules::ranges_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("alerting");  // values that alert, of -5 0 10 15 20 25
    const QString bad = "!";
    // A lone number means 0 to 10 with both ends allowed, so -5 alerts while 0 and 10 do not.
    QTest::newRow("10") << "10"
                        << "-5 15 20 25";
    // With nothing after the colon there is no upper end; "~" in the next row does the same for
    // the lower end.
    QTest::newRow("10:") << "10:"
                         << "-5 0";
    QTest::newRow("~:10") << "~:10"
                          << "15 20 25";
    QTest::newRow("10:20") << "10:20"
                           << "-5 0 25";
    // "@" turns the range round: values inside alert, and the ends 10 and 20 count as inside.
    QTest::newRow("@10:20") << "@10:20"
                            << "10 15 20";
    QTest::newRow("-5:0 negative start") << "-5:0"
                                         << "10 15 20 25";
    QTest::newRow("decimal ends") << "0.5:19.5"
                                  << "-5 0 20 25";
    QTest::newRow("empty") << "" << bad;
    QTest::newRow("@ alone") << "@" << bad;
    QTest::newRow(": alone") << ":" << bad;
    QTest::newRow("start above end") << "20:10" << bad;
    QTest::newRow("not a number") << "ten" << bad;
    QTest::newRow("trailing text") << "10x" << bad;
    // Common number parsers accept "inf", so it needs a refusal of its own.
    QTest::newRow("infinity") << "inf" << bad;
}

void TestCliRules::ranges() {
    QFETCH(QString, range);
    QFETCH(QString, alerting);
    const std::optional<cli::ThresholdRange> r = cli::parseRange(range.toStdString());
    if (alerting == "!") {
        QVERIFY(!r);
        return;
    }
    QVERIFY(r);
    QStringList alerts;
    // The values fall below, on, between and above the ends used in the table. They are tried in
    // rising order, so a row must list its alerting values in that order to match the joined text.
    for (const double v : {-5.0, 0.0, 10.0, 15.0, 20.0, 25.0})
        if (r->alerts(v)) alerts << QString::number(v);
    QCOMPARE(alerts.join(' '), alerting);
}

// The state each status gets under each set of options.
void TestCliRules::verdicts_data() {
    QTest::addColumn<int>("values");  // index into the cases below
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<double>("openSeconds");  // < 0: not open
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("says");

    using S = cli::CheckState;
    QTest::newRow("quiet controller") << 0 << QStringList{} << -1.0 << int(S::Ok) << "Gate Closed";
    QTest::newRow("an enabled alarm warns by default")
        << 1 << QStringList{} << -1.0 << int(S::Warning) << "Push button alarm ENABLED";
    QTest::newRow("an alarm chosen as critical")
        << 1 << QStringList{"--crit-alarms", "di3"} << -1.0 << int(S::Critical) << "Push button";
    // Naming a list replaces the default choice of alarms: DI3's alarm is still on in case 1 but
    // no longer counts.
    QTest::newRow("an alarm left out")
        << 1 << QStringList{"--warn-alarms", "ai,ti"} << -1.0 << int(S::Ok) << "Gate Closed";
    QTest::newRow("an input's state")
        << 0 << QStringList{"--warn-input", "1=on"} << -1.0 << int(S::Warning) << "Closed limit ON";
    // The worse state wins, yet the line names both matches, the warning one included.
    QTest::newRow("critical beats warning")
        << 1 << QStringList{"--warn-input", "1=on", "--crit-input", "3=on"} << -1.0
        << int(S::Critical) << "Closed limit ON, Push button ON";
    QTest::newRow("an input rule that does not match")
        << 0 << QStringList{"--crit-input", "2=on", "--warn-input", "1=off"} << -1.0 << int(S::Ok)
        << "Gate Closed";
    // 21.5 is above both limits, 20 and 21; the line must quote the critical range.
    QTest::newRow("temperature over a critical range")
        << 0 << QStringList{"--warn-temperature", "~:20", "--crit-temperature", "~:21"} << -1.0
        << int(S::Critical) << "Temperature 21.5 (critical ~:21)";
    QTest::newRow("analog inside a warning range") << 0 << QStringList{"--warn-analog", "@40:60"}
                                                   << -1.0 << int(S::Warning) << "Tank level 49.8";
    QTest::newRow("open past the warning")
        << 2 << QStringList{"--warn-open", "60", "--crit-open", "600"} << 61.0 << int(S::Warning)
        << "open for 61 s (warning 60)";
    QTest::newRow("open past the critical")
        << 2 << QStringList{"--warn-open", "60", "--crit-open", "600"} << 601.0 << int(S::Critical)
        << "open for 601 s";
    // The gate is open and watched, but its open time is missing, so the answer is Unknown and not
    // Ok.
    QTest::newRow("open, time unreadable")
        << 2 << QStringList{"--warn-open", "60"} << -1.0 << int(S::Unknown) << "cannot be read";
    QTest::newRow("open, not watched") << 2 << QStringList{} << 6000.0 << int(S::Ok) << "Gate Open";
    QTest::newRow("a threshold on a value that is no number")
        << 3 << QStringList{"--warn-temperature", "30"} << -1.0 << int(S::Unknown)
        << "Temperature reads no number";
    // The unreadable temperature alone would give Unknown, as in the row above; the enabled alarm
    // raises it to Warning.
    QTest::newRow("a threshold and an alarm: the alarm's state wins")
        << 4 << QStringList{"--warn-temperature", "30"} << -1.0 << int(S::Warning)
        << "alarm ENABLED";
}

void TestCliRules::verdicts() {
    QFETCH(int, values);
    QFETCH(QStringList, options);
    QFETCH(double, openSeconds);
    QFETCH(int, state);
    QFETCH(QString, says);

    // The "values" column indexes this list, so a new case needs a larger size here. Case 0 keeps
    // the defaults, and case 2 moves both limit inputs along with the state so that the document
    // stays consistent.
    std::vector<Values> cases(5);
    cases[1].alarm[2] = "1";
    cases[1].di[2] = "1";
    cases[2].state = "Open";
    cases[2].di[0] = "0";
    cases[2].di[1] = "1";
    cases[3].ti = "n/a";
    cases[4].ti = "n/a";
    cases[4].alarm[4] = "1";
    const cli::ControllerStatus status =
        cli::ControllerStatus::read(document(cases[std::size_t(values)]));
    // A negative openSeconds stands for "not known" and is passed as an empty optional, not as a
    // number.
    const cli::CheckVerdict v =
        cli::judge(status, rulesFrom(options),
                   openSeconds < 0 ? std::nullopt : std::optional<double>(openSeconds));
    QCOMPARE(int(v.state), state);
    QVERIFY2(QString::fromStdString(v.line).contains(says), v.line.c_str());
}

// One line: "LUMENO OPENER <STATE> - <text> | <performance data>", the data as the plugins'
// guidelines write it, and no byte of a value can add a line or a second "|".
void TestCliRules::checkLineKeepsItsShape() {
    Values hostile;
    // The name tries both ways out of its place: a "|" to start the performance data early and a
    // line end followed by a second Ok line. Each of the two bytes must come out as one "?".
    hostile.name = "Gate|x=1\nLUMENO OPENER OK";
    const cli::CheckVerdict v = cli::judge(cli::ControllerStatus::read(document(hostile)),
                                           rulesFrom({"--warn-temperature", "10:30"}), 12.0);
    const QString line = QString::fromStdString(v.line);
    QVERIFY(!line.contains('\n'));
    QCOMPARE(line.count('|'), 1);
    QVERIFY2(line.startsWith("LUMENO OPENER OK - Gate?x=1?LUMENO OPENER OK Closed | "),
             v.line.c_str());
    const QString data = line.section(" | ", 1);
    // Items without thresholds keep both semicolons. The 12 s passed to judge() appear as open_for
    // although the state is Closed.
    QCOMPARE(data, QStringLiteral("temperature=21.5;10:30; analog=49.8;; opening_time=5s;; "
                                  "open_for=12s;; di1=1;; di2=0;; di3=0;;"));
    // Ranges may hold no blank or semicolon, which is what lets the data be split at blanks below.
    static const QRegularExpression item(
        QStringLiteral("^[a-z_0-9]+=-?[0-9.]+(s|%)?;[^; ]*;[^; ]*$"));
    for (const QString& d : data.split(' ')) QVERIFY2(item.match(d).hasMatch(), qPrintable(d));

    const cli::CheckVerdict none = cli::verdictWithout(cli::CheckState::Critical, "no answer");
    QCOMPARE(QString::fromStdString(none.line),
             QStringLiteral("LUMENO OPENER CRITICAL - no answer"));
}

// Each row is named as the window names it: its row and column, or the relay box's name with
// ", state"; the values in the window's words.
void TestCliRules::textIsTheWindowsWords() {
    QFile layout(QStringLiteral(LUMENO_UI_LAYOUT));
    QVERIFY(layout.open(QIODevice::ReadOnly));
    const QString ui = QString::fromUtf8(layout.readAll());

    Values v;
    v.alarm[3] = "1";
    const QStringList lines =
        QString::fromStdString(cli::statusText(cli::ControllerStatus::read(document(v))))
            .split('\n', Qt::SkipEmptyParts);
    // Also guards the fixed indexes below: a failed comparison leaves the test before lines[23] is
    // read.
    QCOMPARE(lines.size(), 24);
    for (const QString& line : lines) {
        QString row = line.section(": ", 0, 0);
        // 7 is the length of ", state"; what is left, "Relay 1", is the text looked up in the
        // layout.
        if (row.startsWith("Relay") && row.endsWith(", state")) row.chop(7);
        QVERIFY2(ui.contains("<string>" + row + "</string>"), qPrintable(row));
    }
    QCOMPARE(lines[1], QStringLiteral("Main controlled device, state: Closed"));
    // A digital input takes three lines, so input 2's state comes three after input 1's. Inputs
    // read ON or OFF, relays on or off.
    QCOMPARE(lines[6], QStringLiteral("Digital input 1, state: ON"));
    QCOMPARE(lines[9], QStringLiteral("Digital input 2, state: OFF"));
    QCOMPARE(lines[16], QStringLiteral("Analog input, alarm: ENABLED"));
    QCOMPARE(lines[19], QStringLiteral("Temperature input, alarm: DISABLED"));
    QCOMPARE(lines[21], QStringLiteral("Relay 1, state: on"));
    QCOMPARE(lines[23], QStringLiteral("Relay 2, state: off"));
}

// Quotes, backslashes, line ends, bytes that are no UTF-8 and a value of megabytes: the text
// keeps one value a line, the JSON parses with every field, the metrics keep their syntax, and
// none is longer than the window's shown part allows.
void TestCliRules::hostileValuesStayInTheirPlace() {
    Values v;
    // 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte that "(" is not. "\\t" is a
    // backslash and a letter, not a tab.
    v.name = "G\"a\\t\re\n\x01\xFF\xC3(" + std::string(3 * 1024 * 1024, 'x');
    v.ai = "1e3";
    v.ti = "-4.5 C";
    const cli::ControllerStatus s = cli::ControllerStatus::read(document(v));

    const std::string text = cli::statusText(s);
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 24);
    QVERIFY(text.size() < 4096);

    QJsonParseError error{};
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(cli::statusJson(s)), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject o = json.object();
    // JSON keeps the control characters by escaping them, and each of the two broken bytes becomes
    // one U+FFFD. Just the start is compared, as a long run of "x" follows.
    QVERIFY(
        o["main"]["name"].toString().startsWith(QStringLiteral("G\"a\\t\re\n\x01\uFFFD\uFFFD(")));
    QCOMPARE(o["main"]["state"].toString(), QStringLiteral("Closed"));
    QCOMPARE(o["inputs"].toArray().size(), 3);
    QCOMPARE(o["inputs"][0]["on"].toBool(), true);
    QCOMPARE(o["inputs"][2]["alarm"].toString(), QStringLiteral("DISABLED"));
    QCOMPARE(o["analog"]["number"].toDouble(), 1000.0);
    QCOMPARE(o["temperature"]["value"].toString(), QStringLiteral("-4.5 C"));
    QCOMPARE(o["temperature"]["number"].toDouble(), -4.5);
    QCOMPARE(o["relays"][0]["state"].toString(), QStringLiteral("on"));
    QCOMPARE(o["relays"][1]["on"].toBool(), false);

    const QString metrics = QString::fromStdString(cli::statusMetrics(&s));
    // Labels follow other rules than JSON: the quote and the backslash gain a backslash, the line
    // end becomes the two characters \n, and the carriage return and 0x01 become "?".
    QVERIFY(metrics.contains(QStringLiteral("lumeno_opener_state_info{name=\"G\\\"a\\\\t?e\\n?")));
    QVERIFY(metrics.contains(
        QStringLiteral("\nlumeno_opener_temperature{name=\"Temperature\"} -4.5\n")));
    QVERIFY(metrics.size() < 16 * 1024);
    // A line must be a HELP or TYPE comment, or a sample with optional labels and a number. Inside
    // a label a quote or backslash passes only when escaped.
    static const QRegularExpression sample(QStringLiteral(
        R"(^(# (HELP|TYPE) lumeno_opener_\w+ .+|lumeno_opener_\w+(\{(\w+="([^"\\]|\\.)*",?)+\})? -?[0-9.e+]+)$)"));
    for (const QString& line : metrics.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(sample.match(line).hasMatch(), qPrintable(line.left(200)));
}

// A null status stands for no answer. The whole output is compared, so no stale or zero reading
// may appear beside the 0 of lumeno_opener_up.
void TestCliRules::metricsWithoutStatus() {
    QCOMPARE(QString::fromStdString(cli::statusMetrics(nullptr)),
             QStringLiteral("# HELP lumeno_opener_up 1 when the controller answered with a status "
                            "document, 0 when it did not.\n# TYPE lumeno_opener_up gauge\n"
                            "lumeno_opener_up 0\n"));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestCliRules)
#include "tst_cli_rules.moc"
