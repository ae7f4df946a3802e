#include "cli/CliAlerts.h"

#include "util/StringAdditions.h"

#include <cstdio>

namespace kwcli {

int CliAlerts::run(const kw::AlertRequest& r) {
    // Removing is what the command asked for.
    if (kw::hasPrefix(r.message, "Do you really want to destroy")) return kw::AlertDefault;
    // A rename onto an existing name: "Cancel" or "Overwrite".
    if (kw::hasSuffix(r.message, " already exist!")) {
        if (answer_ == Answer::Replace) return kw::AlertAlternate;
        std::fprintf(stderr, "%s (use --replace to overwrite)\n", r.message.c_str());
        ++failures_;
        return kw::AlertDefault;
    }
    // Warnings found while opening a connection do not stop it.
    if (r.title == "Connection Error" && r.defaultButton == "Continue Anyway") {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        return kw::AlertDefault;
    }
    if (r.alternateButton.empty() && r.otherButton.empty()) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        if (!kw::hasPrefix(r.message, "Logfile")) ++failures_;
        return kw::AlertDefault;
    }
    return terminal_.run(r);
}

}  // namespace kwcli
