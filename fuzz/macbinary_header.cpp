// The MacBinary header reader, on any bytes: it never reads past them, what it accepts has
// the shape of a header, and the header written from what it read reads back the same.
#include "FuzzSupport.h"

#include "ftp/MacBinary.h"

#include <cstdint>
#include <string_view>

using namespace kw::ftp::macbinary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)looksLikeText(input.substr(0, kTextSample));
    auto info = readHeader(input);
    kwfuzz::require(!info || size >= kHeaderSize, "a header read from fewer than 128 bytes");
    if (!info) return 0;
    kwfuzz::require(!info->name.empty() && info->name.size() <= kMaxNameLength, "a name length out of range");
    kwfuzz::require(info->type.size() == 4 && info->creator.size() == 4, "a type or creator not of four bytes");
    const uint64_t forks = uint64_t{info->dataLength} + info->resourceLength;
    kwfuzz::require(looksLikeMacBinary(input, kHeaderSize + forks), "a header read is not taken for MacBinary");

    const Header again = buildHeader(*info);
    const std::string_view written(reinterpret_cast<const char*>(again.data()), again.size());
    auto back = readHeader(written);
    kwfuzz::require(back && back->versionTwo, "a written header does not read back as MacBinary II");
    kwfuzz::require(back->name == info->name && back->type == info->type && back->creator == info->creator,
                    "a written header reads back another name, type or creator");
    kwfuzz::require(back->dataLength == info->dataLength && back->resourceLength == info->resourceLength &&
                        back->created == info->created && back->modified == info->modified,
                    "a written header reads back other lengths or dates");
    return 0;
}
