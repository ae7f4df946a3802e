// One JSON object per listing entry.
#pragma once

#include "model/KWFileRep.h"

#include <string>

namespace kwcli {

// A JSON string of UTF-8 text. A byte kept escaped in it (U+DC00 plus the byte, as the
// documents' escapedStringFor leaves a byte that does not decode) and a byte that is not
// UTF-8 are written as "\udcXX" (XX the byte), so that every name survives and can be
// recovered byte for byte.
std::string jsonString(const std::string& text);
// ISO 8601 UTC with nanoseconds, or null.
std::string jsonDate(const KWDate& date);
// {"name":..,"type":..,"size":..,"perms":..,"owner":..,"group":..,"mtime":..,"link":..,
//  "target_type":..}, each field as `kelpwire-cli ls --help` describes it.
std::string jsonEntry(const KWFileRep& rep);
// The same added to `out`: a long listing is written without a string for each entry.
void appendJsonEntry(std::string& out, const KWFileRep& rep);

}  // namespace kwcli
