#include "engine/KWTransferRate.h"

#include "util/HumanUnits.h"

void KWTransferRate::sample(double seconds, double bytesDone) {
    if (!samples_.empty() && bytesDone < samples_.back().second) samples_.clear();
    if (!samples_.empty() && bytesDone == samples_.back().second) return;  // the rate counts when bytes moved
    samples_.emplace_back(seconds, bytesDone);
    while (samples_.size() > 2 && seconds - samples_.front().first > kWindowSeconds) samples_.pop_front();
}

double KWTransferRate::bytesPerSecond() const {
    if (samples_.size() < 2) return -1;
    double dt = samples_.back().first - samples_.front().first;
    double db = samples_.back().second - samples_.front().second;
    return dt > 0 && db > 0 ? db / dt : -1;
}

double KWTransferRate::secondsLeft(double total) const {
    double rate = bytesPerSecond();
    if (rate <= 0 || samples_.empty() || total < samples_.back().second) return -1;
    return (total - samples_.back().second) / rate;
}

std::string KWTransferRate::describe(double total) const {
    if (total <= 0) return {};
    std::string out = kw::humanSize(samples_.empty() ? 0 : samples_.back().second) + " of " + kw::humanSize(total);
    std::string rate = kw::humanRate(bytesPerSecond());
    if (!rate.empty()) out += ", " + rate;
    std::string left = kw::humanDuration(secondsLeft(total));
    if (!left.empty()) out += ", " + left + " left";
    return out;
}
