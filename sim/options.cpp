/*
 * Turns the command-line arguments into an Options value or an error text, and builds the usage
 * text. parseOptions starts from the defaults and walks the arguments once, left to right,
 * returning at the first one it cannot take. The number readers return nothing on bad input and
 * parseOptions words the message. A repeated option overrides the earlier one, and --help does not
 * end the walk, so a bad argument after it is still an error.
 */
#include "sim/options.h"

#include <asio/ip/address.hpp>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>
#include <utility>

#include "sim/factory_password.h"

namespace controller_sim {

namespace {

// The usage text and the --travel error spell these bounds out, so a change here has to be made
// there too.
constexpr double kMinTravelSeconds = 0.1;
constexpr double kMaxTravelSeconds = 3600.0;

OptionsResult failure(std::string text) { return {std::nullopt, std::move(text)}; }

// The whole text must be digits: "80x" stops short of the end, and "-1" or "+80" does not parse.
// "70000" fits an unsigned but fails the range check, which also keeps the cast below from
// wrapping.
std::optional<std::uint16_t> readPort(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// With the fixed format "1e3" stops at the "e" and is refused. The range test is written as a
// negation so that "nan", which from_chars accepts, fails it too.
std::optional<std::chrono::milliseconds> readTravel(std::string_view text) {
    double seconds = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() ||
        !(seconds >= kMinTravelSeconds && seconds <= kMaxTravelSeconds)) {
        return std::nullopt;
    }
    // Rounded because 1.005 * 1000.0 falls just below 1005, and a plain cast would give 1004.
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

}  // namespace

std::string_view factoryPassword() { return LUMENO_SIM_FACTORY_PASSWORD; }

std::string usageText() {
    return "Usage: lumeno-controller-sim [options]\n"
           "Serves a simulated controller's status interface, GET /current_state.xml?pw=...\n"
           "\n"
           "  --listen ADDRESS   address to listen on (default 127.0.0.1)\n"
           "  --port N           TCP port, 0 for any free one (default 8080)\n"
           "  --password TEXT    the controller's password (default " +
           std::string(factoryPassword()) +
           ")\n"
           "  --travel SECONDS   the opener's travel time, 0.1 to 3600 (default 5)\n"
           "  --help             show this text\n"
           "\n"
           "The first line printed is \"listening on ADDRESS:PORT\"; then one line a request.\n"
           "Connections it gives up on are counted, at most one line a second for each reason.\n"
#ifdef _WIN32
           "Ctrl+C, Ctrl+Break or closing the console stops it.\n";
#else
           "Ctrl+C or SIGTERM stops it.\n";
#endif
}

OptionsResult parseOptions(std::span<const std::string_view> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Only the first "=" splits, so "--password=a=b" gives the value "a=b", and "--port="
        // gives an empty value rather than a missing one.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        if (name == "--help" || name == "-h") {
            if (value) return failure("--help takes no value");
            options.help = true;
            continue;
        }
        // The last branch below takes whatever is left to be --travel, so a new option needs its
        // own branch as well as a place here.
        if (name != "--listen" && name != "--port" && name != "--password" && name != "--travel") {
            return failure("unknown option: " + std::string(name));
        }
        if (!value) {
            if (i + 1 >= args.size()) return failure(std::string(name) + " needs a value");
            value = args[++i];
        }
        if (name == "--listen") {
            std::error_code ec;
            // Called only for its error: the address stays text in Options, and main.cpp parses it
            // again.
            asio::ip::make_address(std::string(*value), ec);
            if (ec)
                return failure("--listen needs an IP address, not \"" + std::string(*value) + "\"");
            options.listen = std::string(*value);
        } else if (name == "--port") {
            const auto port = readPort(*value);
            if (!port) return failure("--port needs a number from 0 to 65535");
            options.port = *port;
        } else if (name == "--password") {
            options.password = std::string(*value);
        } else {
            const auto travel = readTravel(*value);
            if (!travel) return failure("--travel needs seconds from 0.1 to 3600");
            options.travel = *travel;
        }
    }
    return {options, {}};
}

}  // namespace controller_sim
