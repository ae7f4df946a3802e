/*
 * Parses saved listing text with the FTP parser, lets a directory rep on a temporary document turn
 * the result into file reps, and passes those to a callback.
 */
#include "ftp/FtpSavedListing.h"

#include "ftp/KWFTPFileRep.h"
#include "shell/KWRexecFileSystemRep.h"

namespace kw {

int forEachFtpEntry(const std::string& text, int style, const std::function<void(const KWFileRep&)>& each,
                    std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return 1;
    };
    if (!ftp::isListingStyle(style)) return fail("no FTP listing style " + std::to_string(style));
    const ftp::Listing listing = ftp::parseListing(text, ftp::ListingFormat{style, 0, false}, LsClock::fromNow());
    if (listing.failed) return fail(std::string(listing.errorText));
    // A document of its own, as for a saved ls listing: no host, nothing to ask.
    auto doc = std::make_shared<KWRexecFileSystemRep>();
    auto dir = KWFTPFileRep::newWithType(KWTypeDirectory, "listing", doc.get());
    std::vector<KWFileRepPtr> entries;
    static_cast<KWFTPFileRep*>(dir.get())->applyListing(listing, doc.get(), true, true, &entries);
    // No entries is an error only when lines were left unread; otherwise the answer is 0 without a
    // call to each.
    if (entries.empty() && !listing.unread.empty())
        return fail("no entries of FTP listing style " + std::to_string(style) + " found");
    // The references point into a local vector that is gone once this function returns.
    for (const KWFileRepPtr& e : entries) each(*e);
    return 0;
}

}  // namespace kw
