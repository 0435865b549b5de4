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
//   - window/full_repaint: one synchronous repaint of the whole window;
//   - window/click_to_repaint: the click up to the repainted window, beside the floor's bare
//     socket exchange plus one full repaint, in the same iterations.
// And one click each in a fresh process (window/one_click/...), on a 2 KiB and a 16 MiB
// status document and on a hostile 16 MiB response (every value runs to the end of the body),
// answered in-process in place of the exchange: the peak resident memory of the click and
// the repaint after it above the waiting program, and their time without the exchange.
// The address box is set to 127.0.0.1 before anything is pressed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/look.h"
#include "app/startup.h"
#include "bench/exchange_clients.h"
#include "bench/loopback_server.h"
#include "bench/ratio_reporter.h"
#include "bench/sample_documents.h"
#include "net/http_get.h"
#include "tests/support/expected_texts.h"
#include "ui/unit1.h"

extern char** environ;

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
    if (w.statusLabel->text() != QString::fromLatin1(support::kEstablishedText)) {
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
    QLabel* const labels[] = {w.mainName,   w.mainState,  w.mainTime, w.lastOpened, w.lastClosed,
                              w.diName1,    w.diState1,   w.diAlarm1, w.diName2,    w.diState2,
                              w.diAlarm2,   w.diName3,    w.diState3, w.diAlarm3,   w.aiName,
                              w.aiValue,    w.aiAlarm,    w.tiName,   w.tiValue,    w.tiAlarm,
                              w.relayName1, w.relayName2, w.mainName, w.mainState};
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

// --- One click in a fresh process -------------------------------------------------------

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
            line[field.size()] == ':') {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// Sets the resident high-water mark back to the resident size now.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// The response body that the window's fetch hands over in place of an exchange.
const std::string* injectedBody = nullptr;

bool injectedFetch(std::string_view, net::BodyLines& lines) {
    const auto start = Clock::now();
    lines.assignBody(std::string(*injectedBody));  // the body as the device link delivers it
    fetchSeconds += secondsSince(start);
    return true;
}

std::string bodyOf(std::string_view kind, int variant) {
    constexpr std::size_t k16MiB = 16 * 1024 * 1024;
    if (kind == "2KiB") return bench::statusDocument(2048, variant);
    if (kind == "16MiB") return bench::statusDocument(k16MiB, variant);
    return bench::hostileBody(k16MiB);
}

// The child's work: the window shown and once connected with a 2 KiB document (the program
// as it waits after an ordinary Connect), then one click answered with `kind`'s body and the
// repaint that follows. Writes "idle_KiB peak_KiB click_s exchange_s repaint_s" to `out`.
int measureOneClick(int argc, char** argv, std::string_view kind, const char* out) {
    // The program's own start-up, the window shown.
    Program program(argc, argv);
    TForm1& window = program.window();
    // Only loopback: the address box's start value is a private address.
    window.ipTextBox->setText(QStringLiteral("127.0.0.1"));
    TForm1::fetchText = &injectedFetch;
    if (!QTest::qWaitForWindowExposed(&window, 5000)) return 1;
    const std::string first = bench::statusDocument(2048, 1);
    injectedBody = &first;
    window.connectButton->click();
    settle();
    const std::string body = bodyOf(kind, 0);
    injectedBody = &body;
    if (!resetPeak()) return 1;
    const long idle = statusKiB("VmRSS");

    fetchSeconds = 0;
    const auto start = Clock::now();
    window.connectButton->click();
    const double click = secondsSince(start);
    const auto repaintStart = Clock::now();
    settle();
    const double repaint = secondsSince(repaintStart);
    const long peak = statusKiB("VmHWM");
    if (window.statusLabel->text() != QString::fromLatin1(support::kEstablishedText)) return 1;
    std::FILE* f = std::fopen(out, "w");
    if (!f) return 1;
    std::fprintf(f, "%ld %ld %.9f %.9f %.9f\n", idle, peak, click, fetchSeconds, repaint);
    return std::fclose(f) == 0 ? 0 : 1;
}

struct ChildClick {
    bool ok = false;
    double idleKiB = 0, peakKiB = 0, click = 0, exchange = 0, repaint = 0;
};

ChildClick runChildClick(std::string_view kind) {
    ChildClick c;
    char path[] = "/tmp/lumeno-bench-click-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return c;
    ::close(fd);
    std::string self = "/proc/self/exe";
    std::string kindArg = "--measure-click=" + std::string(kind);
    std::string outArg = std::string("--result=") + path;
    char* argv[] = {self.data(), kindArg.data(), outArg.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0 &&
        ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream in(path);
        c.ok = bool(in >> c.idleKiB >> c.peakKiB >> c.click >> c.exchange >> c.repaint);
    }
    ::unlink(path);
    return c;
}

// Each iteration is one child process; the time is the click and its repaint less the
// exchange, the counters their parts and the peak memory above the waiting program.
void oneClick(benchmark::State& state, std::string_view kind) {
    double above = 0, textWork = 0, repaint = 0;
    for (auto _ : state) {
        const ChildClick c = runChildClick(kind);
        if (!c.ok) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        state.SetIterationTime(c.click - c.exchange + c.repaint);
        above += (c.peakKiB - c.idleKiB) * 1024.0 / 1e6;
        textWork += c.click - c.exchange;
        repaint += c.repaint;
    }
    using C = benchmark::Counter;
    state.counters["peak_above_idle_MB"] = C(above, C::kAvgIterations);
    state.counters["click_less_exchange_ms"] = C(textWork * 1e3, C::kAvgIterations);
    state.counters["repaint_after_ms"] = C(repaint * 1e3, C::kAvgIterations);
}

// Counts the paint events that the application delivers while it filters them.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// What the operator feels: a Connect click from the button's click to the repainted window
// (the click, then the event pass that paints what it changed; every value changes), and in
// the same iteration the floor's bare socket exchange followed by one full repaint of the
// window. The two take turns going first, so that neither always finds the caches the other
// left. late_paints counts the paint events after the timed pass: 0 shows that the timed pass
// painted all that the click changed.
void clickToRepaint(benchmark::State& state) {
    TForm1& w = *fixture.window;
    w.portTextBox->setText(QString::number(fixture.server->port()));
    const bench::Target floorTarget{"inproc", "127.0.0.1", fixture.sameServer->port()};
    PaintCounter counter;
    fixture.app->installEventFilter(&counter);
    double floorSeconds = 0;
    int latePaints = 0;
    bool failed = false;
    bool clickFirst = true;
    for (auto _ : state) {
        double click = 0;
        const auto timeClick = [&] {
            settle();
            const auto start = Clock::now();
            w.connectButton->click();
            QCoreApplication::processEvents();
            click = secondsSince(start);
            counter.paints = 0;
            settle();
            latePaints += counter.paints;
            failed |= w.statusLabel->text() != QString::fromLatin1(support::kEstablishedText);
        };
        const auto timeFloor = [&] {
            settle();
            const auto start = Clock::now();
            failed |= bench::exchangeWithSocket(floorTarget) == 0;
            w.repaint();
            floorSeconds += secondsSince(start);
        };
        if (clickFirst) {
            timeClick();
            timeFloor();
        } else {
            timeFloor();
            timeClick();
        }
        clickFirst = !clickFirst;
        state.SetIterationTime(click);
    }
    fixture.app->removeEventFilter(&counter);
    if (failed) state.SkipWithError("a click or a floor exchange failed");
    using C = benchmark::Counter;
    state.counters["floor_and_repaint_us"] = C(floorSeconds * 1e6, C::kAvgIterations);
    state.counters["late_paints"] = C(latePaints, C::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    // A measuring child: --measure-click=KIND --result=FILE.
    if (argc == 3 && std::string_view(argv[1]).starts_with("--measure-click=") &&
        std::string_view(argv[2]).starts_with("--result=")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        return measureOneClick(qtArgc, argv, std::string_view(argv[1]).substr(16), argv[2] + 9);
    }
    benchmark::Initialize(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    TimedApplication app(argc, argv);
    setUpApplicationLook(app);

    bench::LoopbackServer server(
        std::vector<std::string>{bench::httpResponse(bench::statusDocument(2048, 0)),
                                 bench::httpResponse(bench::statusDocument(2048, 1))});
    bench::LoopbackServer sameServer(bench::httpResponse(bench::statusDocument(2048, 0)));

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
        ->UseManualTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/connect_click_same_document",
                                 [&](benchmark::State& s) { connectClick(s, sameServer); })
        ->UseManualTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/exchange_alone", exchangeAlone)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/empty_event_pass", emptyEventPass)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    // A fixed count: the untimed repaints after each iteration outlast the timed writes.
    benchmark::RegisterBenchmark("window/label_writes_x24", labelWrites)
        ->UseManualTime()
        ->Iterations(200)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/full_repaint", fullRepaint)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("window/click_to_repaint", clickToRepaint)
        ->UseManualTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
    for (const char* kind : {"2KiB", "16MiB", "hostile_16MiB"}) {
        benchmark::RegisterBenchmark((std::string("window/one_click/") + kind).c_str(),
                                     [kind](benchmark::State& s) { oneClick(s, kind); })
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }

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
    reporter.addRatio("click to repainted window / floor exchange + one full repaint",
                      {"window/click_to_repaint", ""},
                      {"window/click_to_repaint", "floor_and_repaint_us"}, L::AtMost, 1.0);
    for (const char* kind : {"2KiB", "16MiB", "hostile_16MiB"}) {
        const std::string name = std::string("window/one_click/") + kind;
        const bool hostile = std::string_view(kind) == "hostile_16MiB";
        const L limit = hostile ? L::AtMost : L::Context;
        reporter.addFigure(
            "one click, " + std::string(kind) + ": peak MB above the waiting program",
            {name, "peak_above_idle_MB"}, limit, 100);
        reporter.addFigure("one click, " + std::string(kind) + ": seconds less the exchange",
                           {name, ""}, limit, 1);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Form1 = nullptr;
    return 0;
}
