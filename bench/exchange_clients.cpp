#include "bench/exchange_clients.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "net/http_get.h"
#include "net/status_url.h"

namespace bench {
namespace {

// libcurl may call this many times for one body, so it appends. Returning anything other than the
// size offered would make libcurl abort the transfer with a write error.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The options that make libcurl work as the device link does.
void setUpLikeDeviceLink(CURL* curl, const std::string& url, std::string* body) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // curl_easy_setopt is variadic and reads a long here, so the enum value needs the cast.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // This refuses a cached connection before the transfer and the next option closes it
    // afterwards. A kept handle needs them to pay for a connection in every exchange.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    // Only the pointer is stored, so the string must stay at this address until the last transfer
    // on the handle is over.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
}

// Connects `fd` to the target's IPv4 address and port with one blocking call.
bool connectTo(int fd, const Target& target) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(target.port);
    ::inet_pton(AF_INET, target.host.c_str(), &addr.sin_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::string statusUrl(const Target& target) {
    return net::composeStatusUrl(target.host, std::to_string(target.port), target.password, "");
}

std::size_t exchangeWithDeviceLink(const std::string& url) {
    net::BodyLines lines;
    if (!net::httpGetText(url, lines)) return 0;
    std::size_t bytes = 0;
    // Two is added for each line, so blank lines count too: lines of 10 and 0 characters give 12 +
    // 2 = 14.
    for (std::size_t i = 0; i < lines.size(); ++i) bytes += lines[i].size() + 2;
    return bytes == 0 ? 1 : bytes;  // an empty body is still a completed exchange
}

std::size_t exchangeWithCurl(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return 0;
    std::string body;
    setUpLikeDeviceLink(curl, url, &body);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // The extra one lets an empty body return 1, apart from the 0 of a failure.
    return rc == CURLE_OK ? body.size() + 1 : 0;
}

// The handle keeps the address of body_ from here on, which is one reason the class cannot be
// copied.
KeptCurlHandle::KeptCurlHandle(const std::string& url) : curl_(curl_easy_init()) {
    if (curl_ != nullptr) setUpLikeDeviceLink(static_cast<CURL*>(curl_), url, &body_);
}

KeptCurlHandle::~KeptCurlHandle() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

std::size_t KeptCurlHandle::exchange() {
    if (curl_ == nullptr) return 0;
    // The callback only appends, so without this the bodies of earlier exchanges would add to the
    // count.
    body_.clear();
    const CURLcode rc = curl_easy_perform(static_cast<CURL*>(curl_));
    return rc == CURLE_OK ? body_.size() + 1 : 0;
}

std::size_t exchangeWithSocket(const Target& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    std::size_t total = 0;
    if (connectTo(fd, target)) {
        char request[256];
        const int len = std::snprintf(request, sizeof request,
                                      "GET /current_state.xml?pw=%s& HTTP/1.0\r\n"
                                      "Host: %s:%u\r\n\r\n",
                                      target.password.c_str(), target.host.c_str(),
                                      static_cast<unsigned>(target.port));
        // A partial send counts as a failure and leaves the total at 0. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error instead of a SIGPIPE that would end the
        // process.
        if (len > 0 && ::send(fd, request, static_cast<std::size_t>(len), MSG_NOSIGNAL) == len) {
            char buf[16384];
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                total += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(fd);
    return total;
}

std::size_t exchangeWithPolledSocket(const Target& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    std::size_t total = 0;
    // Becomes true only when the server closes in an orderly way, so bytes received before a
    // timeout or an error are not reported.
    bool complete = false;
    if (connectTo(fd, target)) {
        char request[512];
        const int len = std::snprintf(request, sizeof request,
                                      "GET /current_state.xml?pw=%s& HTTP/1.0\r\n"
                                      "Host: %s:%u\r\n"
                                      "Keep-Alive: 300\r\n"
                                      "Connection: keep-alive\r\n"
                                      "User-Agent: lumeno-bench\r\n\r\n",
                                      target.password.c_str(), target.host.c_str(),
                                      static_cast<unsigned>(target.port));
        if (len > 0 && ::send(fd, request, static_cast<std::size_t>(len), MSG_NOSIGNAL) == len) {
            char buf[16384];
            for (;;) {
                // The wait starts afresh before each read, so the limit applies to silence between
                // reads and not to the whole exchange.
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 90000) <= 0) break;  // the idle limit passed
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    complete = n == 0;
                    break;
                }
                total += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(fd, SHUT_WR);
    }
    ::close(fd);
    return complete ? total : 0;
}

TimeWaitCount countTimeWait(std::uint16_t port) {
    TimeWaitCount count;
    // A table that cannot be opened yields no lines and adds nothing.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            // "sl local_address rem_address st ...", addresses as HEXADDR:HEXPORT
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 06 is TIME_WAIT in hexadecimal. Testing it first also keeps short lines away
            // from std::stoul, which throws when it finds no digits.
            if (state != "06") continue;
            // The port is the hexadecimal text after the colon: "0100007F:1F90" gives 0x1F90,
            // which is 8080.
            const auto portOf = [](const std::string& a) {
                return static_cast<std::uint16_t>(
                    std::stoul(a.substr(a.find(':') + 1), nullptr, 16));
            };
            if (portOf(local) == port) ++count.serverSide;
            if (portOf(remote) == port) ++count.clientSide;
        }
    }
    return count;
}

}  // namespace bench
