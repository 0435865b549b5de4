// One TCP connection for one exchange, on a socket of the system's own and no event loop:
// the connect is one blocking call, and every later wait is a readiness wait with a time
// limit (poll on Linux, WSAPoll on Windows). The socket is the connection's only resource,
// and it is closed when the connection goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

class TcpConnection {
public:
    enum class Read { Data, Ended, Failed };

    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Looks `host` up (an IPv4 address first, an IPv6 address only when there is none) and
    // connects to the first address found. The connect has no time limit of its own: it
    // lasts as long as the system's connect does. False when the host has no address or the
    // connect fails.
    bool connect(const std::string& host, std::uint16_t port);

    // Sends all of `bytes`; false when sending fails or they have not all left within
    // `timeout` (a peer that does not read fills the send buffer).
    bool write(std::string_view bytes, std::chrono::milliseconds timeout);

    // Takes what has arrived, up to `capacity` bytes, waiting at most `timeout` for the first
    // of them. Ended is the peer's orderly close or reset.
    Read readSome(char* buffer, std::size_t capacity, std::chrono::milliseconds timeout,
                  std::size_t& received);

    // Ends the exchange from this side: no more sending, then the socket goes.
    void shutDown();

private:
    static constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};
    std::uintptr_t socket_ = kNoSocket;  // the system's handle (a descriptor on Linux)
    // A read that just took data tries the next read before it waits: on loopback the rest
    // of the response, or its end, is often there already.
    bool tookData_ = false;
};

}  // namespace net
