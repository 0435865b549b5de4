// lumeno-controller-sim: a stand-in for the controller on this machine, so that the window
// and its tests have a device to talk to. See --help.
#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/controller-sim/controller_service.h"
#include "tools/controller-sim/device_model.h"
#include "tools/controller-sim/options.h"
#include "tools/controller-sim/sim_server.h"

namespace {

// Turns the command line into a simulated device and serves it over TCP until SIGINT or SIGTERM
// arrives. Setup runs straight through main; from io.run() on, requests, time limits and signals
// are all handlers on that one thread, so printLine needs no lock. The exit status is 2 for
// rejected options, 1 when listening fails and 0 after help or a signal.
void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Piped output is normally buffered in blocks; without the flush a waiting reader would see
    // "listening on" late.
    std::fflush(stdout);
}

// Request lines carry the time of day, so that the opener's travel can be followed.
void logRequest(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Stays as the stamp if the local time cannot be had.
    char stamp[16] = "??:??:??";
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    }
    printLine(std::string(stamp) + " " + line);
}

}  // namespace

int main(int argc, char** argv) {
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
    std::error_code error;
    // Declared after io, so destroyed before it; connections left in io's handlers keep the shared
    // state alive themselves.
    controller_sim::SimServer server(io, endpoint, service, logRequest, {}, error);
    if (error) {
        std::fprintf(stderr, "lumeno-controller-sim: cannot listen on %s: %s\n",
                     controller_sim::endpointText(endpoint).c_str(), error.message().c_str());
        return 1;
    }
    // Asks the socket, not the options: with port 0 the system picks the number.
    printLine("listening on " + controller_sim::endpointText(server.localEndpoint()));

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code& ec, int signal) {
        if (ec) return;
        printLine(signal == SIGINT ? "stopped (SIGINT)" : "stopped (SIGTERM)");
        server.stop();
        // server.stop() only ends accepting; this makes run() return without waiting for open
        // connections.
        io.stop();
    });
    io.run();
    return 0;
}
