// The FTP listing readers, every style: a listing as a data connection brings it, read by the
// pure reader and applied to a directory, with the promises both make checked.
//
// The first byte picks the style (1 to 9), the second how the rest is read: bit 0 the -F
// marks, bit 1 a link's listing (operation 35), bits 2-7 the owner column's width.
#include "FuzzSupport.h"

#include "ftp/FtpListing.h"
#include "ftp/KWFTPFileRep.h"
#include "model/KWOpCode.h"
#include "shell/KWRexecFileSystemRep.h"
#include "util/PathAdditions.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kStyles = 9;
constexpr uint8_t kClassified = 1, kLinkListing = 2;
constexpr int kOwnerWidthShift = 2;

// A connection document that names its listing layout, as the FTP connection's does.
class FtpListingDocument : public KWRexecFileSystemRep, public KWFTPListingSource {
public:
    kw::ftp::ListingFormat format;
    kw::ftp::ListingFormat listingFormat() const override { return format; }
};

bool insideListing(std::string_view part, std::string_view data, const kw::ftp::Listing& listing) {
    if (kwfuzz::inside(part, data)) return true;
    for (const std::string& made : listing.madeNames)
        if (kwfuzz::inside(part, made)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono;
    using kwfuzz::inside;
    using kwfuzz::require;
    if (size < 2) return 0;
    const uint8_t flags = data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    kw::ftp::ListingFormat format;
    format.style = 1 + data[0] % kStyles;
    format.classified = flags & kClassified;
    format.ownerNameLength = flags >> kOwnerWidthShift;
    const kw::LsClock clock = kw::LsClock::forNow(sys_days{year{2026} / 12 / 20});

    const kw::ftp::Listing listing = kw::ftp::parseListing(rest, format, clock);
    require(inside(listing.errorText, rest), "the error text lies outside the data");
    require(!listing.failed || listing.entries.empty(), "a failed listing has entries");
    for (const kw::ftp::ListingEntry& e : listing.entries) {
        for (std::string_view part : {e.name, e.linkTarget, e.owner, e.group, e.dateText})
            require(insideListing(part, rest, listing), "a field of an entry lies outside the listing");
        require(kw::isPlainName(e.name), "an entry's name is no plain name");
        require(e.size >= -1, "a size below -1");
        require(e.permissions >= 0 && e.permissions <= 07777, "permissions beyond the mode bits");
    }
    for (std::string_view line : listing.unread) require(inside(line, rest), "an unread line lies outside the data");

    // The same bytes as a connection's listing of a directory.
    auto doc = std::make_shared<FtpListingDocument>();
    doc->format = format;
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
