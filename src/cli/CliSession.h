// One run of kelpwire-cli: the connections it opens, the reps it finds at the paths it was
// given, and waiting for the operations it starts.
#pragma once

#include "cli/CliUrl.h"
#include "cli/TerminalProgress.h"
#include "model/KWFileRep.h"

#include <map>
#include <memory>
#include <string>

class KWFileSystemRep;

namespace kwcli {

struct CliOptions {
    Answer answer = Answer::Ask;
    std::string passwordFile;
    int passive = -1;  // -1: the connection's own setting
    bool recursive = false;
    bool compress = true;  // transfers through the hosts' compressors where both ends have them
    std::string remoteShell;  // the shell of unix:// and ssh:// sessions; empty: the one probing finds
};

class CliSession {
public:
    CliSession(CliOptions options, std::shared_ptr<TerminalProgress> progress);

    // The document of the URL's connection, opened on first use; nothing with the reason.
    std::shared_ptr<KWFileSystemRep> open(const CliUrl& url, std::string* error);
    // The path on the host (a "/~" path is taken from the login directory).
    std::string hostPath(KWFileSystemRep& doc, const CliUrl& url) const;
    // A loaded directory.
    KWFileRepPtr loadDirectory(KWFileSystemRep& doc, const std::string& path, std::string* error);
    // The entry at a path, its directory loaded; nothing when there is none.
    KWFileRepPtr entryFor(KWFileSystemRep& doc, const std::string& path, std::string* error);
    // Runs the run loop until every operation has ended; false when one failed.
    bool waitForOperations();
    bool failed() const;
    void noteFailure() { failures_++; }

    const CliOptions& options() const { return options_; }

private:
    bool waitForLoad(const KWFileRepPtr& dir, std::string* error);
    std::string passwordFor(const CliUrl& url) const;

    CliOptions options_;
    std::shared_ptr<TerminalProgress> progress_;
    std::map<std::string, std::shared_ptr<KWFileSystemRep>> open_;
    int failures_ = 0;
};

}  // namespace kwcli
