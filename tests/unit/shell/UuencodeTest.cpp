/*
 * Checks the uuencode encoder and decoder against each other, against streams built by hand and
 * against the system's own tools. Text usually comes from encodeWhole and goes into a UUDecoder,
 * often cut into pieces of several sizes, because the result must not depend on where the stream
 * is split. The decoder goes from SeekingBegin through Body and SeekingEnd to Done, or stops in
 * Failed, and the tests judge it by that state, its output and the text it kept around the data.
 * One decoder serves one stream, so loops create a new one for each run.
 */
#include "shell/Uuencode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

namespace {

// The encoder writes this name and the decoder waits for it; a begin line with another name does
// not start the data.
constexpr const char* kName = "f-o_++_o-f";

std::string randomBytes(size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    return bytes;
}

std::string encodeWhole(const std::string& bytes, int mode = 0600) {
    kw::UUEncoder encoder;
    std::string out = kw::UUEncoder::beginLine(mode, kName);
    encoder.encode(bytes, out);
    // Writes what is left of an incomplete line, then the "`" line and the end line, so it must
    // come last and once.
    encoder.finish(out);
    return out;
}

// Feeds the text in pieces of `piece` bytes.
std::string decodeInPieces(const std::string& text, size_t piece, kw::UUDecoder& decoder) {
    std::string out;
    // substr shortens the last piece by itself. `piece` must be above zero, or the loop would not
    // advance. The decoder belongs to the caller, who looks at its state afterwards.
    for (size_t at = 0; at < text.size(); at += piece) decoder.feed(std::string_view(text).substr(at, piece), out);
    return out;
}

}  // namespace

// 100 bytes split into 45, 45 and 10. The first character is the count plus 32: 77 is 'M' and 42
// is '*'. Every 3 bytes become 4 characters, so a full line has 1 + 60 and the last, with 4
// groups, 1 + 16.
TEST(Uuencode, LineLayoutOfAHundredBytes) {
    std::string text = encodeWhole(std::string(100, 'x'));
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "begin 600 f-o_++_o-f");
    EXPECT_EQ(got[1][0], 'M');  // 45 bytes
    EXPECT_EQ(got[1].size(), 61u);
    EXPECT_EQ(got[2][0], 'M');
    EXPECT_EQ(got[3][0], '*');  // 10 bytes
    EXPECT_EQ(got[3].size(), 17u);
    EXPECT_EQ(got[4], "`");
    EXPECT_EQ(got[5], "end");
    // Position 16 lies inside the name, past both blanks of the begin line. A zero value must be
    // written as "`" and not as a blank.
    EXPECT_EQ(text.find(' ', 16), std::string::npos) << "no blank inside the data lines";
}

TEST(Uuencode, RoundTripsEverySizeAtEverySplit) {
    // The sizes lie around the 3-byte group and the 45-byte line. Among the pieces, 62 is a full
    // data line with its newline and 61 the same without it.
    for (size_t size : {0, 1, 2, 3, 44, 45, 46, 89, 90, 91, 100, 32767, 32768}) {
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        const std::string text = encodeWhole(bytes);
        // The 6 is the length of the "`" line and the end line with their newlines.
        EXPECT_EQ(text.size(), kw::UUEncoder::beginLine(0600, kName).size() + kw::uuencodedLength(size) + 6) << size;
        for (size_t piece : {1, 7, 61, 62, 4096, 1 << 20}) {
            kw::UUDecoder decoder(kName);
            EXPECT_EQ(decodeInPieces(text, piece, decoder), bytes) << size << " in pieces of " << piece;
            EXPECT_TRUE(decoder.done()) << size;
            EXPECT_EQ(decoder.mode(), 0600);
        }
    }
}

