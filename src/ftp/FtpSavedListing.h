// A saved FTP listing read the way the listings of an FTP connection are, for the front ends.
#pragma once

#include "model/KWFileRep.h"

#include <functional>
#include <string>

namespace kw {

// Hands each entry of `text`, a listing in layout `style` (1 to 9), to `each` in the
// listing's order. Answers 0, or 1 with `error` set when the text is the server's error
// message or holds lines but no entry.
int forEachFtpEntry(const std::string& text, int style, const std::function<void(const KWFileRep&)>& each,
                    std::string* error);

}  // namespace kw
