// How fast a transfer goes and how long it has left, from samples of the bytes done so far
// taken as its progress is shown; the rate is that of the last few seconds.
#pragma once

#include <deque>
#include <utility>

class KWTransferRate {
public:
    // Samples older than this no longer count for the rate.
    static constexpr double kWindowSeconds = 10.0;

    // `seconds` on any steady clock; fewer bytes than before start a new transfer (the next
    // file of a plan).
    void sample(double seconds, double bytesDone);
    void reset() { samples_.clear(); }
    // Bytes a second; negative until the samples span some time and bytes.
    double bytesPerSecond() const;
    // Seconds until `total` bytes are done at the current rate; negative when not known.
    double secondsLeft(double total) const;

private:
    std::deque<std::pair<double, double>> samples_;  // (seconds, bytes done)
};
