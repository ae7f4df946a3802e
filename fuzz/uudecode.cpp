// The streaming uudecoder of file contents, fed in pieces of every size: however the bytes
// are cut, it ends in the same state with the same bytes, and what the encoder writes
// decodes to what it was given.
//
// The first byte of the input seeds the cuts; the rest is the stream.
#include "FuzzSupport.h"

#include "shell/Uuencode.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kName = "f-o_++_o-f";

struct Outcome {
    kw::UUDecoder::State state;
    std::string out, error, preamble, rest;
    int mode;
    unsigned long long decoded;
    bool operator==(const Outcome&) const = default;
};

// Cuts of lengths 1 to 64 from a small linear congruential sequence.
template <typename Feed>
void inPieces(std::string_view input, uint8_t seed, Feed feed) {
    uint32_t state = seed | 1u;
    while (!input.empty()) {
        state = state * 1103515245u + 12345u;
        const size_t length = std::min<size_t>(input.size(), 1 + (state >> 16) % 64);
        feed(input.substr(0, length));
        input.remove_prefix(length);
    }
}

Outcome decode(std::string_view stream, int seed) {
    kw::UUDecoder decoder{std::string(kName)};
    Outcome o;
    if (seed < 0)
        decoder.feed(stream, o.out);
    else
        inPieces(stream, static_cast<uint8_t>(seed), [&](std::string_view piece) { decoder.feed(piece, o.out); });
    o.state = decoder.state();
    o.error = decoder.error();
    o.preamble = decoder.preamble();
    o.rest = decoder.rest();
    o.mode = decoder.mode();
    o.decoded = decoder.decodedBytes();
    kwfuzz::require(o.decoded == o.out.size(), "the decoded count differs from the bytes given out");
    kwfuzz::require(decoder.failed() == !o.error.empty(), "a failure without its reason, or a reason without failure");
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t seed = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    const Outcome whole = decode(input, -1);
    kwfuzz::require(decode(input, seed) == whole, "cutting the stream changes what it decodes to");

    // The input as file contents: encoded, with a host's complaint in front, and decoded.
    std::string stream = "sh: some complaint\n" + kw::UUEncoder::beginLine(seed & 0777, kName);
    const size_t bodyStart = stream.size();
    kw::UUEncoder encoder;
    inPieces(input, static_cast<uint8_t>(seed + 1), [&](std::string_view piece) { encoder.encode(piece, stream); });
    encoder.finish(stream);
    constexpr std::string_view kTail = "`\nend\n";
    kwfuzz::require(stream.size() - bodyStart - kTail.size() == kw::uuencodedLength(input.size()),
                    "the encoded length is not what uuencodedLength promised");
    stream += "after";
    const Outcome round = decode(stream, seed);
    kwfuzz::require(round.state == kw::UUDecoder::State::Done, "an encoded stream does not decode to its end");
    kwfuzz::require(round.out == input, "an encoded stream decodes to other bytes");
    kwfuzz::require(round.mode == (seed & 0777), "the begin line's mode is read wrongly");
    kwfuzz::require(round.rest == "after", "what follows the end line is lost");
    return 0;
}
