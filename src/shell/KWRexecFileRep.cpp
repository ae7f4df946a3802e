/*
 * Turns the answer of a remote ls into entries of the file tree and finishes the operations that
 * ask for it. When an answer arrives, operationFinished hands it to parseData, which has
 * decodeAnswer unpack the encoded block, tokenize build the children and takeLinkTargets mark the
 * links among them. RealNames gives back the bytes of names that ls could not show. The decoded
 * parts are views into one buffer, which must outlive their use. Existence checks end separately
 * in existenceFinished, and a selection starts one duplicate operation per member.
 */
#include "shell/KWRexecFileRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWFileSystemRep.h"
#include "model/KWIconLookup.h"
#include "model/KWLimits.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "shell/KWRexecFileSystemRep.h"
#include "util/PathAdditions.h"
#include "util/ShellQuoting.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

constexpr std::string_view kNamesMarker = "\036KWNAMES\036\n";
// Begins with a NUL byte, which no ls output holds.
constexpr std::string_view kLinksMarker{"\0KWLINKS\n", 9};

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The next line of `text` from `pos` (without its newline); pos moves past it.
std::string_view nextLine(std::string_view text, size_t& pos) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Without a final newline the last line ends at the end of the text. pos then equals the size,
    // which is what ends the callers' loops.
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return line;
}

// The names a directory holds, as the listing answer sent them, matched to the names ls showed:
// busybox shows every byte outside printable ASCII as "?", and a name that shows alike may
// stand for several real ones, taken in the order ls sorts by.
class RealNames {
public:
    explicit RealNames(const std::vector<std::string_view>& names) : names_(names), claimed_(names.size(), false) {
        shownForms_.reserve(names_.size());  // the keys below point into these
        for (std::string_view n : names_) shownForms_.push_back(KWRexecFileRep::visibleName(n));
        for (size_t i = 0; i < names_.size(); ++i) {
            // emplace keeps the first index when a name is sent twice; the second one stays
            // reachable through byShown_, which lists both.
            exact_.emplace(names_[i], i);
            byShown_[shownForms_[i]].push_back(i);
            longest_ = std::max(longest_, names_[i].size());
        }
        // Sorted by bytes, so that names which look alike are handed out in a fixed order:
        // "a\001b" and "a\002b" both show as "a?b", and the first such line claims the one with
        // \001.
        for (auto& [shown, list] : byShown_)
            std::sort(list.begin(), list.end(), [this](size_t a, size_t b) { return names_[a] < names_[b]; });
    }

    // Claims are left out on purpose: this only tells the line parser whether a text can be a
    // name, and the answer must not change while lines are being read.
    bool knows(std::string_view shown) const { return exact_.count(shown) != 0 || byShown_.count(shown) != 0; }

    // The real name for one ls showed; the shown name when none is left for it.
    std::string claim(std::string_view shown) {
        // Marking the name as taken makes the next line that shows alike get the next real name
        // instead of the same one again.
        if (auto i = unclaimed(shown)) {
            claimed_[*i] = true;
            return std::string(names_[*i]);
        }
        return std::string(shown);
    }

    // An unclaimed name that ends a line ls wrote after a blank, or stands before a link's
    // arrow in it; the longest when several do.
    std::optional<std::string_view> claimEndOf(std::string_view line) {
        // The search is bounded, so that a hostile answer cannot make it endless.
        if (searched_ >= kMaxSearchedLines) return std::nullopt;
        ++searched_;
        // The window is the longest name plus the blank before it. Blanks further left would leave
        // a text longer than any name searched for, so they are not tried.
        const size_t window = std::min(longest_, kLongestSearchedName) + 1;
        std::optional<size_t> found;
        // Going from the leftmost blank to the right tries the longest ending first: for a line
        // ending in " my file", "my file" is tried before "file".
        for (size_t blank = line.find(' ', line.size() > window ? line.size() - window : 0);
             !found && blank != std::string_view::npos; blank = line.find(' ', blank + 1))
            found = unclaimed(line.substr(blank + 1));
        // A link's line ends with its target, so the name stands before an arrow. A name may
        // itself hold " -> ", so each arrow is tried in turn from the left, again with the longest
        // text first.
        if (!found && !line.empty() && line[0] == 'l') {
            for (size_t arrow = line.find(kArrow); !found && arrow != std::string_view::npos; arrow = line.find(kArrow, arrow + 1))
                for (size_t blank = line.find(' ', arrow > window ? arrow - window : 0); !found && blank < arrow;
                     blank = line.find(' ', blank + 1))
                    found = unclaimed(line.substr(blank + 1, arrow - blank - 1));
        }
        if (!found) return std::nullopt;
        claimed_[*found] = true;
        return names_[*found];
    }

private:
    static constexpr std::string_view kArrow = " -> ";
    static constexpr size_t kMaxSearchedLines = 1000;
    static constexpr size_t kLongestSearchedName = 1024;

