// The clients that one status exchange is measured with: the device link, libcurl's easy
// interface set up as the device link works (HTTP/1.0, a new connection each time, no proxy),
// and a bare blocking socket exchange, the floor that no client can beat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Where an exchange goes: always an address on loopback.
struct Target {
    std::string name;  // as it appears in the benchmark names
    std::string host;  // an IPv4 loopback address
    std::uint16_t port = 0;
    std::string password = "pelix";
};

// The status URL the window would compose for `target`.
std::string statusUrl(const Target& target);

// One exchange each; every one returns the number of body bytes received, 0 on failure.
std::size_t exchangeWithDeviceLink(const std::string& url);
// A new easy handle for each exchange, as the device link makes a new client for each.
std::size_t exchangeWithCurl(const std::string& url);
// The floor: connect, send a minimal HTTP/1.0 request, read until the server closes.
// Returns all bytes received, the header included.
std::size_t exchangeWithSocket(const Target& target);

// For comparison, a blocking exchange built the way the device link must work, without an
// event loop: connect, send the full request, then wait for each read with poll() under the
// 90 s idle limit, read until the server closes, shut down the sending side and close. It
// shows what a client with the device link's rules can cost on top of the floor.
std::size_t exchangeWithPolledSocket(const Target& target);

// libcurl with one easy handle kept over many exchanges (still a fresh connection each
// time): the cheapest way anyone would call libcurl.
class KeptCurlHandle {
public:
    explicit KeptCurlHandle(const std::string& url);
    ~KeptCurlHandle();
    KeptCurlHandle(const KeptCurlHandle&) = delete;
    KeptCurlHandle& operator=(const KeptCurlHandle&) = delete;
    std::size_t exchange();

private:
    void* curl_;
    std::string body_;
};

// Counts TIME_WAIT sockets on this machine whose local port is `port` (left by the server
// closing first) and whose remote port is `port` (left by a client closing first).
struct TimeWaitCount {
    std::size_t serverSide = 0;
    std::size_t clientSide = 0;
};
TimeWaitCount countTimeWait(std::uint16_t port);

}  // namespace bench
