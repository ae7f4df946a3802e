/*
 * Picks the mount point out of one line of df -P output: the line is cut into words, the run of
 * figures is located among them, and what follows the percentage is returned.
 */
#include "shell/DfOutput.h"

#include <algorithm>
#include <vector>

namespace kw {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool allDigits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isPercentage(std::string_view word) { return word.size() > 1 && word.back() == '%' && allDigits(word.substr(0, word.size() - 1)); }

}  // namespace

std::optional<std::string> dfMountPoint(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The words, each with where it ends in the line.
    std::vector<std::pair<std::string_view, size_t>> words;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && isBlank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start), i);
    }
    // Comparing i + 3 keeps lines of fewer than four words out of the loop, where size minus 3
    // would wrap around. For "/dev/sda1 100 40 60 40% /mnt/my disk" the run fits at i = 1, and the
    // text after "40%" gives "/mnt/my disk".
    for (size_t i = 0; i + 3 < words.size(); ++i) {
        if (!allDigits(words[i].first) || !allDigits(words[i + 1].first) || !allDigits(words[i + 2].first) ||
            !isPercentage(words[i + 3].first))
            continue;
        size_t at = words[i + 3].second;
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at == line.size()) return std::nullopt;
        return std::string(line.substr(at));
    }
    return std::nullopt;
}

}  // namespace kw