    std::optional<size_t> unclaimed(std::string_view shown) const {
        // The shown form goes first, because a "?" in it may be a real question mark or a masked
        // byte, and the sorted list settles which comes next. The exact match serves an ls that
        // lets bytes through unmasked, where the shown text is the real name.
        if (auto it = byShown_.find(shown); it != byShown_.end())
            for (size_t i : it->second)
                if (!claimed_[i]) return i;
        if (auto it = exact_.find(shown); it != exact_.end() && !claimed_[it->second]) return it->second;
        return std::nullopt;
    }

    // Views into the decoded answer: this object must not outlive the buffer they point into.
    std::vector<std::string_view> names_;
    std::vector<bool> claimed_;
    std::vector<std::string> shownForms_;
    // Both maps are keyed by views, exact_ into the names' own bytes and byShown_ into
    // shownForms_, so shownForms_ must not grow or change once the maps are filled.
    std::unordered_map<std::string_view, size_t> exact_;
    std::unordered_map<std::string_view, std::vector<size_t>> byShown_;
    size_t longest_ = 0;
    size_t searched_ = 0;
};

}  // namespace

KWFileRepPtr KWRexecFileRep::newWithType(int type, std::string name, KWFileSystemRep* fs) {
    return make<KWRexecFileRep>(type, std::move(name), fs);
}

// Quoted for a Bourne shell, so the result goes into a command line as one word and must not be
// quoted again.
std::string KWRexecFileRep::opfilename() const { return kw::bourneString(filename()); }

// Looks only at lines that name this very path, so that a complaint about an entry inside the
// directory does not mark the directory itself as failed.
int KWRexecFileRep::errorStatusForString(const std::string& text) const {
    const std::string path = fullPath();
    if (path.empty()) return 0;
    // ls names the path as it was given, alone or quoted: "ls: /a/b: ..." or "'/a/b': ...".
    auto namesPath = [&path](std::string_view line) {
        for (size_t at = line.find(path); at != std::string_view::npos; at = line.find(path, at + 1)) {
            const size_t end = at + path.size();
            // The path must stand as a whole word. For "/a/b", the line "ls: /a/bc: ..." does not
            // match because "c" follows, while "ls: /a/b: ..." does.
            const bool startsWord = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\'';
            const bool endsWord = end == line.size() || line[end] == ':' || line[end] == '\'';
            if (startsWord && endsWord) return true;
        }
        return false;
    };
    int status = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        std::string_view line = nextLine(text, pos);
        if (!namesPath(line)) continue;
        // The base class judges the single line; the qualified name keeps this override from
        // calling itself.
        int said = KWFileRep::errorStatusForString(std::string(line));
        // Unreadable outranks the other statuses and ends the search. Otherwise the last line that
        // gave a status decides.
        if (said == KWStatusUnreadable) return said;
        if (said != 0) status = said;
    }
    return status;
}

// ---- Names ---------------------------------------------------------------------------------

std::string KWRexecFileRep::unescapeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A lone backslash at the very end has nothing to escape and stays as it is.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        default:
            if (isOctal(e)) {
                int v = e - '0';
                // Takes up to two more octal digits, three in all, so a digit after them belongs
                // to the name. "\303" gives 3, then 24, then 195, the byte 0xC3.
                for (int k = 0; k < 2 && i + 1 < text.size() && isOctal(text[i + 1]); ++k) v = v * 8 + (text[++i] - '0');
                // Three digits reach up to 511, so the value is cut to one byte.
                out += static_cast<char>(v & 0xFF);
            } else {
                out += e;  // "\\", "\ " and the like stand for the character itself
            }
        }
    }
    return out;
}

