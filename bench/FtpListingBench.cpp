// The FTP listing readers' own speed, in MB of listing per second: each family's reader over
// a listing of 100,000 lines of its layout (the lines real servers of that kind send, with
// names, sizes and dates varied), and each style over listings saved from real servers
// (bench/listings/), repeated to 16 MB. Nothing else reads these layouts here to compare
// with, so the figures stand alone; the aim is 300 MB/s.
//
// Prints Google Benchmark's table, then one line per listing:
//   BENCH ftp_listing_<family> <value> MB/s (<what>)
#include "SavedListing.h"
#include "ftp/FtpListing.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using kw::ftp::Listing;
using kw::ftp::ListingFormat;

constexpr int kLines = 100000;
using kwbench::kMB;

struct Family {
    const char* name;
    int style;
    const char* what;
    std::string (*line)(int k);
    std::string data;
};

std::string format(const char* pattern, int a, int b) {
    char line[256];
    std::snprintf(line, sizeof line, pattern, a, b);
    return line;
}

// vsftpd and proftpd lines: mostly files, some directories and links, recent and old dates.
std::string unixLine(int k) {
    switch (k % 10) {
    case 0: return format("drwxr-xr-x    2 1001     1001         4096 Dec 20 21:%02d dir%06d\r\n", k % 60, k);
    case 1: return format("lrwxrwxrwx    1 1001     1001            9 Jan 15  2020 link%06d -> hello%d.txt\r\n", k, k % 7);
    case 2: return format("-rw-r--r--   1 kwtest   kwtest     %7d Mar  4  2021 old file %06d.tar.gz\r\n", k * 37, k);
    default: return format("-rw-r--r--    1 1001     1001     %8d Dec 20 21:36 file%06d.txt\r\n", k * 13, k);
    }
}

std::string dosLine(int k) {
    if (k % 10 == 0) return format("12-05-96  05:%02dPM       <DIR>          dir%06d\r\n", k % 60, k);
    return format("04-06-00  03:47PM           %10d file %06d.txt\r\n", k * 13, k);
}

std::string columnsLine(int k) { return format("F%07d  EXEC      V        80   %6d  1/12/98 10:30:00\r\n", k, k % 999999); }

std::string vmsLine(int k) {
    if (k % 10 == 0) return format("DIR%06d.DIR;1     %d/9     2-JUN-1998 07:32:04  [GROUP,OWNER]    (RWE,RWE,RE,RE)\r\n", k, 1);
    return format("FILE%06d.TXT;1      %5d/99999  24-FEB-2003 13:17:24  [POSTWARE,LP]    (RWED,RWED,RE,)\r\n", k, k % 99999);
}

std::string netPresenzLine(int k) {
    if (k % 10 == 0) return format("drwxrwxr-x               folder     %4d May 10  1996 folder %06d\r\n", k % 1000, k);
    return format("-rw-r--r--    54149       27826 %8d Jul 22  2010 picture %06d.jpg\r\n", 81975 + k, k);
}

std::string macNameLine(int k) {
    if (k % 10 == 0) return format("Folder %06d/\r\n", k, 0);
    return format("Document %06d %d\r\n", k, k % 7);
}

std::vector<Family>& families() {
    static std::vector<Family> all = {
        {"unix", kw::ftp::kListingUnix, "vsftpd and proftpd lines", unixLine, {}},
        {"dos", kw::ftp::kListingDOS, "Windows server lines", dosLine, {}},
        {"columns", kw::ftp::kListingColumns, "column layout lines", columnsLine, {}},
        {"vms", kw::ftp::kListingVMS, "VMS lines", vmsLine, {}},
        {"netpresenz", kw::ftp::kListingNetPresenz, "NetPresenz lines", netPresenzLine, {}},
        {"macnames", kw::ftp::kListingMacNames, "Mac names-only lines", macNameLine, {}},
    };
    return all;
}

void readListing(benchmark::State& state, const std::string* data, int style, size_t lines) {
    const kw::LsClock clock = kw::LsClock::fromNow();
    const ListingFormat format{style, 0, false};
    for (auto _ : state) {
        Listing listing = kw::ftp::parseListing(*data, format, clock);
        benchmark::DoNotOptimize(listing.entries.data());
        if (listing.entries.size() < lines) {
            state.SkipWithError("not every line was read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data->size()));
}

// A listing saved from a server, and the entries the saved text holds (its other lines are
// headers, "total" lines or a name's second line, which no style reads as an entry).
struct Saved {
    const char* name;
    const char* file;
    int style;
    size_t savedEntries;
    std::string data;
};

std::vector<Saved>& savedListings() {
    static std::vector<Saved> all = {
        {"saved_vsftpd", "unix-vsftpd.txt", kw::ftp::kListingUnix, 21, {}},
        {"saved_proftpd", "unix-proftpd.txt", kw::ftp::kListingUnix, 21, {}},
        {"saved_pureftpd", "unix-pureftpd.txt", kw::ftp::kListingUnix, 18, {}},
        {"saved_inetutils", "unix-inetutils.txt", kw::ftp::kListingUnixTotal, 21, {}},
        {"saved_dos", "dos.txt", kw::ftp::kListingDOS, 11, {}},
        {"saved_vms", "vms.txt", kw::ftp::kListingVMS, 10, {}},
        {"saved_netpresenz", "netpresenz.txt", kw::ftp::kListingNetPresenz, 8, {}},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    for (Family& f : families()) {
        f.data.reserve(static_cast<size_t>(kLines) * 80);
        for (int k = 0; k < kLines; ++k) f.data += f.line(k);
        benchmark::RegisterBenchmark((std::string("ftp_listing_") + f.name).c_str(), readListing, &f.data, f.style,
                                     static_cast<size_t>(kLines))
            ->Unit(benchmark::kMillisecond);
    }
    for (Saved& s : savedListings()) {
        const std::string saved = kwbench::savedListing(s.file);
        if (saved.empty()) {
            std::printf("BENCH ftp_listing_%s failed (bench/listings/%s is missing)\n", s.name, s.file);
            return 1;
        }
        s.data = kwbench::repeated(saved);
        // A VMS listing keeps one entry of each name, its newest version: its copies read as one.
        const size_t copies = s.style == kw::ftp::kListingVMS ? 1 : s.data.size() / saved.size();
        const size_t entries = copies * s.savedEntries;
        benchmark::RegisterBenchmark((std::string("ftp_listing_") + s.name).c_str(), readListing, &s.data, s.style,
                                     entries)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    kwbench::CollectRates reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool ok = true;
    char what[160];
    for (const Family& f : families()) {
        std::snprintf(what, sizeof what, "%d %s, %.1f MB, read by the style %d reader", kLines, f.what,
                      static_cast<double>(f.data.size()) / kMB, f.style);
        ok = reporter.print(std::string("ftp_listing_") + f.name, what) && ok;
    }
    for (const Saved& s : savedListings()) {
        std::snprintf(what, sizeof what, "bench/listings/%s repeated to %.1f MB, read by the style %d reader", s.file,
                      static_cast<double>(s.data.size()) / kMB, s.style);
        ok = reporter.print(std::string("ftp_listing_") + s.name, what) && ok;
    }
    return ok ? 0 : 1;
}