TEST(Uuencode, EncoderTakesInputInAnyPieces) {
    const std::string bytes = randomBytes(10000, 7);
    kw::UUEncoder encoder;
    std::string out = kw::UUEncoder::beginLine(0644, kName);
    // 13 is a multiple of neither 3 nor 45, so groups and lines run across calls and the encoder
    // has to carry the remainder over.
    for (size_t at = 0; at < bytes.size(); at += 13) encoder.encode(std::string_view(bytes).substr(at, 13), out);
    encoder.finish(out);
    EXPECT_EQ(out, encodeWhole(bytes, 0644));
}

TEST(Uuencode, DecoderKeepsTheHostsWordsAndWhatFollows) {
    kw::UUDecoder decoder(kName);
    std::string out;
    decoder.feed("uuencode: secret: Permission denied\nbegin 644 /home/u/.ssh/authorized_keys\n", out);
    EXPECT_EQ(decoder.state(), kw::UUDecoder::State::SeekingBegin) << "only the expected name starts the data";
    decoder.feed(encodeWhole("hello") + "\036KW>\036\n", out);
    EXPECT_TRUE(decoder.done());
    EXPECT_EQ(out, "hello");
    EXPECT_NE(decoder.preamble().find("Permission denied"), std::string::npos);
    // Bytes after the end line are handed back unchanged, even when they came in the same feed as
    // the data.
    EXPECT_EQ(decoder.rest(), "\036KW>\036\n");
}

TEST(Uuencode, DecoderRefusesDamagedStreams) {
    const std::string good = encodeWhole(randomBytes(200, 3));
    struct Case {
        const char* what;
        std::string text;
        kw::UUDecoder::State state;
    };
    const std::string begin = kw::UUEncoder::beginLine(0600, kName);
    // Dropping the last 4 characters removes just "end" and its newline, so the decoder is still
    // waiting for it. "M" promises 45 bytes but only 4 characters follow. "#" promises 3 bytes and
    // has the right length, so that row fails only because "~" is outside the alphabet.
    const Case cases[] = {
        {"cut before the end line", good.substr(0, good.size() - 4), kw::UUDecoder::State::SeekingEnd},
        {"cut inside the data", good.substr(0, good.size() / 2), kw::UUDecoder::State::Body},
        {"no begin line at all", "sh: uuencode: not found\n", kw::UUDecoder::State::SeekingBegin},
        {"a short line", begin + "M86)C\n", kw::UUDecoder::State::Failed},
        {"a character outside the alphabet", begin + "#~~~~\n", kw::UUDecoder::State::Failed},
        {"a blank line", begin + "\n`\nend\n", kw::UUDecoder::State::Failed},
        {"something else than end", begin + "`\nrm -rf ~\n", kw::UUDecoder::State::Failed},
        {"an overlong line", begin + std::string(2 * kw::kUUMaxLineLength, 'M'), kw::UUDecoder::State::Failed},
    };
    for (const Case& c : cases) {
        kw::UUDecoder decoder(kName);
        decodeInPieces(c.text, 100, decoder);
        EXPECT_EQ(decoder.state(), c.state) << c.what;
        EXPECT_FALSE(decoder.done()) << c.what;
    }
}

namespace {

// One body line for any count the count character can hold (encoders stop at 45).
std::string bodyLine(const std::string& bytes) {
    auto six = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
    // The count has to fit in six bits, so at most 63 bytes go into one line.
    std::string line(1, six(static_cast<unsigned>(bytes.size())));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // A last group with fewer than three bytes is filled with zeros; the count tells the
        // decoder how many bytes are real.
        unsigned b[3] = {0, 0, 0};
        for (size_t k = 0; k < 3 && i + k < bytes.size(); ++k) b[k] = static_cast<unsigned char>(bytes[i + k]);
        // Splits 24 bits into four values of six. "aaa" (0x61 three times) gives 24, 22, 5 and 33,
        // written "86%A".
        line += six(b[0] >> 2);
        line += six(((b[0] << 4) | (b[1] >> 4)) & 63);
        line += six(((b[1] << 2) | (b[2] >> 6)) & 63);
        line += six(b[2] & 63);
    }
    return line + "\n";
}

}  // namespace