std::string KWRexecFileRep::visibleName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) c = '?';
    }
    return out;
}

// ---- Decoding ------------------------------------------------------------------------------

KWDecodedListing KWRexecFileRep::decodeAnswer(std::string_view answer) {
    KWDecodedListing out;
    kw::ListingAnswer parts = kw::splitListingAnswer(answer);
    out.hasBlock = parts.hasBlock;
    // With no block in it, the whole answer is taken as error text, and hasBlock tells the caller
    // to treat it as a failure.
    if (!parts.hasBlock) {
        out.errorText = std::string(answer);
        return out;
    }
    out.errorText = std::string(parts.errorText);
    std::string_view block = parts.block;
    // The block's first line is its header, not encoded data, and is skipped. A block without a
    // line end has nothing to decode and leaves the text empty.
    size_t firstLineEnd = block.find('\n');
    if (firstLineEnd == std::string_view::npos) return out;
    out.text.assign(block.substr(firstLineEnd + 1));
    // Decoding writes over its own input and returns the decoded length, to which the text is then
    // cut. From here on the text must not change, since the listing, the names and the link
    // targets are views into it.
    size_t length = kw::uudecodeInPlace(out.text.data(), out.text.size());
    out.text.resize(length);
    std::string_view decoded = out.text;

    // The kinds of the links' targets follow the ls output, each entry a number, a blank and
    // the name, ended by NUL; a number never begins with the names' marker below.
    std::string_view rest = decoded;  // where the names' marker is looked for
    bool linksListed = false;
    // Only the first NUL is tested: if the marker does not stand there, no link section is taken
    // to be present.
    if (size_t links = decoded.find('\0'); links != std::string_view::npos && decoded.substr(links, kLinksMarker.size()) == kLinksMarker) {
        size_t pos = links + kLinksMarker.size();
        while (pos < decoded.size() && decoded.substr(pos, kNamesMarker.size()) != kNamesMarker) {
            size_t blank = decoded.find(' ', pos), nul = decoded.find('\0', pos);
            // A blank beyond the NUL belongs to a later entry, so this one is malformed. Reading
            // stops there, and the entries before it are kept.
            if (blank == std::string_view::npos || nul == std::string_view::npos || blank > nul) break;
            long long kind = kw::integerValue(decoded.substr(pos, blank - pos));
            // The first blank separates the number from the name, so later blanks stay in the
            // name: "2 my link" gives the name "my link" with kind 2.
            out.linkTargets.emplace_back(decoded.substr(blank + 1, nul - blank - 1), static_cast<int>(kind));
            pos = nul + 1;
        }
        // The rest is taken before decoded is cut back to the ls output alone; the other way round
        // its start would lie outside the view.
        rest = decoded.substr(pos);
        decoded = decoded.substr(0, links);
        linksListed = true;
    }

    // The real names come after a marker no ls output can hold (ls shows control bytes as "?"
    // when it needs the names sent).
    size_t marker = !linksListed ? rest.find(kNamesMarker)
                                 : kw::hasPrefix(rest, kNamesMarker) ? 0 : std::string_view::npos;
    if (marker != std::string_view::npos) {
        // Set even when no name follows, so that an empty list of names can be told from none
        // having been sent.
        out.hasNames = true;
        std::string_view names = rest.substr(marker + kNamesMarker.size());
        if (!linksListed) decoded = decoded.substr(0, marker);
        size_t pos = 0;
        while (pos < names.size()) {
            size_t nul = names.find('\0', pos);
            if (nul == std::string_view::npos) break;  // a name cut short is not a name
            out.realNames.push_back(names.substr(pos, nul - pos));
            pos = nul + 1;
        }
    }

    // ls writes its complaints about single entries before the listing itself.
    size_t pos = 0;
    while (pos < decoded.size()) {
        size_t start = pos;
        std::string_view line = nextLine(decoded, pos);
        if (kw::isTotalLine(line)) {
            // The listing starts with the "total" line itself, since tokenize expects to find and
            // skip it. The lines before it are left out.
            out.listing = decoded.substr(start);
            return out;
        }
    }
    // No "total" line was found: the decoded output joins the error text on a line of its own, and
    // the listing stays empty. parseData relies on both.
    if (!out.errorText.empty() && out.errorText.back() != '\n') out.errorText += '\n';
    out.errorText.append(decoded);
    return out;
}

