/*
 * Stateless helpers for file transfers: each result comes only from the arguments, the
 * connection's settings or fresh random hex, and a date that cannot be expressed gives an empty
 * string, not an error.
 */
#include "shell/TransferNames.h"

#include "platform/UserDefaults.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellStream.h"
#include "util/PathAdditions.h"

#include <ctime>

namespace kw {

bool transfersCompress(const KWRexecFileSystemRep& doc) {
    // An unset value counts as on, so only an explicit setting can turn compression off.
    const std::string setting = doc.valueForConfigKey("UsesCompress");
    return doc.usesCompress() && (setting.empty() || flagValue(setting));
}

std::string transferTemporaryName() { return ".kwtmp-" + randomHex(12); }

std::string transferBackupName(const std::string& name) { return name + ".kwbbackup-" + randomHex(4); }

bool isCompressedName(const std::string& name) {
    const std::string ext = pathExtension(name);
    return ext == "Z" || ext == "gz";
}

std::string touchDateOption(const KWDate& date, int modifyDateIndex) {
    if (!date || (modifyDateIndex != 1 && modifyDateIndex != 2)) return {};
    std::time_t t = std::chrono::system_clock::to_time_t(*date);
    std::tm utc{};
    if (!::gmtime_r(&t, &utc)) return {};
    char text[32];
    // 61 seconds after the epoch gives "-t 197001010001.01" for index 1 and "-t 197001010001" for
    // index 2, the seconds cut, not rounded.
    std::strftime(text, sizeof text, modifyDateIndex == 1 ? "-t %Y%m%d%H%M.%S" : "-t %Y%m%d%H%M", &utc);
    return text;
}

}  // namespace kw
