// The ls reader's own speed, in MB of listing per second, on a listing saved from a real
// `ls -l` (bench/listings/ls-lib.txt):
//   ls_line      each line read on its own, the saved text repeated to 16 MB;
//   ls_entries   the listing made into a directory's entries, as a listing from a host is,
//                on 100,000 lines of the saved ones, each name made unique.
// Nothing else reads ls output here to compare with, so the figures stand alone; the aim is
// 300 MB/s.
//
// Prints Google Benchmark's table, then `BENCH <name> <value> MB/s (<what>)` lines.
#include "SavedListing.h"
#include "shell/LsListing.h"
#include "shell/ShellProtocols.h"
#include "model/KWEncodings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using kwbench::kMB;
constexpr int kEntryLines = 100000;

std::string gSaved, gLines, gListing;
size_t gSavedEntries = 0;

size_t nextLine(std::string_view text, size_t& pos, std::string_view& line) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return line.size();
}

void lsLine(benchmark::State& state) {
    const kw::LsClock clock = kw::LsClock::fromNow();
    const std::string_view text = gLines;
    size_t read = 0;
    for (auto _ : state) {
        read = 0;
        std::string_view line;
        for (size_t pos = 0; pos < text.size();) {
            nextLine(text, pos, line);
            auto entry = kw::parseLsLine(line, 0, clock, false);
            benchmark::DoNotOptimize(entry);
            read += entry.has_value();
        }
    }
    if (read < gLines.size() / gSaved.size() * gSavedEntries) state.SkipWithError("not every line was read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(gLines.size()));
}

void lsEntries(benchmark::State& state) {
    size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        std::string error;
        kw::forEachLsEntry(gListing, KWEncodingUTF8, [&entries](const KWFileRep&) { ++entries; }, &error);
    }
    if (entries != static_cast<size_t>(kEntryLines)) state.SkipWithError("not every entry was made");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(gListing.size()));
}

// The saved lines again and again, the round's number added to each name (before a link's
// arrow), until `lines` entries are listed.
std::string uniqueListing(std::string_view saved, int lines) {
    std::string out = "total 1\n";
    for (int round = 0, made = 0; made < lines; ++round) {
        std::string_view line;
        for (size_t pos = 0; pos < saved.size() && made < lines;) {
            if (nextLine(saved, pos, line) == 0 || kw::isTotalLine(line)) continue;
            const std::string mark = "." + std::to_string(round);
            size_t arrow = line[0] == 'l' ? line.find(" -> ") : std::string_view::npos;
            if (arrow == std::string_view::npos) arrow = line.size();
            out.append(line.substr(0, arrow)).append(mark).append(line.substr(arrow)).push_back('\n');
            ++made;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    gSaved = kwbench::savedListing("ls-lib.txt");
    if (gSaved.empty()) {
        std::puts("BENCH ls_line failed (bench/listings/ls-lib.txt is missing)");
        return 1;
    }
    std::string_view line;
    for (size_t pos = 0; pos < gSaved.size();)
        if (nextLine(gSaved, pos, line) > 0 && !kw::isTotalLine(line)) ++gSavedEntries;
    gLines = kwbench::repeated(gSaved);
    gListing = uniqueListing(gSaved, kEntryLines);
    benchmark::RegisterBenchmark("ls_line", lsLine)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ls_entries", lsEntries)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    kwbench::CollectRates reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    char what[160];
    std::snprintf(what, sizeof what, "ls -l lines of bench/listings/ls-lib.txt, each alone, %.1f MB",
                  static_cast<double>(gLines.size()) / kMB);
    bool ok = reporter.print("ls_line", what);
    std::snprintf(what, sizeof what, "%d ls -l lines made into a directory's entries, %.1f MB", kEntryLines,
                  static_cast<double>(gListing.size()) / kMB);
    ok = reporter.print("ls_entries", what) && ok;
    return ok ? 0 : 1;
}
