// The answer of a shell connection's listing, from the bytes the host sends to the entries
// of a directory: the shell's words before the block, the uudecode of the block, the real
// names after the marker, and every ls line.
//
// The first byte picks how the rest is read. Bit 0: the rest is the decoded listing, which
// is encoded here the way the listing command sends it, so that the fuzzer works on ls
// lines rather than on uuencoded text. Bit 1: a shell complaint comes before the block.
// Bits 2-3: the ls style (-b escapes, -F marks). Bit 4: a link's listing (operation 35).
// Bits 5-7: the owner column's width.
#include "FuzzSupport.h"

#include "model/KWOpCode.h"
#include "shell/KWRexecFileRep.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/LsListing.h"
#include "shell/Uuencode.h"
#include "util/PathAdditions.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono;

constexpr uint8_t kDecodedInput = 1, kComplaintFirst = 2, kEscaped = 4, kClassified = 8, kLinkListing = 16;
constexpr int kOwnerWidthShift = 5;
constexpr std::string_view kBlockName = "f-o_++_o-f";

std::string encodedAnswer(std::string_view listing, bool complaintFirst) {
    std::string answer = complaintFirst ? "sh: 1: warning: something odd\n" : "";
    answer += kw::UUEncoder::beginLine(0644, kBlockName);
    kw::UUEncoder encoder;
    encoder.encode(listing, answer);
    encoder.finish(answer);
    return answer;
}

// Every view of an accepted line lies in that line, and the name is never empty.
void checkLines(std::string_view listing, int ownerWidth, bool classified) {
    const kw::LsClock clock = kw::LsClock::forNow(sys_days{year{2026} / 12 / 20});
    size_t pos = 0;
    while (pos <= listing.size()) {
        size_t end = listing.find('\n', pos);
        if (end == std::string_view::npos) end = listing.size();
        const std::string_view line = listing.substr(pos, end - pos);
        pos = end + 1;
        kw::isTotalLine(line);
        auto entry = kw::parseLsLine(line, ownerWidth, clock, classified);
        if (!entry) continue;
        for (std::string_view part : {entry->permissionText, entry->linkCount, entry->owner, entry->group, entry->size,
                                      entry->deviceNumbers, entry->dateText, entry->name, entry->linkTarget})
            kwfuzz::require(kwfuzz::inside(part, line), "a field of an ls line lies outside the line");
        kwfuzz::require(!entry->name.empty(), "an accepted ls line has an empty name");
        kwfuzz::require(entry->permissionText.size() == 10, "the permission text is not ten characters");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const int ownerWidth = flags >> kOwnerWidthShift ? 4 + 2 * (flags >> kOwnerWidthShift) : 0;
    const bool classified = flags & kClassified;
    const std::string answer = flags & kDecodedInput ? encodedAnswer(rest, flags & kComplaintFirst) : std::string(rest);

    KWDecodedListing decoded = KWRexecFileRep::decodeAnswer(answer);
    kwfuzz::require(kwfuzz::inside(decoded.listing, decoded.text), "the listing lies outside the decoded text");
    for (std::string_view name : decoded.realNames)
        kwfuzz::require(kwfuzz::inside(name, decoded.text), "a real name lies outside the decoded text");
    for (const auto& [name, kind] : decoded.linkTargets)
        kwfuzz::require(kwfuzz::inside(name, decoded.text), "a link's name lies outside the decoded text");
    checkLines(decoded.listing, ownerWidth, classified);

    auto doc = std::make_shared<KWRexecFileSystemRep>();
    KWFileRepPtr root = doc->newDirectoryRep(KWTypeDirectory, "host");
    doc->setRootRep(root);
    KWFileRepPtr dir = doc->directoryForPath("/home/joe");
    std::string lsFlags = "-la --full-time";
    if (flags & kEscaped) lsFlags += " -b";
    if (classified) lsFlags += " -F";
    doc->setLsStyle(lsFlags, ownerWidth);
    std::string error;
    // An empty answer only raises an alert.
    if (answer.empty()) return 0;
    const int op = flags & kLinkListing ? KWOpLoadLinkTarget : KWOpLoadDirectory;
    auto& shellDir = static_cast<KWRexecFileRep&>(*dir);
    shellDir.parseData(answer, op, doc.get(), dir->fullPath(), false, &error);
    // Nothing a listing names may step out of its directory.
    for (const KWFileRepPtr& child : dir->fileArray())
        kwfuzz::require(kw::isPlainName(child->filename()), "a listed name is no plain name");
    doc.reset();
    kwfuzz::settle();
    return 0;
}
