/*
 * Asks a logged-in server for its home directory, its system type and sample listings, and tells
 * from their form which command and style fit it. A failure in the first two steps ends the probe
 * with an error, while a failed listing adds its text to `errors` and the next command is tried if
 * the connection still works. Listings that do not open with "total" are first tested for the
 * layouts that are not Unix. A Unix listing without link lines is accepted at once; otherwise the
 * command that showed the fewest links is the fallback.
 */
#include "ftp/FtpProbe.h"

#include "ftp/FtpDirectory.h"
#include "ftp/FtpListing.h"

namespace kw::ftp {

const char* const kListingCommands[3] = {"LIST -FClaLg", "LIST -FClaL", "LIST"};

namespace {
// The word by which a NetPresenz server's SYST reply names it.
constexpr std::string_view kNetPresenzSignature = "NetPresenz";
constexpr int kStyleDos = 1, kStyleUnixTotal = 2, kStyleUnix = 3, kStyleColumns = 4, kStyleVms = 5, kStyleColonBracket = 6,
              kStyleMacNames = 7, kStyleNetPresenz = 8, kStyleWebTen = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view lineAt(std::string_view text, size_t from) {
    if (from >= text.size()) return {};
    size_t end = text.find('\n', from);
    std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    return line;
}

// Gives the text's size when no further LF follows, which ends the loops that step by it and makes
// lineAt return an empty line.
size_t nextLine(std::string_view text, size_t from) {
    size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end + 1;
}

// The columns layout: 7 words from the 18th byte on, and a date with slashes.
bool looksLikeColumns(std::string_view listing, std::string_view first) {
    if (first.size() <= 17) return false;
    int words = 0;
    bool inWord = false;
    for (char c : first.substr(17)) {
        bool blank = c == ' ' || c == '\t';
        if (!blank && !inWord) ++words;
        inWord = !blank;
    }
    // A blank at the end counts as one more word, so six words and a trailing blank also make 7.
    if (!first.empty() && (first.back() == ' ' || first.back() == '\t')) ++words;
    // Looks at the last slash of the whole listing, not of the first line. In "01/02/99" it is at
    // 5 and the other at 2, three bytes before; the test for 3 keeps the index from going below
    // zero.
    size_t slash = listing.rfind('/');
    return words == 7 && slash != std::string_view::npos && slash >= 3 && listing[slash - 3] == '/';
}

// A VMS home "DISK$USER:[USER1]" is kept as its device.
std::string vmsHome(const std::string& home) {
    size_t colon = home.find(':');
    size_t bracket = home.find('[');
    if (bracket != std::string::npos && bracket > 0 && (colon == std::string::npos || bracket < colon))
        return home.substr(0, bracket - 1);
    return colon == std::string::npos ? home : home.substr(0, colon);
}
}  // namespace

int countLinkLines(std::string_view listing, size_t from) {
    int links = 0;
    for (size_t at = from; at < listing.size(); at = nextLine(listing, at))
        if (listing[at] == 'l') ++links;
    return links;
}

ProbeResult probeServer(TransferContext& t, const ProbeSettings& settings, std::string& errors) {
    ProbeResult result;
    auto say = [&](const std::string& text) {
        if (settings.progress) settings.progress(text);
    };
    say("Finding home directory");
    auto home = findHomeDirectory(t.control, t.status);
    if (!home) {
        result.error = "Failed to find home directory";
        return result;
    }
    result.home = home->path;
    result.needsStepping = home->needsStepping;

    say("Finding system type");
    Reply syst = t.control.command("SYST", t.status);
    // positive() also accepts 3xx replies, so the code is tested too: only 1xx and 2xx pass.
    if (syst.code > 299 || !syst.positive()) {
        result.error = "Failed to determine system type";
        return result;
    }
    say("System type: " + syst.line);
    // Returns before any sample listing is fetched. The vendor name from the settings goes before
    // the signature in the reply.
    if (syst.result <= 2 && syst.line.find("MACOS") != std::string::npos) {
        result.macServer = true;
        result.style = settings.serverVendorName == "WebTen" ? kStyleWebTen
                       : syst.line.find(kNetPresenzSignature) != std::string::npos ? kStyleNetPresenz
                                                                                  : kStyleMacNames;
        result.dirCommand = "LIST";
        return result;
    }

    say("Finding directory command");
    int fewestLinks = 65535;
    std::string remembered;
    bool rememberedTotal = false;
    for (const char* command : kListingCommands) {
        std::string listing, why;
        TransferResult got = retrieveListing(t, command, listing, why);
        // A stop request only leaves the loop: a command remembered from an earlier round is still
        // returned as the result.
        if (t.status && t.status->load() != 1) break;
        if (got != TransferDone) {
            errors += why;
            if (t.control.unusable()) break;
            continue;
        }
        // One byte or less is an empty listing. Through SOCKS, with any text in `errors`, even
        // from before this call, the probe ends with noDictionary and no error set.
        if (listing.size() <= 1) {
            if (settings.throughSocks && !errors.empty()) {
                result.noDictionary = true;
                return result;
            }
            continue;
        }
        std::string_view text = listing;
        std::string_view first = lineAt(text, 0);
        bool total = first.substr(0, 5) == "total";
        if (!total) {
            // Two digits and a dash, as in a line that begins "10-23-01".
            if (first.size() >= 3 && isDigit(first[0]) && isDigit(first[1]) && first[2] == '-') {
                result.dirCommand = command;
                result.style = kStyleDos;
                return result;
            }
            // Must come before the ":[" test, which a VMS listing can also meet through a heading
            // such as "DISK$USER:[USER1]".
            if (text.find(".DIR;") != std::string_view::npos && text.find("(RW") != std::string_view::npos) {
                result.dirCommand = command;
                result.style = kStyleVms;
                result.home = vmsHome(result.home);
                return result;
            }
            if (text.find(":[") != std::string_view::npos) {
                result.dirCommand = command;
                result.style = kStyleColonBracket;
                return result;
            }
            if (looksLikeColumns(text, first)) {
                result.dirCommand = command;
                result.style = kStyleColumns;
                return result;
            }
        }
        // The second line is the trial even when the first is no "total" line, and the links are
        // counted from the third on.
        size_t trialAt = nextLine(text, 0);
        // The trial line alone is read: nothing of the tree is touched.
        ProbeLineReading trial = readProbeLine(lineAt(text, trialAt));
        if (!trial.complete) continue;
        int links = countLinkLines(text, nextLine(text, trialAt));
        if (links > 0) {
            // Strictly fewer, so on a tie the earlier and better command stays: counts of 5, 3 and
            // 3 keep the second command.
            if (links < fewestLinks) {
                fewestLinks = links;
                remembered = command;
                rememberedTotal = total;  // the style goes with the listing it was seen in
            }
            continue;
        }
        result.ownerNameLength = trial.ownerWidth;
        result.dirCommand = command;
        result.style = total ? kStyleUnixTotal : kStyleUnix;
        return result;
    }
    if (!remembered.empty()) {
        result.dirCommand = remembered;
        result.style = rememberedTotal ? kStyleUnixTotal : kStyleUnix;
        // The fallback carries no owner width, though a trial line was read for it; only a listing
        // without links sets one.
        result.ownerNameLength = 0;
        return result;
    }
    result.error = "Could not read directory listing from " + settings.hostName + ", connection failed";
    return result;
}

}  // namespace kw::ftp
