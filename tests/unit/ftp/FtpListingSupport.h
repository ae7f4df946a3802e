// What the FTP listing tests share: a fixed reference clock, dates as text, saved listings.
#pragma once

#include "ftp/FtpListing.h"

#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace ftptest {

using namespace std::chrono;

inline system_clock::time_point utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// The saved listings were made on 2026-12-20; the tests read them a day later.
inline const kw::LsClock& testClock() {
    static const kw::LsClock clock = kw::LsClock::forNow(utc(2026, 12, 21, 4, 0));
    return clock;
}

// "2026-12-20 21:36:00", or "none".
inline std::string textOf(const KWDate& date) {
    if (!date) return "none";
    const auto dayStart = floor<days>(*date);
    const year_month_day ymd{dayStart};
    const long long secs = duration_cast<seconds>(*date - dayStart).count();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60,
                  secs % 60);
    return text;
}

inline std::string savedListing(const std::string& name) {
    return kwtest::readFile(std::string(KW_TEST_SOURCE_DIR) + "/unit/ftp/listings/" + name);
}

// Control bytes and bytes above 127 as \xNN, for messages.
inline std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

inline kw::ftp::Listing parse(std::string_view data, int style, int ownerWidth = 0, bool classified = false) {
    return kw::ftp::parseListing(data, kw::ftp::ListingFormat{style, ownerWidth, classified}, testClock());
}

}  // namespace ftptest
