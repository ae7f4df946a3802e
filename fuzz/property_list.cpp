// Old-style property lists as the program reads them from files and hosts: any text either
// fails with a place and a reason or gives a value that the writer writes back to text
// which reads as the same value.
#include "FuzzSupport.h"

#include "platform/PropertyList.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kw::PLParseResult parsed = kw::parsePropertyList(text);
    if (!parsed.ok()) {
        kwfuzz::require(parsed.error.line >= 1 && parsed.error.column >= 1, "a parse error without its place");
        kwfuzz::require(!parsed.error.message.empty(), "a parse error without its reason");
        return 0;
    }
    const std::string written = kw::writePropertyList(*parsed.value);
    kw::PLParseResult again = kw::parsePropertyList(written);
    kwfuzz::require(again.ok(), "written text does not read back");
    kwfuzz::require(*again.value == *parsed.value, "written text reads back as another value");
    return 0;
}
