// MLSD listings and MLST entries: any bytes read as a machine listing by the pure reader and
// applied to a directory, and each line read as the entry line of an MLST reply, with the
// promises of both checked.
//
// The first byte says how the rest is read: bit 0 a link's listing (operation 35).
#include "FuzzSupport.h"

#include "ftp/FtpListing.h"
#include "ftp/FtpMachineListing.h"
#include "ftp/KWFTPFileRep.h"
#include "model/KWOpCode.h"
#include "shell/KWRexecFileSystemRep.h"
#include "util/PathAdditions.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

constexpr uint8_t kLinkListing = 1;

class MachineListingDocument : public KWRexecFileSystemRep, public KWFTPListingSource {
public:
    kw::ftp::ListingFormat listingFormat() const override {
        kw::ftp::ListingFormat f;
        f.machine = true;
        return f;
    }
};

void checkEntry(const kw::ftp::ListingEntry& e, std::string_view bytes) {
    using kwfuzz::require;
    for (std::string_view part : {e.name, e.linkTarget, e.owner, e.group, e.dateText})
        require(kwfuzz::inside(part, bytes), "a fact of an entry lies outside its line");
    require(e.size >= -1, "a size below -1");
    require(e.permissions >= 0 && e.permissions <= 07777, "permissions beyond the mode bits");
    require(!e.dateText.empty() || !e.modifyDate, "a date read from no text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwfuzz::require;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    const kw::ftp::Listing listing = kw::ftp::parseMachineListing(rest);
    require(!listing.failed && listing.errorText.empty(), "a machine listing failed as a whole");
    for (const kw::ftp::ListingEntry& e : listing.entries) {
        checkEntry(e, rest);
        require(kw::isPlainName(e.name), "a child's name is no plain name");
        require(e.name != "." && e.name != "..", "the directory or its parent became a child");
    }
    if (listing.self) checkEntry(*listing.self, rest);
    for (std::string_view line : listing.unread) require(kwfuzz::inside(line, rest), "an unread line lies outside the data");
    for (std::string_view name : listing.droppedNames) require(kwfuzz::inside(name, rest), "a dropped name lies outside the data");

    // Each line as the entry line of an MLST reply, the way a transfer learns a file's facts.
    for (size_t at = 0; at < rest.size();) {
        const size_t end = std::min(rest.find('\n', at), rest.size());
        const std::string_view line = rest.substr(at, end - at);
        at = end + 1;
        if (auto entry = kw::ftp::parseMachineLine(line)) {
            checkEntry(entry->entry, line);
            require(!(entry->self && entry->parent), "an entry both the directory and its parent");
        }
    }

    // The same bytes as a connection's listing of a directory.
    auto doc = std::make_shared<MachineListingDocument>();
    KWFileRepPtr root = doc->newDirectoryRep(KWTypeDirectory, "host");
    doc->setRootRep(root);
    KWFileRepPtr dir = KWFTPFileRep::newWithType(KWTypeDirectory, "pub", doc.get());
    dir->setParent(root.get());
    root->addFileRep(dir);
    std::string error;
    const int op = flags & kLinkListing ? KWOpLoadLinkTarget : KWOpLoadDirectory;
    static_cast<KWFTPFileRep&>(*dir).parseData(rest, op, doc.get(), dir->fullPath(), true, &error);
    for (const KWFileRepPtr& child : dir->fileArray())
        require(kw::isPlainName(child->filename()), "a listed name is no plain name");
    doc.reset();
    kwfuzz::settle();
    return 0;
}
