// The whole Connect path in the operator window, offscreen: from the click on Connect to the
// last text written, against the in-process loopback server, which answers in turn with two
// 2 KiB status documents that differ in every value, so that each click changes the whole
// display (and, as a second case, with the same document every time, so that nothing
// changes). Measured in the same run:
//   - window/connect_click: the click; its counters split it into the exchange (time inside
//     the device link's fetch), the event passes (time inside event delivery during the
//     click: the two passes of the relay boxes) and the window's text work (the rest:
//     joining, classifying, 24 readings, 24 writes, the outcome texts);
//   - window/exchange_alone: the device link's exchange by itself against the same server;
//   - window/full_repaint: one synchronous repaint of the whole window.
// The address box is set to 127.0.0.1 before anything is pressed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/exchange_clients.h"
#include "bench/loopback_server.h"
#include "bench/ratio_reporter.h"
#include "bench/sample_documents.h"
#include "ui/unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The application object, timing the outermost event deliveries while a click is measured.
// During a click every delivered event comes from the event passes that the update runs,
// since the click itself is a direct call.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring || depth_ > 0) {
            const Depth d(depth_);
            return QApplication::notify(receiver, event);
        }
        const Depth d(depth_);
        const auto start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        eventSeconds += secondsSince(start);
        return handled;
    }

    bool measuring = false;
    double eventSeconds = 0;

private:
    struct Depth {
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
        int& depth;
    };
    int depth_ = 0;
};

double fetchSeconds = 0;

// The window's fetch, timed.
bool timedFetch(std::string_view url, net::BodyLines& lines) {
    const auto start = Clock::now();
    const bool ok = net::httpGetText(url, lines);
    fetchSeconds += secondsSince(start);
    return ok;
}

struct Fixture {
    TimedApplication* app;
    TForm1* window;
    bench::LoopbackServer* server;      // two documents in turn: every value changes
    bench::LoopbackServer* sameServer;  // one document: nothing changes after the first click
};
Fixture fixture;

// Delivers what is pending (the repaint of the outcome texts, for one), outside the timing.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void connectClick(benchmark::State& state, const bench::LoopbackServer& server) {
    TForm1& w = *fixture.window;
    TimedApplication& app = *fixture.app;
    w.portTextBox->setText(QString::number(server.port()));
    w.connectButton->click();
    settle();
    if (w.statusLabel->text() != QStringLiteral("Connection Established.")) {
        state.SkipWithError("the click did not establish the connection");
        return;
    }
    double total = 0, exchange = 0, events = 0;
    for (auto _ : state) {
        fetchSeconds = 0;
        app.eventSeconds = 0;
        app.measuring = true;
        const auto start = Clock::now();
        w.connectButton->click();
        const double t = secondsSince(start);
        app.measuring = false;
        state.SetIterationTime(t);
        total += t;
        exchange += fetchSeconds;
        events += app.eventSeconds;
        settle();
    }
    using C = benchmark::Counter;
    state.counters["exchange_us"] = C(exchange * 1e6, C::kAvgIterations);
    state.counters["event_passes_us"] = C(events * 1e6, C::kAvgIterations);
    state.counters["text_work_us"] = C((total - exchange - events) * 1e6, C::kAvgIterations);
}

void exchangeAlone(benchmark::State& state) {
    const std::string url = bench::statusUrl({"inproc", "127.0.0.1", fixture.server->port()});
    for (auto _ : state) {
        net::BodyLines lines;
        if (!net::httpGetText(url, lines)) {
            state.SkipWithError("the exchange failed");
            break;
        }
        benchmark::DoNotOptimize(lines.size());
    }
}