// ---- Reading a listing ---------------------------------------------------------------------

int KWRexecFileRep::parseData(std::string_view data, int opcode, KWFileSystemRep* fs, const std::string& path, bool,
                              std::string* error) {
    // Returns 1 when the listing was read, 2 when the host's answer tells of a failure and 0 when
    // nothing could be made of it. operationFinished treats the last two alike.
    if (data.empty()) {
        setRepStatus(KWStatusInvalid, false);
        kw::runAlert("Internal Error", "Failed to load " + path);
        return 0;
    }
    KWDecodedListing answer = decodeAnswer(data);
    if (!answer.errorText.empty()) kw::trace(1, "ERROR:%s\n", answer.errorText.c_str());
    if (!answer.hasBlock) {
        setFailureStatus(std::string(data));
        if (error) *error = std::string(data);
        return 2;
    }
    // For a link's target, an answer without a "total" line means that the link leads to no
    // directory. The 0 returned counts as not loaded, and operationFinished then leaves the entry
    // as a link to a file.
    if (opcode == 35 && answer.listing.empty()) {
        setFileType(KWTypeLinkToFile);
        return 0;
    }
    // A single character, such as a lone newline, is no message.
    const bool possibleError = answer.errorText.size() > 1;
    // Without a "total" line the output was put into the error text, so that is what gets read: it
    // may still hold entries.
    std::string listing(answer.listing.empty() ? std::string_view(answer.errorText) : answer.listing);
    int result = tokenize(listing, answer.hasNames ? &answer.realNames : nullptr, fs, path, parent() == nullptr, error,
                          possibleError);
    // Has to come after tokenize, which puts the children in place that the kinds are assigned to.
    takeLinkTargets(answer.linkTargets);
    // Complaints about single entries do not fail the load. It fails when no child came out of it
    // and a message names this directory with a status the base class recognises.
    if (childCount() == 0 && possibleError && errorStatusForString(answer.errorText) != 0) {
        setFailureStatus(answer.errorText);
        if (error) *error = answer.errorText;
        return 2;
    }
    return result;
}

