// lumeno-controller-sim: a stand-in for the controller on this machine, so that the window
// and its tests have a device to talk to. See --help.
#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>
#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#endif

#include "sim/controller_service.h"
#include "sim/descriptor_limit.h"
#include "sim/device_model.h"
#include "sim/local_time.h"
#include "sim/options.h"
#include "sim/sim_server.h"

namespace {

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Request lines carry the time of day, so that the opener's travel can be followed.
void logRequest(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[16] = "??:??:??";
    if (controller_sim::localTime(now, local)) {
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    }
    printLine(std::string(stamp) + " " + line);
}

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and closing the console (or logging off, or shutting down) stop the
// simulator as SIGINT and SIGTERM do elsewhere. The system calls the handler on a thread of
// its own: the handler posts the stop to the io_context. After the handler returns from a
// close, log-off or shut-down event the system ends the process, so for those the handler
// waits (at most 4 s of the 5 s the system allows) until main has written its closing line.
// The state is static because the handler may run at any moment, even while the object goes.
class ConsoleStop {
public:
    using Stop = std::function<void(const char*)>;

    ConsoleStop(asio::io_context& io, Stop stop) {
        std::lock_guard lock(mutex_);
        io_ = &io;
        stop_ = std::move(stop);
        finished_ = false;
        ::SetConsoleCtrlHandler(&ConsoleStop::onEvent, TRUE);
    }
    ~ConsoleStop() {
        ::SetConsoleCtrlHandler(&ConsoleStop::onEvent, FALSE);
        std::lock_guard lock(mutex_);  // a handler still running holds it
        io_ = nullptr;
    }
    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;

    // main is done with the io_context and its output: a waiting handler may return.
    void finished() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }

private:
    static BOOL WINAPI onEvent(DWORD event) {
        const char* cause = nullptr;
        bool ending = false;  // the system ends the process when the handler returns
        switch (event) {
            case CTRL_C_EVENT:
                cause = "Ctrl+C";
                break;
            case CTRL_BREAK_EVENT:
                cause = "Ctrl+Break";
                break;
            case CTRL_CLOSE_EVENT:
                cause = "console closed", ending = true;
                break;
            case CTRL_LOGOFF_EVENT:
                cause = "log-off", ending = true;
                break;
            case CTRL_SHUTDOWN_EVENT:
                cause = "shut-down", ending = true;
                break;
            default:
                return FALSE;
        }
        std::unique_lock lock(mutex_);
        if (!io_) return FALSE;
        asio::post(*io_, [cause] { stop_(cause); });
        if (ending) done_.wait_for(lock, std::chrono::seconds(4), [] { return finished_; });
        return TRUE;
    }

    static inline std::mutex mutex_;
    static inline std::condition_variable done_;
    static inline asio::io_context* io_ = nullptr;
    static inline Stop stop_;
    static inline bool finished_ = false;
};
#endif

// The program's limits: an event loop a core where the system allows it, and the descriptors
// too: each further loop holds a listening socket, so under a hard limit too low for every
// place there is one loop, and every descriptor left goes to the places.
controller_sim::ServerLimits programLimits() {
    controller_sim::ServerLimits limits;
    limits.loops = controller_sim::defaultLoops();
    const std::uint64_t hard = controller_sim::hardDescriptorLimit();
    if (hard != 0 && hard < 2 * controller_sim::descriptorsFor(limits.maxConnections, 0))
        limits.loops = 1;
    return limits;
}

int run(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const controller_sim::OptionsResult parsed = controller_sim::parseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "lumeno-controller-sim: %s\n\n%s", parsed.error.c_str(),
                     controller_sim::usageText().c_str());
        return 2;
    }
    const controller_sim::Options& options = *parsed.options;
    if (options.help) {
        std::fputs(controller_sim::usageText().c_str(), stdout);
        return 0;
    }

    controller_sim::DeviceSettings settings;
    settings.travel = options.travel;
    settings.seed = std::random_device{}();
    controller_sim::DeviceModel device(settings, [] { return std::chrono::system_clock::now(); });
    controller_sim::ControllerService service(device, options.password);

    asio::io_context io;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.listen), options.port);
    const controller_sim::ServerLimits limits = programLimits();
    std::error_code error;
    controller_sim::SimServer server(io, endpoint, service, logRequest, limits, error);
    if (error) {
        std::fprintf(stderr, "lumeno-controller-sim: cannot listen on %s: %s\n",
                     controller_sim::endpointText(endpoint).c_str(), error.message().c_str());
        return 1;
    }

    // Stops once, on whichever stop request comes first: the closing line names it, after
    // the counts of connections given up on that the log still held. The server then lets
    // the answers still being sent finish, and run() below returns when they have.
    bool stopped = false;
#ifdef _WIN32
    const auto stop = [&](const char* cause) {
        if (stopped) return;
        stopped = true;
        server.stop();
        printLine(std::string("stopped (") + cause + ")");
    };
    ConsoleStop consoleStop(io, stop);
#else
    asio::signal_set signals(io, SIGINT, SIGTERM);
    const auto stop = [&](const char* cause) {
        if (stopped) return;
        stopped = true;
        server.stop();
        std::error_code ignored;
        signals.cancel(ignored);
        printLine(std::string("stopped (") + cause + ")");
    };
    signals.async_wait([&](const std::error_code& ec, int signal) {
        if (!ec) stop(signal == SIGINT ? "SIGINT" : "SIGTERM");
    });
#endif

    // Everything the program holds besides its connections is open now: the places get the
    // rest of the descriptors the process may have.
    const std::size_t besides = controller_sim::openDescriptors();
    const controller_sim::DescriptorFit fit = server.fitPlacesToDescriptors(besides);
    printLine("listening on " + controller_sim::endpointText(server.localEndpoint()));
    if (fit.limit != 0 && besides >= fit.limit) {
        printLine("no descriptor is left for connections: the limit of open descriptors is " +
                  std::to_string(fit.limit) + " and " + std::to_string(besides) +
                  " are open already");
    } else if (fit.places < limits.maxConnections) {
        printLine(controller_sim::placesLine(fit.places, limits.maxConnections, fit.limit));
    }

    int status = 0;
    try {
        io.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumeno-controller-sim: stopped by an error: %s\n", e.what());
        status = 1;
    } catch (...) {
        std::fprintf(stderr, "lumeno-controller-sim: stopped by an unknown error\n");
        status = 1;
    }
    if (const std::string failure = server.failure(); !failure.empty() && status == 0) {
        std::fprintf(stderr, "lumeno-controller-sim: stopped by an error: %s\n", failure.c_str());
        status = 1;
    }
#ifdef _WIN32
    consoleStop.finished();
#endif
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumeno-controller-sim: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "lumeno-controller-sim: stopped by an unknown error\n");
    }
    return 1;
}
