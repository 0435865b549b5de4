// Turning any body into a status document: the document holds only CR LF line ends, keeps
// every other byte in order, and turning the document into a document again changes nothing.
#include "net/body_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"

namespace {

std::string documentOf(std::string body) {
    net::BodyLines lines;
    lines.assignBody(std::move(body));
    for (std::size_t i = 0; i < lines.size(); ++i)
        FUZZ_CHECK(lines[i].find_first_of("\r\n") == std::string_view::npos);
    return net::joinWithCrLf(lines);
}

// Lines in a body: each CR LF, lone CR and lone LF ends one, and text after the last end is
// one more.
std::size_t countLines(std::string_view body) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        if (body[i] == '\r' || body[i] == '\n') ++lines;
    }
    if (!body.empty() && body.back() != '\r' && body.back() != '\n') ++lines;
    return lines;
}

std::string withoutLineEnds(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string document = documentOf(body);

    if (body.empty())
        FUZZ_CHECK(document.empty());
    else
        FUZZ_CHECK(document.size() >= 2 && document.substr(document.size() - 2) == "\r\n");
    std::size_t ends = 0;
    for (std::size_t i = 0; i < document.size(); ++i) {
        if (document[i] == '\r') FUZZ_CHECK(i + 1 < document.size() && document[i + 1] == '\n');
        if (document[i] == '\n') {
            FUZZ_CHECK(i > 0 && document[i - 1] == '\r');
            ++ends;
        }
    }
    FUZZ_CHECK(ends == countLines(body));
    FUZZ_CHECK(withoutLineEnds(document) == withoutLineEnds(body));
    FUZZ_CHECK(documentOf(document) == document);
    return 0;
}