// Replaces the children by the listing's entries. They are collected in a map of their own and set
// at the end, so an early return leaves the old children in place.
int KWRexecFileRep::tokenize(std::string_view listing, const std::vector<std::string_view>* realNames,
                             KWFileSystemRep* fs, const std::string& path, bool isRoot, std::string* error,
                             bool possibleErrorDetected, bool requireTotal, std::vector<KWFileRepPtr>* inOrder) {
    size_t pos = 0;
    if (!listing.empty() && kw::isTotalLine(nextLine(listing, pos))) {
        // the "total" line is skipped
    } else if (requireTotal) {
        // Returns without a reason of its own, because the caller already holds the error text.
        if (possibleErrorDetected) return 0;
        size_t p = 0;
        std::string first(nextLine(listing, p));
        if (error) *error = first;
        setFailureStatus(first);
        return 0;
    } else {
        // The line just looked at was an entry, not a total, so reading goes back to the start.
        pos = 0;
    }

    // Checked before an entry is built, so an oversized listing costs no more than counting its
    // lines.
    if (pastCeilings(listing.substr(pos), path, error)) return 0;

    // On a file system of another kind this is null, and the listing is read with no fixed owner
    // width, no escapes and no type marks.
    auto* shell = dynamic_cast<KWRexecFileSystemRep*>(fs);
    const int ownerWidth = shell ? shell->ownerNameLength() : 0;
    const bool escaped = shell ? shell->lsEscapesNames() : false;
    const bool classified = shell ? shell->lsClassifies() : false;
    // The reference moment is this listing's, so that a long run does not date entries wrongly.
    const kw::LsClock clock = kw::LsClock::fromNow();
    const char sep = fs ? fs->separatorChar() : '/';
    // When ls escapes names, unescapeName restores their bytes from the line itself, so no list is
    // needed and claim returns what it is given.
    RealNames real(realNames && !escaped ? *realNames : std::vector<std::string_view>{});
    const kw::LsNameTest knows = [&real](std::string_view shown) { return real.knows(shown); };

    KWChildMap fresh;
    // The children of the last load, looked up by name below so that an entry still there keeps
    // its object and, with it, what was loaded beneath it.
    const KWChildMap* old = children();
    // Names, targets, owners and groups stay the host's bytes: shown decoded, sent as listed.
    auto take = [&](const kw::LsLine& entry, const std::string& name, const std::string& target) {
        if (name == "..") return;
        const bool self = name == ".";
        if (self && isRoot) return;
        // Nothing a hostile listing names may step out of this directory.
        if (!self && !kw::isPlainName(name, sep)) return;

        const bool upper = kw::hasUpperAscii(name);
        const std::string owner(entry.owner), group(entry.group);
        const int type = entry.fileType;
        const bool directory = type >= 1 && type <= 99;
        // The order of the tests matters: a directory has -1 for an unknown size even when it was
        // listed with one, then come entries ls could not examine, then devices with 0.
        const double size = directory || entry.statUnknown ? -1 : entry.isDevice ? 0 : entry.fileSize;

        if (self) {
            // ls could not read the directory's own entry: what is known of it stays.
            if (entry.statUnknown) return;
            // The "." entry updates this directory itself. A null name leaves its name and load
            // status alone, and a null parent keeps its place in the tree.
            resetValues(fs, nullptr, true, type, -1, KWStatusValid, &owner, &group, entry.permissions, upper,
                        entry.modifyDate, 0, target.empty() ? nullptr : &target, nullptr);
            return;
        }
        KWFileRepPtr rep = old ? old->find(name) : nullptr;
        // A name that changed between directory and file gets a new object, since the two are made
        // in different ways.
        if (rep && rep->isDirectory() != directory) rep = nullptr;
        if (!rep) rep = directory && fs ? fs->newDirectoryRep(KWTypeDirectory, name) : KWRexecFileRep::newWithType(type, name, fs);
        int package = 0;
        std::string extension = kw::pathExtension(name);
        if (!extension.empty() && type < 100) package = KWIconLookup::shared().isKnownExtension(extension) ? 1 : 0;
        if (auto* shellRep = dynamic_cast<KWRexecFileRep*>(rep.get())) {
            // A directory starts out invalid because its contents are still to be loaded; a file
            // has nothing more to load and is valid at once.
            shellRep->resetValues(fs, &name, false, type, size, directory ? KWStatusInvalid : KWStatusValid, &owner,
                                  &group, entry.permissions, upper, entry.modifyDate, package,
                                  target.empty() ? nullptr : &target, this);
        }
        // Must precede the insert, which moves rep away and leaves it empty.
        if (inOrder) inOrder->push_back(rep);
        fresh.insert(std::move(rep));
    };

    // Lines that could not be read wait until the others have claimed their names. Searched at
    // once, such a line could take a name that belongs to a later, readable one.
    std::vector<std::string_view> unread;
    while (pos < listing.size()) {
        std::string_view line = nextLine(listing, pos);
        if (line.empty()) continue;
        auto entry = kw::parseLsLine(line, ownerWidth, clock, classified, knows);
        if (!entry) {
            // One line ls wrote in a way not foreseen must not cost the entries after it.
            kw::logFailure("KWRexecFileRep", "tokenize:", "Could not read the listing line |" + visibleName(line) + "|");
            unread.push_back(line);
            continue;
        }
        if (kw::loggingLevel() > 1)
            kw::traceText(1, "|" + std::string(entry->permissionText) + "||" + std::string(entry->linkCount) + "||" +
                                 std::string(entry->owner) + "||" + std::string(entry->group) + "||" +
                                 std::string(entry->size) + "||" + std::string(entry->dateText) + "||" +
                                 std::string(entry->name) + "||" + std::string(entry->linkTarget) + "|\n");
        // Escapes are resolved in the link's target as well. Without them, only the name is
        // matched to its real bytes, and the target stays as ls showed it.
        if (escaped)
            take(*entry, unescapeName(entry->name), unescapeName(entry->linkTarget));
        else
            take(*entry, real.claim(entry->name), std::string(entry->linkTarget));
    }
    // An unread line's entry is still listed when its name is one the directory holds.
    for (std::string_view line : unread)
        if (auto name = real.claimEndOf(line)) take(kw::unreadableEntry(line), std::string(*name), {});
    // Entries missing from the new listing drop out here, and an empty listing leaves the
    // directory empty but still counts as read.
    setFileDict(std::move(fresh));
    return 1;
}