// Streams that broke the decoder once, as the fuzzer found them, and what they must give.
TEST(Uuencode, InputsFoundByFuzzing) {
    const std::string begin = kw::UUEncoder::beginLine(0644, kName);
    // 63 is the largest count, written as "_", with 84 characters after it. The 46-byte line ends
    // in a group with a single real byte, so two filler bytes must be dropped.
    const std::string wide = randomBytes(63, 5);
    struct Case {
        const char* what;
        std::string text;
        kw::UUDecoder::State state;
        std::string out;
    } cases[] = {
        // It overran the decoder's line buffer, which held 45 bytes and a little.
        {"a line of 63 bytes", begin + bodyLine(wide) + "`\nend\n", kw::UUDecoder::State::Done, wide},
        {"a line of 46 bytes", begin + bodyLine(wide.substr(0, 46)) + "`\nend\n", kw::UUDecoder::State::Done,
         wide.substr(0, 46)},
    };
    for (const Case& c : cases) {
        for (size_t piece : {1, 64, 1 << 16}) {
            kw::UUDecoder decoder(kName);
            EXPECT_EQ(decodeInPieces(c.text, piece, decoder), c.out) << c.what << " in pieces of " << piece;
            EXPECT_EQ(decoder.state(), c.state) << c.what << " in pieces of " << piece;
        }
    }
}

// However the network cuts the stream, a line too long to be uuencode is refused in the data
// and cut short before it, never taken whole.
TEST(Uuencode, AnOverlongLineIsTheSameInAnyPieces) {
    const std::string begin = kw::UUEncoder::beginLine(0644, kName);
    const std::string line = bodyLine(std::string(45, 'a'));
    // The line begins as a correct one of 45 bytes, so a decoder that judged it by its start alone
    // would accept it.
    const std::string overlong = line.substr(0, line.size() - 1) + std::string(kw::kUUMaxLineLength, 'A') + "\n";
    const std::string noise = std::string(2 * kw::kUUMaxLineLength, 'x') + "\n";
    for (size_t piece : {1, 100, 1 << 20}) {
        SCOPED_TRACE(piece);
        kw::UUDecoder data(kName);
        decodeInPieces(begin + overlong + "`\nend\n", piece, data);
        EXPECT_TRUE(data.failed());
        kw::UUDecoder before(kName);
        EXPECT_EQ(decodeInPieces(noise + encodeWhole("ok"), piece, before), "ok");
        // The noise line is cut to the same length for each piece size, so the limit cannot depend
        // on how much arrived at once.
        EXPECT_EQ(before.preamble().size(), kw::kUUMaxLineLength + 1);
    }
}

TEST(Uuencode, NoiseBeforeTheDataIsBounded) {
    kw::UUDecoder decoder(kName);
    std::string out;
    const std::string noise(1 << 20, 'x');
    decoder.feed(noise, out);
    // The newline ends the long noise line; without it the begin line would not stand at the start
    // of a line.
    decoder.feed("\n" + encodeWhole("data"), out);
    EXPECT_TRUE(decoder.done());
    EXPECT_EQ(out, "data");
    EXPECT_LE(decoder.preamble().size(), 64u * 1024 + 1);
}

// The hosts' own tools read what we write, and we read what they write.
TEST(Uuencode, AgreesWithTheSystemTools) {
    kwtest::TempDir dir;
    const std::string bytes = randomBytes(100000, 11);
    const std::string file = dir.file("data.bin");
    kwtest::writeFile(file, bytes);

    kw::UUDecoder decoder(kName);
    std::string decoded;
    decoder.feed(kwtest::commandOutput("uuencode '" + file + "' f-o_++_o-f"), decoded);
    EXPECT_TRUE(decoder.done());
    EXPECT_EQ(decoded, bytes);

    const std::string encoded = dir.file("data.uu");
    kwtest::writeFile(encoded, encodeWhole(bytes));
    // -o overrides the name in the begin line, so the decoded bytes come back through the
    // command's output.
    EXPECT_EQ(kwtest::commandOutput("uudecode -o /dev/stdout '" + encoded + "'"), bytes);
}
