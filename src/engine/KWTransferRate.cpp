/*
 * Keeps recent pairs of time and byte count, and derives speed and remaining time from the span
 * between the oldest and the newest.
 */
#include "engine/KWTransferRate.h"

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
    // Samples (0, 0) and (4, 2000) give 500 bytes a second; a total of 3000 then leaves 2 seconds.
    return dt > 0 && db > 0 ? db / dt : -1;
}

double KWTransferRate::secondsLeft(double total) const {
    double rate = bytesPerSecond();
    if (rate <= 0 || samples_.empty() || total < samples_.back().second) return -1;
    return (total - samples_.back().second) / rate;
}