void KWRexecFileRep::takeLinkTargets(const std::vector<std::pair<std::string_view, int>>& targets) {
    const KWChildMap* children = this->children();
    if (!children) return;
    std::unordered_map<std::string_view, int> kinds(targets.begin(), targets.end());
    for (const KWFileRepPtr& rep : *children) {
        auto it = kinds.find(rep->filename());
        // Written for every child, with 0 for a file, a directory or a link the host sent no kind
        // for, so that an object kept from the last load does not hold on to an old kind.
        rep->setLinkTargetType(rep->isLink() && it != kinds.end() ? it->second : 0);
    }
}

bool KWRexecFileRep::pastCeilings(std::string_view listing, const std::string& path, std::string* error) {
    // Each line is one entry at most; "." and ".." come on top of the ceiling.
    constexpr size_t kOwnEntries = 2;
    size_t lines = 0;
    for (size_t pos = 0; pos < listing.size(); ++lines) {
        // find gives npos on a last line without a newline, which min turns into the end of the
        // text.
        const size_t end = std::min(listing.find('\n', pos), listing.size());
        if (end - pos > kw::kMaxListingLineLength) {
            refuseListing("A line of the listing of " + path + " is longer than " + std::to_string(kw::kMaxListingLineLength) +
                              " bytes",
                          error);
            return true;
        }
        // lines counts those already passed. With a ceiling of 1000 entries, 1002 lines go through
        // and the 1003rd is refused. Blank lines count as well.
        if (lines >= kw::kMaxDirectoryEntries + kOwnEntries) {
            refuseListing("The directory " + path + " has more than " + std::to_string(kw::kMaxDirectoryEntries) +
                              " entries, more than can be shown",
                          error);
            return true;
        }
        pos = end + 1;
    }
    return false;
}

// Returns 0, the value tokenize gives for a listing it did not read.
int KWRexecFileRep::refuseListing(const std::string& why, std::string* error) {
    kw::logFailure("KWRexecFileRep", "tokenize:", why);
    if (error) *error = why;
    setFailureStatus(why);
    return 0;
}

// Takes over what a listing says of an entry, new or known. Null pointers and an empty date mean
// "not told" and leave the old value; size, permissions and the upper-case flag are set
// regardless.
void KWRexecFileRep::resetValues(KWFileSystemRep* fs, const std::string* name, bool isSelf, int type, double size,
                                 int status, const std::string* owner, const std::string* group, int perms,
                                 int upperAscii, const KWDate& date, int package, const std::string* linkTo,
                                 KWFileRep* parent) {
    fsRep_ = fs;
    if (name) {
        if (*name != filename()) setFilename(*name);
        // A known entry that is loaded, or being loaded, keeps its status, so that reading the
        // parent again does not make an open subdirectory count as unloaded.
        if (repStatus_ == KWStatusInvalid || repStatus_ == KWStatusLoadedWithErrors || repStatus_ == KWStatusDeleted)
            repStatus_ = status;
    }
    if (owner && *owner != fileOwner()) setFileOwner(*owner);
    if (group && *group != fileGroup()) setFileGroup(*group);
    if (linkTo && *linkTo != this->linkTo()) setLinkTo(*linkTo);
    if (date && date != modifyDate()) setModifyDate(date);
    setFSize(size);
    int current = fileType();
    // ls reports a home directory, CD-ROM, network mount or floppy as a plain directory. The more
    // precise type known already must survive that.
    if (!(type == KWTypeDirectory && (current == KWTypeHome || current == KWTypeCDROM || current == KWTypeNetworkMount ||
                                       current == KWTypeFloppy)))
        setFileType(type);
    // The "." entry is passed with package 0, as its name tells nothing, and must not wipe out a
    // value of 2 set earlier.
    if (!(isSelf && filePackage() == 2)) setFilePackage(package);
    // Types above 99 are no directories, so there is nothing to load, whatever status was passed.
    // This has to follow setFileType.
    if (fileType() > 99) repStatus_ = KWStatusValid;
    setPermissions(perms);
    setIsUpperAscii(upperAscii);
    if (parent) setParent(parent);
    resetFlags();
}

