// Composing the request from any URL parts: no blank or control byte ever reaches the request
// line or the Host line, every line ends in CR LF, and the header lines are exactly the fixed
// set in their order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "net/http_request.h"
#include "net/url_split.h"

namespace {

bool isBlankOrControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

bool holdsBlankOrControl(std::string_view text) {
    for (const char c : text)
        if (isBlankOrControl(c)) return true;
    return false;
}

std::optional<std::string> base64Decode(std::string_view text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (pad > 0) return std::nullopt;
            const std::size_t d = kAlphabet.find(c);
            if (d == kAlphabet.npos) return std::nullopt;
            v = v << 6 | static_cast<unsigned>(d);
        }
        out.push_back(static_cast<char>(v >> 16 & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>(v >> 8 & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

// The request-URI as the request line must carry it: blanks and control bytes as %XX.
std::string withControlBytesEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (isBlankOrControl(c)) {
            const auto u = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void checkRequest(const net::UrlParts& parts) {
    const auto request = net::composeRequest(parts);
    if (holdsBlankOrControl(parts.host) || holdsBlankOrControl(parts.port)) {
        FUZZ_CHECK(!request);
        return;
    }
    FUZZ_CHECK(request.has_value());
    const std::string& r = *request;

    // Every CR is followed by LF and every LF follows a CR: the lines are exactly the pieces
    // between CR LF pairs.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] == '\r') FUZZ_CHECK(i + 1 < r.size() && r[i + 1] == '\n');
        if (r[i] == '\n') {
            FUZZ_CHECK(i > 0 && r[i - 1] == '\r');
            lines.push_back(std::string_view(r).substr(start, i - 1 - start));
            start = i + 1;
        }
    }
    FUZZ_CHECK(start == r.size());

    std::size_t n = 0;
    FUZZ_CHECK(lines.size() >= 6);
    const std::string_view requestLine = lines[n++];
    FUZZ_CHECK(requestLine == "GET " + withControlBytesEncoded(parts.requestUri) + " HTTP/1.0");
    const std::string_view uri = requestLine.substr(4, requestLine.size() - 4 - 9);
    FUZZ_CHECK(!holdsBlankOrControl(uri));

    const std::string_view hostLine = lines[n++];
    std::string host = parts.bracketed ? "[" + parts.host + "]" : parts.host;
    if (parts.port != "80") host += ":" + parts.port;
    FUZZ_CHECK(hostLine == "Host: " + host);
    FUZZ_CHECK(!holdsBlankOrControl(hostLine.substr(6)));

    if (parts.hasUserInfo && !parts.user.empty()) {
        constexpr std::string_view kAuth = "Authorization: Basic ";
        const std::string_view authLine = lines[n++];
        FUZZ_CHECK(authLine.substr(0, kAuth.size()) == kAuth);
        const auto credentials = base64Decode(authLine.substr(kAuth.size()));
        FUZZ_CHECK(credentials && *credentials == parts.user + ":" + parts.password);
    }
    FUZZ_CHECK(lines.size() == n + 4);
    FUZZ_CHECK(lines[n++] == "Keep-Alive: 300");
    FUZZ_CHECK(lines[n++] == "Connection: keep-alive");
    FUZZ_CHECK(lines[n++] == "User-Agent: " + std::string(net::kUserAgent));
    FUZZ_CHECK(lines[n++].empty());
}

}  // namespace

// The first byte picks the input's form: even, the rest is a URL to split and compose; odd,
// the rest gives each part directly, so that parts no URL can produce are tried too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        const std::string_view url(reinterpret_cast<const char*>(data + 1), size - 1);
        if (const auto parts = net::splitUrl(url)) checkRequest(*parts);
        return 0;
    }
    FuzzedDataProvider in(data + 1, size - 1);
    net::UrlParts parts;
    parts.bracketed = in.ConsumeBool();
    parts.hasUserInfo = in.ConsumeBool();
    parts.host = in.ConsumeRandomLengthString(256);
    parts.port = in.ConsumeRandomLengthString(16);
    parts.user = in.ConsumeRandomLengthString(64);
    parts.password = in.ConsumeRandomLengthString(64);
    parts.requestUri = in.ConsumeRemainingBytesAsString();
    checkRequest(parts);

    const std::string encoded = net::base64Encode(parts.requestUri);
    FUZZ_CHECK(base64Decode(encoded) == parts.requestUri);
    return 0;
}
