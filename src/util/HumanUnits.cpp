#include "util/HumanUnits.h"

#include <cmath>
#include <cstdio>

namespace kw {

namespace {

constexpr double kUnit = 1024.0;
const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
// A minute and more is shown as minutes and seconds.
constexpr double kShowMinutesFrom = 60;

}  // namespace

std::string humanSize(double bytes) {
    if (!(bytes >= 0) || !std::isfinite(bytes)) return {};
    if (bytes < kUnit) {
        auto whole = static_cast<long long>(bytes);
        return std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
    }
    double value = bytes / kUnit;
    size_t unit = 0;
    // 1023.95 KiB would print as "1024.0 KiB": it is 1.0 MiB.
    while (value >= kUnit - 0.05 && unit + 1 < std::size(kUnits)) {
        value /= kUnit;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
    return buf;
}

std::string groupedCount(double count) {
    if (!(count >= 0) || !std::isfinite(count)) return {};
    std::string digits = std::to_string(static_cast<unsigned long long>(count));
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string humanSizeWithBytes(double bytes) {
    std::string human = humanSize(bytes);
    if (human.empty() || bytes < kUnit) return human;
    return human + " (" + groupedCount(bytes) + " bytes)";
}

std::string humanRate(double bytesPerSecond) {
    std::string size = humanSize(bytesPerSecond);
    return size.empty() ? size : size + "/s";
}

std::string humanDuration(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) return {};
    auto total = static_cast<long long>(std::llround(seconds));
    char buf[32];
    if (seconds < kShowMinutesFrom) {
        std::snprintf(buf, sizeof buf, "%lld s", total);
    } else if (total < kSecondsPerHour) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", total / kSecondsPerMinute, total % kSecondsPerMinute);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / kSecondsPerHour,
                      total % kSecondsPerHour / kSecondsPerMinute, total % kSecondsPerMinute);
    }
    return buf;
}

}  // namespace kw