// ---- Completion and validation -------------------------------------------------------------

void KWRexecFileRep::operationFinished(const std::string& key, const KWData& data, int retCode) {
    // Holds this object until the end, since the calls below could give up the last other
    // reference to it.
    auto keep = self();
    auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
    // Without a cell the operation is unknown. With 0, only the base class's completion is meant
    // to follow.
    int op = cell ? cell->op() : 0;
    if (op == KWOpCheckExistence) {
        existenceFinished(key, data, retCode);
        return;
    }
    if (retCode != 6) {
        if (op == KWOpSize && retCode == 1 && data) {
            // Apparent bytes (du -sb), as the local disks count them.
            setFSize(static_cast<double>(kw::integerValue(*data)));
        } else if (op == KWOpLoadLinkTarget && !data) {
            // No data came back about the target, so the link is shown as a file instead of
            // staying undecided.
            becomeLinkToFile();
        } else if (op == KWOpLoadDirectory || op == KWOpLoadLinkTarget) {
            bool failed = retCode == 2;
            // The worker's failure is the session's (it died, was reset, said too much): the
            // directory only tells that it is not loaded, so the reason is shown here.
            if (failed && op == KWOpLoadDirectory && data && data->size() > 1)
                KWProcessPanelManager::shared().warningForOpKey(key, *data, "", "", "", "", nullptr);
            if (retCode == 4) {
                // With code 4 the answer is not read, even if some data came along.
                setRepStatus(KWStatusLoadedWithErrors, true);
            } else if (!failed) {
                if (op == KWOpLoadDirectory && !isDirectory()) {
                    // The entry is no directory, so there are no contents to read from the answer.
                    setRepStatus(KWStatusValid, true);
                } else if (parseData(data ? std::string_view(*data) : std::string_view(), op, fsRep_, fullPath(), false,
                                     nullptr) == 1) {
                    setRepStatus(KWStatusValid, true);
                } else {
                    // Both 0 and 2 from parseData end here; the error text it could hand out is
                    // not asked for.
                    failed = true;
                }
            }
            if (failed) {
                if (op == KWOpLoadLinkTarget) {
                    // A target that cannot be listed as a directory is taken for a file, so a
                    // failed load still settles the link's type.
                    becomeLinkToFile();
                } else if (repStatus() > KWStatusInvalid) {
                    // Takes back a loading or loaded state, while statuses at or below invalid,
                    // which may hold the reason of the failure, stay.
                    setRepStatus(KWStatusInvalid, true);
                }
            }
        }
    }
    // Comes last, so that the base class completes the operation with the entry's type, status and
    // children already settled.
    KWFileRep::operationFinished(key, data, retCode);
}

void KWRexecFileRep::becomeLinkToFile() {
    resetFlags();
    setFileType(KWTypeLinkToFile);
    repStatus_ = KWStatusValid;  // a file: nothing more to load
}

