/*
 * Builds and recognises MacBinary headers in memory and works out the values that go into them.
 * buildHeader lays a FileInfo out at the offsets of the enum and finishes with crc16; readHeader
 * takes the same offsets apart again. looksLikeMacBinary shares the shape test with readHeader but
 * weighs the fork lengths against the file size instead of checking the CRC. macSeconds and
 * headerName have to be applied before a FileInfo reaches buildHeader, which stores its dates and
 * name bytes as given.
 */
#include "ftp/MacBinary.h"

#include <algorithm>

namespace kw::ftp::macbinary {

namespace {

constexpr uint16_t kPolynomial = 0x1021;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 2082844800;
constexpr unsigned char kMacBullet = 0xA5;
constexpr unsigned char kVersionTwo = 129;

// Where the fields stand in the header.
enum Offset : size_t {
    kOldVersion = 0,
    kNameLength = 1,
    kName = 2,
    kType = 65,
    kCreator = 69,
    kZeroFill = 74,
    kZeroFill2 = 82,
    kDataLength = 83,
    kResourceLength = 87,
    kCreated = 91,
    kModified = 95,
    kUnusedStart = 99,
    kWriterVersion = 122,
    kReaderVersion = 123,
    kCrc = 124,
    kCrcEnd = 126,
};

// Entry i is the CRC of the single byte i, which lets crc16 take a whole byte per step. Entry 1
// starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the top bit and leaves
// 0x1021.
const std::array<uint16_t, 256>& crcTable() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < t.size(); ++i) {
            uint16_t v = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit) v = static_cast<uint16_t>((v & 0x8000) ? (v << 1) ^ kPolynomial : v << 1);
            t[i] = v;
        }
        return t;
    }();
    return table;
}

// Most significant byte first, whatever the machine's own order: 0x01020304 is stored as 01 02 03
// 04.
void put32(Header& h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

uint32_t get32(std::string_view b, size_t at) {
    uint32_t v = 0;
    // Without the cast a byte such as 0xFF would be sign-extended where char is signed and wipe
    // out the bits gathered so far.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

unsigned char byteAt(std::string_view b, size_t at) { return static_cast<unsigned char>(b[at]); }

// A code shorter than four bytes leaves the rest of its field at zero; a longer one is cut.
void putCode(Header& h, size_t at, std::string_view code) {
    for (size_t i = 0; i < 4 && i < code.size(); ++i) h[at + i] = static_cast<unsigned char>(code[i]);
}

// The checks every MacBinary version shares: the old version byte and the two zero bytes
// that stood between fields, and a name of 1 to 63 bytes.
bool oldHeaderShape(std::string_view b) {
    // Reads fixed offsets without a size test, so callers first make sure that b holds kHeaderSize
    // bytes.
    const unsigned length = byteAt(b, kNameLength);
    return byteAt(b, kOldVersion) == 0 && byteAt(b, kZeroFill) == 0 && byteAt(b, kZeroFill2) == 0 && length >= 1 &&
           length <= kMaxNameLength;
}

}  // namespace

uint16_t crc16(std::string_view bytes) {
    const auto& table = crcTable();
    uint16_t crc = 0;
    // From 0, the single byte 0x01 gives table[1], 0x1021; empty input gives 0.
    for (char c : bytes) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xFF]);
    return crc;
}

uint32_t macSeconds(time_t unixTime) {
    std::tm local{};
    if (!::localtime_r(&unixTime, &local)) return 0;
    // tm_gmtoff counts seconds east of UTC, so UNIX time 0 in a zone one hour ahead becomes
    // 2082844800 + 3600 = 2082848400. The sum is 64 bits wide so that the range test sees an
    // overflow before the cast.
    const int64_t seconds = static_cast<int64_t>(unixTime) + kEpochDifference + local.tm_gmtoff;
    if (seconds < 0 || seconds >= static_cast<int64_t>(kForkLimit)) return 0;
    return static_cast<uint32_t>(seconds);
}

