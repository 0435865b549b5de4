/*
 * Carries one exchange over a TCP socket, with two sets of equally named helpers hiding the
 * difference between Winsock and POSIX sockets. connect() must succeed first: it resolves the
 * host, opens a socket and keeps its handle in socket_, which the other methods test before they
 * touch the system. write() and readSome() try the system call and, when it would block, wait in
 * waitUntil() against one deadline fixed at their start. shutDown() or the destructor closes the
 * handle.
 */
#include "net/tcp_connection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// The system's calls, one set per platform. On Linux the socket stays blocking and each send
// and receive is made non-blocking by its flags; on Windows the socket is switched to
// non-blocking once it is connected. Either way a step waits only in pollFor.
#ifdef _WIN32

using Handle = SOCKET;
using AddressLength = int;

// Winsock is started once for the process, at its first connection, and stopped at exit.
bool startNetworking() {
    // A function-local static is initialized once even when first calls race. A failed start is
    // remembered, so later calls return false without trying again.
    static const struct Session {
        Session() {
            WSADATA data;
            started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }
        ~Session() {
            if (started) ::WSACleanup();
        }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        bool started = false;
    } session;
    return session.started;
}

Handle openSocket(int family) {
    // The handle is not inherited by child processes, which could otherwise hold the connection
    // open after this side closed it.
    return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
bool connectSocket(Handle s, const sockaddr* address, AddressLength length) {
    if (::connect(s, address, length) != 0) return false;
    // Switched only after connecting: on a non-blocking socket connect() would return at once with
    // WSAEWOULDBLOCK and count as a failure here.
    u_long nonBlocking = 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}
long long sendSome(Handle s, const char* data, std::size_t size) {
    // Winsock takes the length as an int, so a larger size is clipped; write() loops and sends the
    // rest.
    return ::send(s, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}
long long receiveSome(Handle s, char* buffer, std::size_t capacity) {
    return ::recv(s, buffer, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)), 0);
}
int pollFor(Handle s, short events, int milliseconds) {
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = events;
    return ::WSAPoll(&entry, 1, milliseconds);
}
int lastError() { return ::WSAGetLastError(); }
constexpr bool isInterrupted(int) { return false; }  // signals do not interrupt Winsock calls
constexpr bool isWouldBlock(int error) { return error == WSAEWOULDBLOCK; }
constexpr bool isReset(int error) { return error == WSAECONNRESET; }
void shutdownSend(Handle s) { ::shutdown(s, SD_SEND); }
void closeSocket(Handle s) { ::closesocket(s); }

#else

using Handle = int;
using AddressLength = socklen_t;

constexpr bool startNetworking() { return true; }

Handle openSocket(int family) {
#ifdef SOCK_CLOEXEC
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
    return ::socket(family, SOCK_STREAM, IPPROTO_TCP);
#endif
}
int pollFor(Handle s, short events, int milliseconds) {
    pollfd entry{s, events, 0};
    return ::poll(&entry, 1, milliseconds);
}
bool connectSocket(Handle s, const sockaddr* address, AddressLength length) {
    if (::connect(s, address, length) == 0) return true;
    if (errno != EINTR) return false;
    // A signal ended the call but not the attempt: wait for the attempt's own outcome.
    int polled = 0;
    // The wait has no time limit, like the blocking connect it replaces, and further signals only
    // restart it.
    while ((polled = pollFor(s, POLLOUT, -1)) < 0 && errno == EINTR) {
    }
    // Writability alone does not mean connected, since a failed attempt also wakes the poll.
    // SO_ERROR holds the outcome, 0 for success.
    int error = 0;
    socklen_t size = sizeof error;
    return polled > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}
long long sendSome(Handle s, const char* data, std::size_t size) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed raises SIGPIPE, which by default
    // ends the process; with it the call just fails with EPIPE.
    return ::send(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}
long long receiveSome(Handle s, char* buffer, std::size_t capacity) {
    return ::recv(s, buffer, capacity, MSG_DONTWAIT);
}
int lastError() { return errno; }
constexpr bool isInterrupted(int error) { return error == EINTR; }
constexpr bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
constexpr bool isReset(int error) { return error == ECONNRESET; }
void shutdownSend(Handle s) { ::shutdown(s, SHUT_WR); }
void closeSocket(Handle s) { ::close(s); }

#endif

enum class Wait { Ready, TimedOut, Failed };

// Waits until `events` can be done on `s`, at most until `deadline`. A signal that interrupts
// the wait does not end it.
Wait waitUntil(Handle s, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out again on each turn, so interruptions do not lengthen the
        // wait. Rounding up matters: 0.4 ms left becomes 1 ms, where rounding down would give 0
        // and time out early. Past the deadline the value is clamped to 0, and the socket is still
        // checked once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int polled =
            pollFor(s, events, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
        // Error and hang-up conditions count as ready too; the send or receive that follows
        // reports them.
        if (polled > 0) return Wait::Ready;
        if (polled == 0) return Wait::TimedOut;
        if (!isInterrupted(lastError())) return Wait::Failed;
    }
}