int KWRexecFileRep::validate() {
    // Only a link whose target is not known yet needs this extra question; the base class handles
    // the rest.
    if (fileType() != KWTypeUnknownLink || !fsRep_) return KWFileRep::validate();
    repStatus_ = KWStatusLoading;  // set directly: a rep that is no directory yet cannot be "loading" otherwise
    auto key = startOperation(KWOpLoadLinkTarget, self(), KWOpInfo{}, true, false);
    if (!key) return 0;
    // The repeating timer must not keep the entry alive, so it holds a weak reference and does
    // nothing once the entry is gone.
    std::weak_ptr<KWGenericRep> weak = weak_from_this();
    kw::performAfterDelay(this, "animateIcon", nullptr, 1.0, true, [weak]() {
        if (auto rep = std::static_pointer_cast<KWFileRep>(weak.lock())) rep->animateIcon();
    });
    // Nonzero means the request is under way, and the answer comes later through
    // operationFinished. Zero means it could not be started, which the lines below undo.
    if (fsRep_->validateDirectory(this, *key, 35) != 0) return 0;
    // The base class's version is called on purpose: the override here would see a link load
    // without data and turn the entry into a link to a file, though the host was not asked.
    KWFileRep::operationFinished(*key, std::nullopt, 1);
    repStatus_ = KWStatusInvalid;
    return -1;
}

int KWRexecFileRep::validateExistence() {
    auto* shell = dynamic_cast<KWRexecFileSystemRep*>(fsRep_);
    // Only a shell file system can ask its host; for others 0 says that no check was started.
    if (!shell) return 0;
    // A session can take a login of its own: the host is asked on a worker, never here.
    auto key = startOperation(KWOpCheckExistence, self(), KWOpInfo{}, true);
    if (!key) return KWExistenceChecking;  // already being asked
    // Zero means no worker took the question. The operation just opened has to be closed here, as
    // no answer will come to do it.
    if (shell->checkExistence(self(), *key) == 0) {
        KWGenericRep::operationFinished(*key, std::nullopt, 2);
        return 0;
    }
    return KWExistenceChecking;
}

void KWRexecFileRep::existenceFinished(const std::string& key, const KWData& data, int retCode) {
    // Three outcomes: a number from the host goes to existenceChecked, a failure with a text is
    // shown, and code 4 or an empty answer passes silently. The operation is closed in each case.
    if (retCode == 1 && data) {
        existenceChecked(static_cast<int>(kw::integerValue(*data)));
    } else if (retCode != 4 && data && !data->empty()) {
        // Not known: the entry stays as it is shown, and the reason is told.
        KWProcessPanelManager::shared().warningForOpKey(key, *data, "", "", "", "", nullptr);
    }
    KWGenericRep::operationFinished(key, data, retCode);
}

// ---- Selections ----------------------------------------------------------------------------

std::shared_ptr<KWMultipleRep> KWRexecMultipleRep::newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs) {
    // A selection has at least one member; for an empty list there is no object, and the caller
    // must check for null.
    if (reps.empty()) return nullptr;
    auto selection = make<KWRexecMultipleRep>(KWTypeMultiple, std::to_string(reps.size()) + " items", fs);
    // The members are shared with the tree, not copied, so changes to them show in both.
    selection->selectedArray_ = reps;
    return selection;
}

void KWRexecMultipleRep::fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                                const std::string& name) {
    // Duplicating is handled here because each member needs an operation and a new name of its
    // own; other codes go to the base class.
    if (code != KWOpDuplicate) {
        KWMultipleRep::fileOp(code, source, viewer, name);
        return;
    }
    for (const KWFileRepPtr& member : selectedArray_) {
        KWOpInfo info;
        info.argument = member;
        auto key = startOperation(KWOpDuplicate, member, info, true, false);
        // A member whose operation cannot be started is passed over, and the others still get
        // their copies.
        if (!key) continue;
        // Stands in the directory for the copy while the host makes it, with the member's type and
        // the new name.
        KWFileRepPtr placeholder = member->isDirectory() && fsRep_ ? fsRep_->newDirectoryRep(member->fileType(), member->duplicateName())
                                                                   : KWRexecFileRep::newWithType(member->fileType(), member->duplicateName(), fsRep_);
        if (KWFileRep* dir = parent()) {
            // The parent is set before the request below, so that the placeholder can tell its
            // full path by then.
            placeholder->setParent(dir);
            dir->addFileRep(placeholder);
        }
        // Zero means the request was not taken up, so no answer will end the operation and it is
        // closed at once. The loop then goes on with the next member.
        if (!fsRep_ || fsRep_->fileOp(KWOpDuplicate, placeholder, member, *key) == 0) KWFileRep::operationFinished(*key, std::nullopt, 1);
    }
}
