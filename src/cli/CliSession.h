// One run of kelpwire-cli: the connections it opens, the reps it finds at the paths it was
// given, and waiting for the operations it starts.
#pragma once

#include "cli/CliCommandLine.h"
#include "cli/CliUrl.h"
#include "cli/TerminalProgress.h"
#include "model/KWFileRep.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class KWFileSystemRep;

namespace kwcli {

class CliSession {
public:
    CliSession(CliOptions options, std::shared_ptr<TerminalProgress> progress);

    // The document of the URL's connection, opened on first use; nothing with the reason.
    std::shared_ptr<KWFileSystemRep> open(const CliUrl& url, std::string* error);
    // The path on the host, its bytes in the connection's encoding (a "/~" path is taken from
    // the login directory); nothing, with the reason, when the encoding cannot write it.
    std::optional<std::string> hostPath(KWFileSystemRep& doc, const CliUrl& url, std::string* error) const;
    // A loaded directory.
    KWFileRepPtr loadDirectory(KWFileSystemRep& doc, const std::string& path, std::string* error);
    // The entry at a path, its directory loaded; nothing when there is none.
    KWFileRepPtr entryFor(KWFileSystemRep& doc, const std::string& path, std::string* error);
    // Runs the run loop until every operation has ended; false when one failed.
    bool waitForOperations();
    // Runs the run loop until `done` answers true.
    void waitUntil(const std::function<bool()>& done);
    TerminalProgress* progress() const { return progress_.get(); }
    // What the run is doing, for the progress line.
    void setActivity(const std::string& text);
    // Whether an operation failed or a question stopped the run.
    bool failed() const;

    const CliOptions& options() const { return options_; }

private:
    bool waitForLoad(const KWFileRepPtr& dir, std::string* error);
    std::string passwordFor(const CliUrl& url) const;

    CliOptions options_;
    std::shared_ptr<TerminalProgress> progress_;
    std::map<std::string, std::shared_ptr<KWFileSystemRep>> open_;
    std::string activity_;
};

}  // namespace kwcli