// When a step that may last `timeout` must be over; a limit beyond what a wait can take is
// that longest wait.
Clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
    // A negative timeout becomes 0, and the upper bound keeps a huge one from overflowing the
    // clock's time point.
    return Clock::now() +
           std::clamp(timeout, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX));
}

struct Address {
    sockaddr_storage storage{};
    AddressLength length = 0;
    int family = AF_UNSPEC;
};

struct FreeAddresses {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The first address of `host`: IPv4 addresses are looked up first, IPv6 only when there is
// no IPv4 address.
bool resolveFirst(const std::string& host, std::uint16_t port, Address& address) {
    const std::string service = std::to_string(port);
    for (const int family : {AF_INET, AF_INET6}) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        // A failed lookup is not final: after IPv4 the loop goes on to IPv6, and only when both
        // yield nothing is the result false.
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) continue;
        // Owns the list from here on, so it is freed on the continue below as well as on return.
        const std::unique_ptr<addrinfo, FreeAddresses> owner(found);
        if (found == nullptr || found->ai_addrlen > sizeof address.storage) continue;
        std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
        address.length = static_cast<AddressLength>(found->ai_addrlen);
        address.family = found->ai_family;
        return true;
    }
    return false;
}

}  // namespace

TcpConnection::~TcpConnection() {
    if (socket_ != kNoSocket) closeSocket(static_cast<Handle>(socket_));
}

bool TcpConnection::connect(const std::string& host, std::uint16_t port) {
    Address address;
    if (socket_ != kNoSocket || !startNetworking() || !resolveFirst(host, port, address))
        return false;
    const Handle s = openSocket(address.family);
    // Both platforms report failure as a handle with all bits set (-1 or INVALID_SOCKET), which
    // converts to kNoSocket.
    if (static_cast<std::uintptr_t>(s) == kNoSocket) return false;
    // Stored before connecting, so that the destructor or shutDown() closes the socket even when
    // the connect fails. Until then another connect() on this object is refused.
    socket_ = static_cast<std::uintptr_t>(s);
    return connectSocket(s, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
}

bool TcpConnection::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    if (socket_ == kNoSocket) return false;
    const Handle s = static_cast<Handle>(socket_);
    const Clock::time_point deadline = deadlineAfter(timeout);
    // The deadline covers the whole of `bytes`, not each piece, and is consulted only when the
    // send buffer is full. Empty input succeeds without a system call.
    while (!bytes.empty()) {
        const long long sent = sendSome(s, bytes.data(), bytes.size());
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        const int error = lastError();
        if (sent == 0 || !(isWouldBlock(error) || isInterrupted(error))) return false;
        // An interrupted send is simply tried again; only a full buffer leads to a wait.
        if (isWouldBlock(error) && waitUntil(s, POLLOUT, deadline) != Wait::Ready) return false;
    }
    return true;
}

TcpConnection::Read TcpConnection::readSome(char* buffer, std::size_t capacity,
                                            std::chrono::milliseconds timeout,
                                            std::size_t& received) {
    received = 0;
    // A zero capacity is refused because receiving into it could return 0, which below means that
    // the peer has closed.
    if (socket_ == kNoSocket || capacity == 0) return Read::Failed;
    const Handle s = static_cast<Handle>(socket_);
    const Clock::time_point deadline = deadlineAfter(timeout);
    // The first read polls before receiving. After one that took data, the receive comes first,
    // and a would-block result sets this back to true for the next turn.
    bool mustWait = !tookData_;
    for (;;) {
        if (mustWait && waitUntil(s, POLLIN, deadline) != Wait::Ready) return Read::Failed;
        const long long got = receiveSome(s, buffer, capacity);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            tookData_ = true;
            return Read::Data;
        }
        if (got == 0) return Read::Ended;
        const int error = lastError();
        // A reset is reported like an orderly close, so the caller must judge from the bytes
        // received whether the response was complete.
        if (isReset(error)) return Read::Ended;
        if (!isWouldBlock(error) && !isInterrupted(error)) return Read::Failed;
        mustWait = isWouldBlock(error);
    }
}

void TcpConnection::shutDown() {
    if (socket_ == kNoSocket) return;
    const Handle s = static_cast<Handle>(socket_);
    shutdownSend(s);
    closeSocket(s);
    // Clearing the handle keeps the destructor from closing it a second time, when the system may
    // already have given the same number to another socket.
    socket_ = kNoSocket;
}

}  // namespace net
