// MacBinary II, the form in which Macintosh FTP servers take a file with its type, creator
// and dates: a 128-byte header, the data fork, zeros up to a multiple of 128 bytes. Only the
// data fork of a local file is sent; its resource fork length is always 0.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kw::ftp::macbinary {

constexpr size_t kHeaderSize = 128;
constexpr size_t kBlockSize = 128;
constexpr size_t kMaxNameLength = 63;
// A fork's length is 32 bits: larger files cannot be converted.
constexpr uint64_t kForkLimit = uint64_t{1} << 32;
// What the text test looks at of a file.
constexpr size_t kTextSample = 1024;

using Header = std::array<unsigned char, kHeaderSize>;

struct FileInfo {
    std::string name;            // the name's bytes as the header holds them
    std::string type, creator;   // four bytes each
    uint32_t dataLength = 0, resourceLength = 0;
    uint32_t created = 0, modified = 0;  // Macintosh seconds
    bool versionTwo = false;     // the header is MacBinary II, its CRC checked
};

// CRC-16 with polynomial 0x1021, initial 0, no reflection (XMODEM), as MacBinary II uses it.
uint16_t crc16(std::string_view bytes);

// Seconds since 1904 in local time, as Macintosh dates count them, for a UNIX time; the
// machine's own UTC offset at that moment applies. 0 for times before 1904 or past 2040.
uint32_t macSeconds(time_t unixTime);

// A local file's name as a header writes it: a leading "." as the bullet 0xA5, ":" (the Mac
// separator) as "/", cut to 63 bytes.
std::string headerName(std::string_view name);

// The header of `info` (name already in header form, see headerName), with the CRC.
Header buildHeader(const FileInfo& info);

// A header read back: MacBinary II with its CRC right, or an older header without version
// and CRC; nothing when the bytes are no MacBinary header.
std::optional<FileInfo> readHeader(std::string_view bytes);

// Whether a file of `fileSize` bytes that begins with `start` (at least 128 of them) already
// is MacBinary: the old header's zero bytes and name length, and forks that fit in the file.
bool looksLikeMacBinary(std::string_view start, uint64_t fileSize);

// Whether bytes (the file's first kTextSample) look like text: no control bytes other than
// BEL, BS, TAB, LF, VT, FF, CR and ESC.
bool looksLikeText(std::string_view sample);

// Zero bytes after a data fork of `length` bytes, to the next multiple of 128.
size_t paddingFor(uint64_t length);

}  // namespace kw::ftp::macbinary
