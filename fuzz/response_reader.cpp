// Reading any response in pieces: the response is cut into a run of reads of pseudo-random sizes,
// followed by the end of the connection (an orderly close and a reset end it alike) or by
// nothing, and the outcome must be the one of reading the same bytes in one piece. Bytes after
// a finished response change nothing, and the bounds always hold.
#include "net/response_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/check.h"

namespace {

using net::ResponseReader;

struct Outcome {
    ResponseReader::Result result;
    ResponseReader::Error error;
    int statusCode;
    bool hasStatusLine;
    ResponseReader::Framing framing;
    std::string body;

    bool operator==(const Outcome&) const = default;
};

void print(const char* what, const Outcome& o) {
    std::fprintf(stderr, "%s: result %d error %d (%s) status %d/%d framing %d body %zu bytes\n",
                 what, static_cast<int>(o.result), static_cast<int>(o.error),
                 net::errorReason(o.error), o.statusCode, o.hasStatusLine ? 1 : 0,
                 static_cast<int>(o.framing), o.body.size());
}

// What is left of the body after a failure is of no use to anyone and is not compared.
Outcome outcomeOf(const ResponseReader& reader) {
    const bool failed = reader.result() == ResponseReader::Result::Error;
    return {reader.result(),        reader.error(),   reader.statusCode(),
            reader.hasStatusLine(), reader.framing(), failed ? std::string() : reader.body()};
}

// Small bounds make the header and body limits reachable with small inputs.
ResponseReader::Limits limitsFor(std::uint8_t flags) {
    switch (flags & 3) {
        case 1:
            return {64, 256};
        case 2:
            return {512, 16};
        case 3:
            return {4096, 0};
        default:
            return {};
    }
}

Outcome readInOnePiece(std::string_view response, ResponseReader::Limits limits, bool end) {
    ResponseReader reader(limits);
    reader.feed(response);
    if (end) reader.endOfConnection();
    return outcomeOf(reader);
}

Outcome readInPieces(std::string_view response, ResponseReader::Limits limits, bool end,
                     std::uint32_t seed) {
    ResponseReader reader(limits);
    std::uint32_t state = seed * 2654435761u + 1;
    bool settled = false;
    Outcome final{};
    while (!response.empty()) {
        std::size_t piece = 1;
        if (seed != 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            piece = 1 + state % 64;
        }
        piece = std::min(piece, response.size());
        const auto result = reader.feed(response.substr(0, piece));
        FUZZ_CHECK(result == reader.result());
        response.remove_prefix(piece);
        if (settled) FUZZ_CHECK(outcomeOf(reader) == final);
        if (!settled && result != ResponseReader::Result::NeedMore) {
            settled = true;
            final = outcomeOf(reader);
        }
    }
    if (end) {
        const auto result = reader.endOfConnection();
        FUZZ_CHECK(result == reader.result());
        if (settled) FUZZ_CHECK(outcomeOf(reader) == final);
    }
    return outcomeOf(reader);
}

}  // namespace

// Byte 0 seeds the read sizes (0: one byte at a time), byte 1 picks the bounds and whether the
// connection ends; the rest is the response.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t seed = data[0];
    const std::uint8_t flags = data[1];
    const std::string_view response(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto limits = limitsFor(flags);
    const bool end = (flags & 4) == 0;

    const Outcome whole = readInOnePiece(response, limits, end);
    const Outcome pieces = readInPieces(response, limits, end, seed);
    if (!(whole == pieces)) {
        print("in one piece", whole);
        print("in pieces", pieces);
    }
    FUZZ_CHECK(whole == pieces);

    using Result = ResponseReader::Result;
    FUZZ_CHECK(whole.body.size() <= limits.maxBodyBytes);
    FUZZ_CHECK((whole.result == Result::Error) == (whole.error != ResponseReader::Error::None));
    if (end) FUZZ_CHECK(whole.result != Result::NeedMore);
    if (whole.result == Result::Done) {
        FUZZ_CHECK(whole.framing != ResponseReader::Framing::Unknown);
        if (whole.framing == ResponseReader::Framing::None) FUZZ_CHECK(whole.body.empty());
        if (whole.framing == ResponseReader::Framing::Length ||
            whole.framing == ResponseReader::Framing::None)
            FUZZ_CHECK(response.find(whole.body) != std::string_view::npos);
    }
    return 0;
}
