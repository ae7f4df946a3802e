// What the fault tests share: relays that hurt one connection of a document at a chosen
// byte (FaultProxy), connections through them, directories of the run's own on the hosts and
// on this machine, drops through the program's own road, and what the process panel told.
#pragma once

#include "FaultProxy.h"
#include "PeerSupport.h"
#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"
#include "platform/Alert.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace faults {

using Fault = kwtest::FaultProxy::Fault;
using Way = kwtest::FaultProxy::Way;

// How a faulted operation must end.
enum class Outcome {
    Fails,  // at once, with its reason
    Hangs,  // until the user stops it (nothing tells a stalled host from a slow one)
    Works,  // slowly, but whole
};

// Whether any of `words` is in one of the texts.
bool saysAnyOf(const std::vector<std::string>& texts, const std::vector<const char*>& words);

// Whether a failure's text holds a line of the ssh client's own beside the program's.
bool holdsTheSshClientsWords(const std::string& text);

// The names in a local directory, sorted.
std::vector<std::string> namesIn(const std::string& dir);

// The program's private temporary directory moved elsewhere while the object lives.
class RuntimeDirectory {
public:
    explicit RuntimeDirectory(const std::string& dir);
    ~RuntimeDirectory();

private:
    std::optional<std::string> saved_;
};

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const peers::User& user(const std::string& label) const;
    // A relay to the transport's server, and an ssh client that knows the server's key
    // under the relay's port (and logs in with passwords alone when asked).
    kwtest::FaultProxy& proxy(bool ssh, bool passwordOnly = false);
    // A connection of the user's through the relay, its transfers compressed only when asked,
    // listing with the host's ls or with `lsPath`.
    std::shared_ptr<KWRexecFileSystemRep> open(const peers::User& u, bool ssh, const kwtest::FaultProxy& via,
                                               bool password = false, bool compressed = false, const std::string& lsPath = {});
    // A fresh directory of the user's on the host, with `files` small files in it.
    std::string remoteDir(const peers::User& u, int files = 0);
    // A file of `bytes` random bytes on the host, the user's.
    void remoteFile(const peers::User& u, const std::string& path, size_t bytes);
    // The directory as the host lists it, loaded.
    KWFileRepPtr listed(KWRexecFileSystemRep& doc, const std::string& path);
    // A local directory as the Local File Viewer has it, read afresh.
    KWFileRepPtr localDir(const std::string& path);
    // Drops `source` on `target`, as the user does, and starts it; the end is waited for
    // by the caller.
    void startDrop(const KWFileRepPtr& source, const KWFileRepPtr& target);
    bool waitForOperations(double seconds);
    // The questions and warnings shown since `from` (a count of questionTexts()).
    std::vector<std::string> warningsSince(size_t from) const;
    size_t warningsSoFar() const { return panel_->questionTexts().size(); }
    // Stops every operation shown, as the user does with the panel's stop button.
    void stopAll();
    // Every session in the document's pool answers in step.
    void expectPoolInStep(KWRexecFileSystemRep& doc);

    const peers::Env* env_ = nullptr;
    std::string why_;
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel_ = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts_ = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<KWFileSystemRep> local_;
    std::vector<std::shared_ptr<KWRexecFileSystemRep>> docs_;
    std::vector<std::unique_ptr<kwtest::FaultProxy>> proxies_;
    std::vector<std::string> remoteDirs_;
    peers::Defaults defaults_;
    kwtest::TempDir area_;
};

}  // namespace faults
