/*
 * Sets up the shell protocol classes for the front ends and reads saved listings without a
 * connection. A listing goes through a throwaway document and directory to the parser, and the
 * parsed entries then go to the callback.
 */
#include "shell/ShellProtocols.h"

#include "shell/KWRexecFileRep.h"
#include "shell/KWRexecFileSystemRep.h"

#include <mutex>

namespace kw {

void registerShellProtocols() {
    static std::once_flag once;
    std::call_once(once, []() { KWRexecFileSystemRep::registerClasses(); });
}

int forEachLsEntry(const std::string& text, unsigned encoding, const std::function<void(const KWFileRep&)>& each,
                   std::string* error) {
    // A document of its own: no host, no owner column width.
    auto doc = std::make_shared<KWRexecFileSystemRep>();
    doc->setCharacterEncoding(encoding);
    auto dir = KWRexecFileRep::newWithType(KWTypeDirectory, "listing", doc.get());
    auto* listing = static_cast<KWRexecFileRep*>(dir.get());
    std::string problem;
    std::vector<KWFileRepPtr> entries;
    listing->tokenize(text, nullptr, doc.get(), {}, true, &problem, false, false, &entries);
    // A problem reported beside readable entries is not passed on; `each` runs only when there are
    // entries.
    if (entries.empty()) {
        if (error) *error = problem.empty() ? "no ls -l entries found" : problem;
        return 1;
    }
    for (const KWFileRepPtr& e : entries) each(*e);
    return 0;
}

}  // namespace kw