std::string headerName(std::string_view name) {
    std::string out(name.substr(0, kMaxNameLength));
    // Both replacements swap one byte for one, so the length cut above still holds: ".a:b" becomes
    // 0xA5 followed by "a/b".
    std::replace(out.begin(), out.end(), ':', '/');
    if (!out.empty() && out[0] == '.') out[0] = static_cast<char>(kMacBullet);
    return out;
}

Header buildHeader(const FileInfo& info) {
    Header h{};
    // A 70-byte name is stored as 63 bytes, ending at offset 64, just before the type field.
    const size_t length = std::min(info.name.size(), kMaxNameLength);
    h[kNameLength] = static_cast<unsigned char>(length);
    std::copy_n(info.name.begin(), length, h.begin() + kName);
    putCode(h, kType, info.type);
    putCode(h, kCreator, info.creator);
    put32(h, kDataLength, info.dataLength);
    put32(h, kResourceLength, info.resourceLength);
    put32(h, kCreated, info.created);
    put32(h, kModified, info.modified);
    h[kWriterVersion] = kVersionTwo;
    h[kReaderVersion] = kVersionTwo;
    // The CRC covers bytes 0 to 123, so every other field must be set before this point.
    const uint16_t crc = crc16(std::string_view(reinterpret_cast<const char*>(h.data()), kCrc));
    h[kCrc] = static_cast<unsigned char>(crc >> 8);
    h[kCrc + 1] = static_cast<unsigned char>(crc & 0xFF);
    return h;
}

std::optional<FileInfo> readHeader(std::string_view b) {
    if (b.size() < kHeaderSize || !oldHeaderShape(b)) return std::nullopt;
    FileInfo info;
    const uint16_t stored = static_cast<uint16_t>((byteAt(b, kCrc) << 8) | byteAt(b, kCrc + 1));
    // A reader version above 129 falls through to the older test and fails there, because its own
    // byte at 123 is not zero.
    if (crc16(b.substr(0, kCrc)) == stored && byteAt(b, kReaderVersion) <= kVersionTwo) {
        info.versionTwo = true;
    } else {
        // An older header: everything after the dates is zero, which a MacBinary II header
        // with a wrong CRC is not.
        for (size_t i = kUnusedStart; i < kCrcEnd; ++i)
            if (byteAt(b, i) != 0) return std::nullopt;
    }
    info.name = std::string(b.substr(kName, byteAt(b, kNameLength)));
    info.type = std::string(b.substr(kType, 4));
    info.creator = std::string(b.substr(kCreator, 4));
    info.dataLength = get32(b, kDataLength);
    info.resourceLength = get32(b, kResourceLength);
    info.created = get32(b, kCreated);
    info.modified = get32(b, kModified);
    return info;
}

bool looksLikeMacBinary(std::string_view start, uint64_t fileSize) {
    if (start.size() < kHeaderSize || fileSize < kHeaderSize) return false;
    if (!oldHeaderShape(start)) return false;
    // The forks must be in the file: a file that only starts with a few zero bytes is data.
    const uint64_t forks = uint64_t{get32(start, kDataLength)} + get32(start, kResourceLength);
    // The lengths are added in 64 bits, so two large forks cannot wrap round. A data length of 100
    // without a resource fork needs at least 228 bytes.
    return kHeaderSize + forks <= fileSize;
}

bool looksLikeText(std::string_view sample) {
    constexpr unsigned char kBell = 7, kCarriageReturn = 13, kEscape = 27, kSpace = 32;
    // Bytes from 0x80 up pass, so accented text counts as text, and so does an empty sample.
    return std::all_of(sample.begin(), sample.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= kSpace || (u >= kBell && u <= kCarriageReturn) || u == kEscape;
    });
}

size_t paddingFor(uint64_t length) {
    // A length of 300 leaves 44 over and needs 84 zeros.
    const size_t rest = static_cast<size_t>(length % kBlockSize);
    return rest == 0 ? 0 : kBlockSize - rest;
}

}  // namespace kw::ftp::macbinary
