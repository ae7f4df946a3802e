// One JSON object per listing entry.
#pragma once

#include "model/KWFileRep.h"

#include <string>

namespace kwcli {

// A JSON string. Bytes that are not UTF-8 are written as "\udcXX" (XX the byte), so that
// every name survives and can be recovered byte for byte.
std::string jsonString(const std::string& bytes);
// ISO 8601 UTC with nanoseconds, or null.
std::string jsonDate(const KWDate& date);
// {"name":..,"type":..,"size":..,"perms":..,"owner":..,"group":..,"mtime":..,"link":..}
std::string jsonEntry(const KWFileRep& rep);

}  // namespace kwcli
