// Sizes, rates and durations as people read them in a file manager's windows: binary units
// with one decimal ("8.0 GiB"), the exact byte count where it is wanted beside it.
#pragma once

#include <string>

namespace kw {

// "0 bytes", "1 byte", "1023 bytes", "1.0 KiB", "8.0 GiB"; empty for a negative (unknown) size.
std::string humanSize(double bytes);
// The human size with the exact count beside it: "8.0 GiB (8,589,934,592 bytes)"; a size
// below 1 KiB is given once ("512 bytes").
std::string humanSizeWithBytes(double bytes);
// A count with thousands separators: "8,589,934,592".
std::string groupedCount(double count);
// "512 bytes/s", "45.3 MiB/s"; empty when not known (negative, not finite).
std::string humanRate(double bytesPerSecond);
// Time left: "12 s", "2:41", "1:02:03"; empty when not known.
std::string humanDuration(double seconds);

}  // namespace kw
