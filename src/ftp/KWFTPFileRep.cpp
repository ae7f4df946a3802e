/*
 * Turns the bytes of an FTP listing into the children of a directory rep and adapts a few
 * inherited file actions to what FTP can do. parseData() gets the layout from the document, and
 * parseListingData() then rules out empty, failed and cut-short data before applyListing() touches
 * the children. Existing child reps are reused by name, so a reload updates objects that others
 * may already hold. When a link is being resolved, the same path also decides whether it leads to
 * a file or to a directory. Finished operations have their result codes reduced before the base
 * class sees them.
 */
#include "ftp/KWFTPFileRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWFileSystemRep.h"
#include "model/KWIconLookup.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

namespace {

using kw::ftp::Listing;
using kw::ftp::ListingEntry;

// Return codes of a finished operation.
constexpr int kDone = 1;
constexpr int kFailed = 2;
constexpr int kAborted = 4;
constexpr int kOwnCompletion = 6;  // the operation finished itself: nothing to add
// Permission bits beyond rwx for all: set-user-ID, set-group-ID, sticky.
constexpr int kPlainPermissions = 0777;

// Type numbers 1 to 99 are the directory kinds; 0 and anything from 100 up are not.
bool isDirectoryType(int type) { return type >= 1 && type <= 99; }

// Blanks, line ends and NULs alone do not count as content, so a reply of just "\r\n" is taken as
// an empty directory.
bool holdsLine(std::string_view data) {
    for (char c : data)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') return true;
    return false;
}

// A listing of a link that names only the link (or the path it was asked for): the link
// points to a file, not a directory.
bool listsOnlyItself(const Listing& listing, const std::string& name, const std::string& path) {
    // Dropped names count too, since a server may answer with the full path, which cannot be a
    // file name. For a link "a" listed as "/pub/a", the sole names "a", "/pub/a" and "pub/a"
    // match, but "ba" does not. Two or more names mean a directory's contents.
    const size_t named = listing.entries.size() + listing.droppedNames.size();
    if (named != 1) return false;
    const std::string_view only = listing.entries.empty() ? listing.droppedNames[0] : listing.entries[0].name;
    return only == name || only == path || (only.size() > name.size() && kw::hasSuffix(only, "/" + name));
}

void traceEntry(const ListingEntry& e) {
    // Checked first so that the long text below is not built for every entry when tracing is off.
    if (kw::loggingLevel() <= 1) return;
    kw::traceText(1, "|" + std::string(e.name) + "||" + std::to_string(e.fileType) + "||" +
                         std::to_string(static_cast<long long>(e.size)) + "||" + std::string(e.owner) + "||" +
                         std::string(e.group) + "||" + std::string(e.dateText) + "||" + std::string(e.linkTarget) +
                         "|\n");
}

}  // namespace

KWFileRepPtr KWFTPFileRep::newWithType(int type, std::string name, KWFileSystemRep* fs) {
    return make<KWFTPFileRep>(type, std::move(name), fs);
}

int KWFTPFileRep::parseData(std::string_view data, int opcode, KWFileSystemRep* fs, const std::string& path,
                            bool isSubthread, std::string* error) {
    // The layout comes from a separate interface, so the document is cast across to it. A null or
    // non-FTP document ends here with 0 and the children untouched.
    auto* source = dynamic_cast<const KWFTPListingSource*>(fs);
    if (!source) {
        if (error) *error = "not an FTP connection: no listing style for " + path;
        kw::traceText(0, "parseData: not an FTP connection, no listing style for " + path + "\n");
        return 0;
    }
    return parseListingData(data, opcode, source->listingFormat(), fs, path, isSubthread, error);
}

// The checks run from cheap to costly, and those that reject the data return before
// applyListing(), leaving the children as they were. Only an empty listing clears them without
// parsing.
int KWFTPFileRep::parseListingData(std::string_view data, int opcode, const kw::ftp::ListingFormat& format,
                                   KWFileSystemRep* fs, const std::string& path, bool isSubthread, std::string* error) {
    const bool linkTarget = opcode == KWOpLoadLinkTarget;
    if (!holdsLine(data)) {
        // An empty directory (a link to one, when a link was listed).
        if (linkTarget) setFileType(KWTypeDirectory);
        setFileDict({});
        return 1;
    }
    if (pastCeilings(data, path, error)) return 0;
    const bool totalFirst = format.style == kw::ftp::kListingUnixTotal || format.style == kw::ftp::kListingWebTen;
    // In these two layouts a directory's listing opens with a "total" line. If it is missing when
    // a link was listed, the link leads to a file, and the 0 returned means there are no children
    // to read.
    if (linkTarget && totalFirst && data.substr(0, 5) != "total") {
        becomeLinkToFile();
        return 0;
    }
    const Listing listing = kw::ftp::parseListing(data, format, kw::LsClock::fromNow());
    // Tested before the line-end check, so that a server message without a final line end is
    // reported in its own words and not as a cut-short listing.
    if (listing.failed) {
        const std::string message(listing.errorText);
        setFailureStatus(message);
        if (error) *error = message;
        return 2;
    }
    if (!listing.endsWithLineEnd) {
        // Servers end every line: the data stopped inside one, and what came is not all.
        const std::string message = "The listing of " + path + " was cut short";
        kw::traceText(0, message + "\n");
        if (error) *error = message;
        return 2;
    }
    if (linkTarget && listsOnlyItself(listing, filename(), path)) {
        becomeLinkToFile();
        return 0;
    }
    applyListing(listing, fs, parent() == nullptr, isSubthread);
    // Set after applyListing(), because a "." entry there writes its own type to this rep.
    if (linkTarget) setFileType(KWTypeDirectory);
    return 1;
}