// One event pass with nothing pending, as setRelay runs it: what a pass costs outside event
// delivery (the dispatcher's own polling), which the click counts as text work.
void emptyEventPass(benchmark::State& state) {
    settle();
    for (auto _ : state) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// 24 caption changes on the window's own labels with no event pass: Qt's cost of the writes
// that a display update makes (the repaints they ask for run afterwards, untimed).
void labelWrites(benchmark::State& state) {
    TForm1& w = *fixture.window;
    QLabel* const labels[] = {w.mainName,   w.mainState,  w.mainTime,  w.lastOpened, w.lastClosed,
                              w.diName1,    w.diState1,   w.diAlarm1,  w.diName2,    w.diState2,
                              w.diAlarm2,   w.diName3,    w.diState3,  w.diAlarm3,   w.aiName,
                              w.aiValue,    w.aiAlarm,    w.tiName,    w.tiValue,    w.tiAlarm,
                              w.relayName1, w.relayName2, w.mainName,  w.mainState};
    const QString texts[2] = {QStringLiteral("Yard gate"), QStringLiteral("Garage door")};
    int turn = 0;
    for (auto _ : state) {
        turn ^= 1;
        const auto start = Clock::now();
        for (QLabel* l : labels) l->setText(texts[turn]);
        state.SetIterationTime(secondsSince(start));
        settle();
    }
}

void fullRepaint(benchmark::State& state) {
    settle();
    for (auto _ : state) fixture.window->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    TimedApplication app(argc, argv);
    setUpApplicationLook(app);

    bench::LoopbackServer server(std::vector<std::string>{
        bench::httpAnswer(bench::statusDocument(2048, 0)),
        bench::httpAnswer(bench::statusDocument(2048, 1))});
    bench::LoopbackServer sameServer(bench::httpAnswer(bench::statusDocument(2048, 0)));

    TForm1 window;
    Form1 = &window;
    // Only loopback: the address box's start value is a private address.
    window.ipTextBox->setText(QStringLiteral("127.0.0.1"));
    window.portTextBox->setText(QString::number(server.port()));
    window.passwordTextBox->setText(QStringLiteral("pelix"));
    TForm1::fetchText = &timedFetch;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    fixture = {&app, &window, &server, &sameServer};

    constexpr int kRepetitions = 15;
    benchmark::RegisterBenchmark("window/connect_click",
                                 [&](benchmark::State& s) { connectClick(s, server); })
        ->UseManualTime()->MinTime(0.2)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/connect_click_same_document",
                                 [&](benchmark::State& s) { connectClick(s, sameServer); })
        ->UseManualTime()->MinTime(0.2)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/exchange_alone", exchangeAlone)
        ->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/empty_event_pass", emptyEventPass)
        ->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    // A fixed count: the untimed repaints after each iteration outlast the timed writes.
    benchmark::RegisterBenchmark("window/label_writes_x24", labelWrites)
        ->UseManualTime()->Iterations(200)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/full_repaint", fullRepaint)
        ->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);

    bench::RatioReporter reporter;
    using L = bench::RatioReporter::Limit;
    reporter.addRatio("text work in the click / exchange alone",
                      {"window/connect_click", "text_work_us"}, {"window/exchange_alone", ""},
                      L::AtMost, 0.15);
    reporter.addRatio("text work, same document each click / exchange alone",
                      {"window/connect_click_same_document", "text_work_us"},
                      {"window/exchange_alone", ""}, L::AtMost, 0.15);
    reporter.addRatio("event passes in the click / one full repaint",
                      {"window/connect_click", "event_passes_us"}, {"window/full_repaint", ""},
                      L::AtMost, 1.5);
    reporter.addRatio("24 bare label writes / exchange alone", {"window/label_writes_x24", ""},
                      {"window/exchange_alone", ""}, L::Context, 0);
    reporter.addRatio("empty event pass / exchange alone", {"window/empty_event_pass", ""},
                      {"window/exchange_alone", ""}, L::Context, 0);
    reporter.addRatio("exchange inside the click / exchange alone",
                      {"window/connect_click", "exchange_us"}, {"window/exchange_alone", ""},
                      L::Context, 0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Form1 = nullptr;
    return 0;
}
