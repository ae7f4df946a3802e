// Listings saved from real servers and shells (bench/listings/), repeated into a text of a
// benchmark's size, so that the parsers are timed on the lines they meet.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kwbench {

constexpr double kMB = 1e6;
// Big enough that a run is not the cache's figure alone.
constexpr size_t kListingBytes = 16 * 1000 * 1000;

inline std::string savedListing(const std::string& file) {
    std::ifstream in(std::string(KW_BENCH_LISTINGS_DIR) + "/" + file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The saved text again and again until it holds `bytes`; empty when the file is missing.
inline std::string repeated(const std::string& saved, size_t bytes = kListingBytes) {
    std::string out;
    if (saved.empty()) return out;
    out.reserve(bytes + saved.size());
    while (out.size() < bytes) out += saved;
    return out;
}

// Keeps each benchmark's rate for the BENCH lines.
class CollectRates : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;
    std::map<std::string, std::string> errors;
    CollectRates() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred)
                errors[run.run_name.function_name] = run.error_message;
            else if (rate != run.counters.end())
                bytesPerSecond[run.run_name.function_name] = rate->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // One BENCH line for `name`, or its failure; answers false on a failure.
    bool print(const std::string& name, const std::string& what) const {
        if (auto error = errors.find(name); error != errors.end()) {
            std::printf("BENCH %s failed (%s)\n", name.c_str(), error->second.c_str());
            return false;
        }
        auto rate = bytesPerSecond.find(name);
        if (rate != bytesPerSecond.end())  // else not chosen by --benchmark_filter
            std::printf("BENCH %s %.0f MB/s (%s)\n", name.c_str(), rate->second / kMB, what.c_str());
        return true;
    }
};

}  // namespace kwbench