// Builds the new set of children beside the old one and swaps it in at the end. A child the server
// no longer lists drops out simply by not being carried over.
void KWFTPFileRep::applyListing(const Listing& listing, KWFileSystemRep* fs, bool isRoot, bool isSubthread,
                                std::vector<KWFileRepPtr>* inOrder) {
    // Server bytes go to the log file only, never to a terminal.
    for (std::string_view line : listing.unread) kw::traceText(0, "Not a listing entry:" + std::string(line) + "\n");
    for (std::string_view name : listing.droppedNames)
        kw::traceText(0, "A name no file can have, left out:" + std::string(name) + "\n");

    auto values = [&](const ListingEntry& e) {
        traceEntry(e);
        if (!e.dateText.empty() && !e.modifyDate) kw::traceText(0, "Could not parse date:" + std::string(e.dateText) + "\n");
    };
    if (listing.self && !isRoot) {
        const ListingEntry& e = *listing.self;
        values(e);
        const std::string owner(e.owner), group(e.group), target(e.linkTarget);
        // No name is passed, because the entry is called "." and this directory keeps its own. The
        // size is -1, as for every directory here.
        resetValues(fs, nullptr, true, e.fileType, -1, KWStatusValid, &owner, &group, e.permissions, e.upperAscii,
                    e.modifyDate, 0, target.empty() ? nullptr : &target, nullptr);
    }

    KWChildMap fresh;
    fresh.reserve(listing.entries.size());
    // Points to the current children, so setFileDict() must wait until the loop has finished its
    // lookups.
    const KWChildMap* old = children();
    for (const ListingEntry& e : listing.entries) {
        values(e);
        // Names stay the server's bytes; only what is shown is decoded.
        std::string name(e.name);
        const bool directory = isDirectoryType(e.fileType);
        KWFileRepPtr rep = old ? old->find(name) : nullptr;
        // A rep cannot change between file and directory. If "logs" was a file and is now a
        // directory, it gets a new rep; if the kind is the same, the old rep is kept and updated.
        if (rep && rep->isDirectory() != directory) rep = nullptr;
        if (!rep) rep = directory && fs ? fs->newDirectoryRep(KWTypeDirectory, name) : newWithType(e.fileType, name, fs);
        int package = 0;
        // The lookup is limited to types below KWTypeFile whose name has an extension, as a
        // directory "Notes.app" would have. On a worker `package` stays 0.
        if (!isSubthread && e.fileType < KWTypeFile) {
            const std::string extension = kw::pathExtension(name);
            if (!extension.empty()) package = KWIconLookup::shared().isKnownExtension(extension) ? 1 : 0;
        }
        const std::string owner(e.owner), group(e.group), target(e.linkTarget);
        if (auto* listed = dynamic_cast<KWRexecFileRep*>(rep.get())) {
            // A directory is marked invalid with size -1, because this listing says nothing about
            // its contents. A file's entry is complete, so it is valid at once.
            listed->resetValues(fs, &name, false, e.fileType, directory ? -1 : e.size,
                                directory ? KWStatusInvalid : KWStatusValid, &owner, &group, e.permissions,
                                e.upperAscii, e.modifyDate, package, target.empty() ? nullptr : &target, this);
        }
        // Must come before the insert, which moves `rep` away and leaves it empty.
        if (inOrder) inOrder->push_back(rep);
        fresh.insert(std::move(rep));
    }
    setFileDict(std::move(fresh));
}

void KWFTPFileRep::fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                          const std::string& name) {
    // Refused here, before the base class can start an operation that would only end in failure.
    if (code == KWOpLink) {
        kw::runAlert("Alert", "FTP protocol does not support linking");
        return;
    }
    KWRexecFileRep::fileOp(code, source, viewer, name);
}

int KWFTPFileRep::setPerms(int mode, int recursive, int changedFlag, int directories, int files) {
    kw::trace(2, "setPerms:%o recursive:%d on %s\n", mode, recursive, fullPath().c_str());
    // Asks only when a bit above rwx is set: 04755 brings up the alert, 0755 does not. Cancel is
    // the default button and returns 0 with nothing started.
    if (permissions() > kPlainPermissions) {
        const int answer = kw::runAlert("Alert",
                                        fullPath() + " has advanced permissions, this operation is likely to fail. You "
                                                     "should use a shell to change permissions on this file.",
                                        "Cancel", "Try Anyway");
        if (answer == kw::AlertDefault) return 0;
    }
    return KWRexecFileRep::setPerms(mode, recursive, changedFlag, directories, files);
}

// Reduces result codes for the base class: 1 and 4 pass unchanged, 6 skips the handling here, and
// the rest become 2. A 5 from loading a directory therefore first marks this rep unreadable and
// then goes on as 2.
void KWFTPFileRep::operationFinished(const std::string& key, const KWData& data, int retCode) {
    int code = retCode;
    if (retCode != kOwnCompletion) {
        auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
        // Above "aborted" are the refusals (5: permission denied).
        if (cell && cell->op() == KWOpLoadDirectory && retCode > kAborted) setRepStatus(KWStatusUnreadable, true);
        // Comes after the unreadable test, which needs the original code; once reduced to 2, a
        // refusal looks like any other failure.
        if (code != kDone && code != kAborted) code = kFailed;
    }
    KWRexecFileRep::operationFinished(key, data, code);
}
