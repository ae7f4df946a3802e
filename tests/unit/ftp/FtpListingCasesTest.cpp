// Real listing lines, each with what other clients' own tests expect of it
// (listings/listing-cases.jsonl, one JSON object a line: "in" the line without its CR LF,
// "style", "type", "name", "size", "date", "time", "owner_group" or "user" and "group",
// "target", "perms"). Every line of one of our layouts is read in that layout; where we read
// a line differently on purpose, the case is listed below with the reason, and lines of no
// layout of ours are listed with theirs.
#include "ftp/FtpListing.h"

#include "util/PermissionText.h"

#include "FtpListingSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

// GCC 12 reports the members left out of an aggregate initializer, which the table below
// leaves out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace ftptest;
using namespace kw::ftp;

namespace {

// What we read instead of what the case expects, and why. Fields left empty are as expected.
struct Ours {
    std::string why;
    std::optional<std::string> name, date, owner, group;
    std::optional<double> size;
    bool entry = true;
    std::string type;  // for a line the case rejects
};

const std::map<std::string, Ours>& ours() {
    static const std::map<std::string, Ours> m = {
        {"FZ-36", {"the version is dropped from every VMS name, a directory keeps its .DIR", "36-vms-dir.DIR"}},
        {"FZ-37", {"the version is dropped from every VMS name", "37-vms-file"}},
        {"FZ-38", {"the version is dropped from every VMS name", "38-vms-notime-file"}},
        {"FZ-39", {"the version is dropped; \"JUI\" could be juin or juillet: no date", "39-vms-notime-file", "none"}},
        {"FZ-40", {"the version is dropped from every VMS name", "40-vms-multiline-file"}},
        {"FZ-42", {"the version is dropped from every VMS name", "42-vms-alternate-field-order-file"}},
        {"CR-V01", {"names are the server's bytes, never lower-cased", "VMS721.ISO"}},
        {"CR-W03", {"two-digit years 70 to 99 are 19xx", std::nullopt, "1979-01-06 02:42:00"}},
        {"CR-L01", {"the size the group ran into is read, as in FZ-46", std::nullopt, std::nullopt, std::nullopt,
                    "ftpadmin", 125435904}},
        {"CN-U10", {"an unreadable date leaves the entry without a date, as in shell listings", "zziplib", "none",
                    {}, {}, {}, true, "dir"}},
        {"FZ-71", {"no date column: where the name begins cannot be told", {}, {}, {}, {}, {}, false}},
        {"FZ-12", {"\"folder\" is no owner", std::nullopt, std::nullopt, "", ""}},
        {"CR-L04", {"a date without a year is of the test clock's year", std::nullopt, "2026-07-28 02:41:00"}},
        {"CD-U03", {"neither 2026 nor 2025, the years of the test clock, has a 29 February", std::nullopt, "none"}},
        {"FZ-82", {"24:00 is the next day's midnight, in the test clock's year", std::nullopt, "2026-04-05 00:00:00"}},
    };
    return m;
}

// Layouts none of our styles is.
const std::map<std::string, std::string>& noStyleOfOurs() {
    static const std::map<std::string, std::string> m = {
        {"netware", "NetWare: rights in brackets (\"d [R----F--]\") and no group"},
        {"eplf", "EPLF: facts before a tab, no columns"},
    };
    return m;
}

// Listed with -F.
const std::set<std::string> kClassified = {"LOC-04", "LOC-05", "LOC-06", "LOC-07"};

int styleOf(const std::string& style) {
    if (style == "unix") return kListingUnix;
    if (style == "dos") return kListingDOS;
    if (style == "vms") return kListingVMS;
    if (style == "mac") return kListingNetPresenz;
    return 0;
}

bool typeFits(const std::string& want, int got) {
    if (want == "file") return got == KWTypeFile || got == KWTypeExecutable;
    if (want == "dir") return got == KWTypeDirectory;
    if (want == "link") return got == KWTypeUnknownLink;
    if (want == "fifo") return got == KWTypeUnknownSpecial;
    if (want == "char-device") return got == KWTypeDevice;
    return false;
}

std::string text(const QJsonObject& c, const char* key) { return c.value(key).toString().toStdString(); }

// The year a date written without one gets under the test clock.
std::string recentYear(const std::string& monthDay) {
    const int month = std::stoi(monthDay.substr(0, 2)), day = std::stoi(monthDay.substr(3, 2));
    int year = testClock().year;
    const auto at = utc(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    if (at > testClock().moment) --year;
    return std::to_string(year);
}

// "YYYY-MM-DD HH:MM:SS" from the case's date and time, or nothing when it gives no date.
std::optional<std::string> wantedDate(const QJsonObject& c) {
    if (!c.contains("date")) return std::nullopt;
    if (c.value("date").isNull()) return std::string("none");
    std::string date = text(c, "date");
    if (date.size() == 5) date = recentYear(date) + "-" + date;
    if (date.size() != 10) return std::nullopt;
    std::string time = c.contains("time") ? text(c, "time") : "00:00";
    if (time.size() == 5) time += ":00";
    return date + " " + time;
}

// The VMS "[GROUP,OWNER]" pair is written "GROUP,OWNER"; other layouts write "owner group".
void wantedOwner(const QJsonObject& c, bool vms, std::optional<std::string>& owner, std::optional<std::string>& group) {
    if (c.contains("owner_group")) {
        const std::string both = text(c, "owner_group");
        const size_t cut = both.find(vms ? ',' : ' ');
        if (cut == std::string::npos) {
            owner = both;
            group = std::string();
        } else if (vms) {
            group = both.substr(0, cut);
            owner = both.substr(cut + 1);
        } else {
            owner = both.substr(0, cut);
            group = both.substr(cut + 1);
        }
    }
    if (c.contains("user")) owner = c.value("user").isNull() ? std::string() : text(c, "user");
    if (c.contains("group")) group = c.value("group").isNull() ? std::string() : text(c, "group");
}

std::vector<QJsonObject> cases() {
    std::vector<QJsonObject> all;
    std::istringstream in(savedListing("listing-cases.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        QJsonParseError error;
        QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_TRUE(d.isObject()) << line << ": " << error.errorString().toStdString();
        all.push_back(d.object());
    }
    return all;
}

}  // namespace

TEST(FtpListingCases, EveryLineOfOurLayoutsReadsAsExpected) {
    const std::vector<QJsonObject> all = cases();
    ASSERT_EQ(all.size(), 80u);
    size_t read = 0;
    for (const QJsonObject& c : all) {
        const std::string id = text(c, "id"), in = text(c, "in");
        std::string type = text(c, "type");
        SCOPED_TRACE(id + ": " + printable(in));
        const int style = styleOf(text(c, "style"));
        if (!style) {
            ASSERT_TRUE(noStyleOfOurs().count(text(c, "style"))) << "a layout nobody said is none of ours";
            // Read as the server probe would take it, such a line makes no entry of anything.
            const std::string data = in + "\r\n";
            EXPECT_TRUE(parse(data, kListingUnix).entries.empty());
            continue;
        }
        const std::string data = in + "\r\n";
        const Listing listing = parse(data, style, 0, kClassified.count(id) > 0);
        EXPECT_FALSE(listing.failed);
        auto patch = ours().find(id);
        const Ours* mine = patch == ours().end() ? nullptr : &patch->second;
        const bool entry = mine ? mine->entry : type != "reject" && type != "ignore";
        ASSERT_EQ(listing.entries.size(), entry ? 1u : 0u) << (mine ? mine->why : "");
        if (!entry) {
            EXPECT_EQ(listing.unread.size() + listing.droppedNames.size(), 1u) << "the line is passed over";
            continue;
        }
        ++read;
        if (mine && !mine->type.empty()) type = mine->type;
        const ListingEntry& e = listing.entries[0];
        EXPECT_TRUE(typeFits(type, e.fileType)) << type << " read as " << e.fileType;
        EXPECT_EQ(printable(e.name), printable(mine && mine->name ? *mine->name : text(c, "name")));
        if (type != "dir") {
            double size = c.value("size").isNull() || !c.contains("size") ? -1 : c.value("size").toDouble();
            if (mine && mine->size) size = *mine->size;
            EXPECT_EQ(e.size, size);
        }
        if (auto date = mine && mine->date ? mine->date : wantedDate(c)) {
            EXPECT_EQ(textOf(e.modifyDate), *date);
        }
        std::optional<std::string> owner, group;
        wantedOwner(c, style == kListingVMS, owner, group);
        if (mine && mine->owner) owner = mine->owner;
        if (mine && mine->group) group = mine->group;
        if (owner) {
            EXPECT_EQ(e.owner, *owner);
        }
        if (group) {
            EXPECT_EQ(e.group, *group);
        }
        if (c.contains("target")) {
            EXPECT_EQ(e.linkTarget, c.value("target").isNull() ? "" : text(c, "target"));
        }
        if (c.contains("perms") && style != kListingVMS) {
            std::string perms = text(c, "perms");
            if (perms.size() == 9) perms = "-" + perms;
            EXPECT_EQ(e.permissions, kw::modeFromPermissionText(perms)) << perms;
        }
    }
    EXPECT_GT(read, 60u);
}

// A VMS listing with its header and footer, and several versions of one file.
TEST(FtpListingCases, AWholeVmsListing) {
    const Listing l = parse("Directory USER1:[TEMP]\r\n\r\n"
                            "1-JUN.LIS;1              9/9           2-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,)\r\n"
                            "2-JUN.LIS;1              9/9           2-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,)\r\n"
                            "3-JUN.LIS;1              9/9           3-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,)\r\n"
                            "3-JUN.LIS;4              9/9           7-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,)\r\n"
                            "3-JUN.LIS;2              9/9           4-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,)\r\n"
                            "3-JUN.LIS;3              9/9           6-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,)\r\n"
                            "\r\nTotal 6 files\r\n",
                            kListingVMS);
    ASSERT_EQ(l.entries.size(), 3u);
    EXPECT_EQ(l.entries[0].name, "1-JUN.LIS");
    EXPECT_EQ(l.entries[1].name, "2-JUN.LIS");
    EXPECT_EQ(l.entries[2].name, "3-JUN.LIS");
    EXPECT_EQ(l.entries[2].version, 4) << "the newest version is the one a name without one reaches";
    EXPECT_EQ(textOf(l.entries[2].modifyDate), "1998-06-07 07:32:04");
    EXPECT_EQ(l.unread, (std::vector<std::string_view>{"Directory USER1:[TEMP]", "Total 6 files"}));
}
