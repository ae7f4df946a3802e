// The names and arguments a transfer makes for itself on the hosts.
#pragma once

#include "model/KWFileRep.h"

#include <string>

class KWRexecFileSystemRep;

namespace kw {

// Whether transfers of the connection go through its compressors: found on both ends when
// it was probed, and not turned off by the connection ("UsesCompress").
bool transfersCompress(const KWRexecFileSystemRep& doc);

// A temporary name in the target directory: hidden, and random, so that nobody can plant
// anything under it in advance.
std::string transferTemporaryName();
// The name the original gets while its replacement arrives.
std::string transferBackupName(const std::string& name);
// Whether a name marks a file that is compressed already (never compressed again).
bool isCompressedName(const std::string& name);
// touch's option for the date in the form the host accepted when it was probed (1: with
// seconds, 2: to the minute), in UTC as the sessions run; empty when there is none.
std::string touchDateOption(const KWDate& date, int modifyDateIndex);

}  // namespace kw
