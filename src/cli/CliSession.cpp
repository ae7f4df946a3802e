/*
 * Lets a blocking command line use a program whose work runs in threads and a Qt event loop. Each
 * wait calls spin until some state is reached, such as a loaded directory or an empty process
 * panel. open keeps the documents it has connected and answers them again for later URLs. A URL's
 * path goes through hostPath first, because entryFor and loadDirectory take the host's bytes.
 * Reasons for failure come back through an optional string, while failed sums up what the progress
 * display has seen.
 */
#include "cli/CliSession.h"

#include "app/KWAppController.h"
#include "cli/TerminalText.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "model/KWFileSystemRep.h"
#include "platform/Keyring.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "util/PathAdditions.h"

#include <QCoreApplication>
#include <QThread>

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace kwcli {

namespace {

// One turn of a wait: events are handled for up to 20 ms, then a sleep of 1 ms keeps the loop from
// taking a whole processor. Without the event handling, results posted to this thread would not
// arrive and the wait would not end.
void spin() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::usleep(1000);
}

std::string statusText(int status) {
    switch (status) {
    case KWStatusUnreadable: return "Permission denied";
    case KWStatusMissing:
    case KWStatusDeleted: return "No such file or directory";
    default: return "could not be loaded";
    }
}

// The prompt goes to standard error, so standard output keeps only the command's results. Without
// a terminal there is nobody to ask, and the password is empty.
std::string promptPassword(const std::string& prompt) {
    if (!::isatty(STDIN_FILENO)) return {};
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    termios old{};
    ::tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    // Only the echo is turned off, so line editing still works; the old settings are put back
    // after the read.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::string password;
    std::getline(std::cin, password);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The user's Enter was not echoed, so the line is ended here.
    std::fprintf(stderr, "\n");
    return password;
}

}  // namespace

CliSession::CliSession(CliOptions options, std::shared_ptr<TerminalProgress> progress)
    : options_(std::move(options)), progress_(std::move(progress)) {}

// Errors count over the whole session. Without a progress display there is nothing to count, and
// the answer is false.
bool CliSession::failed() const { return progress_ && (progress_->errorsShown() > 0 || progress_->stopped()); }

// Goes from the most explicit source to the least: option, environment, keyring, prompt. An option
// given as empty text still counts as given, while an empty environment variable does not.
std::string CliSession::passwordFor(const CliUrl& url) const {
    if (options_.password) return *options_.password;
    std::string env = kw::environment("KELPWIRE_PASSWORD");
    if (!env.empty()) return env;
    std::string host = KWAppController::shared().documents().connectionHost(url.host, url.protocol(),
                                                                            static_cast<uint16_t>(url.port));
    if (auto saved = kw::readPassword(kw::keyringKey(host, url.user, url.protocol()))) return *saved;
    // ssh logs in with the user's keys and agent when no password is given.
    if (url.scheme == "ssh") return {};
    return promptPassword(terminalLine(url.user + "@" + url.host) + "'s password: ");
}

std::shared_ptr<KWFileSystemRep> CliSession::open(const CliUrl& url, std::string* error) {
    KWAppController& app = KWAppController::shared();
    if (url.isLocal()) return app.getLocalViewer(false);
    std::string user = url.user.empty() ? kw::loginName() : url.user;
    // The user is filled in before the key is built, so a URL without a user shares its connection
    // with one that names the login user.
    std::string id = url.scheme + "://" + user + "@" + url.hostWithPort();
    if (auto it = open_.find(id); it != open_.end()) return it->second;
    // passwordFor needs the user filled in too, for the keyring key and for the prompt.
    CliUrl named = url;
    named.user = user;
    kw::PLDict dict;
    dict.set("RemoteHostName", url.host);
    if (url.port) dict.set("KWCustomPort", std::to_string(url.port));
    dict.set("Username", user);
    dict.set("remotePassword", passwordFor(named));
    dict.set("FSRepProtocolName", url.protocol());
    // Below 0 means the user said nothing, and the key is left out; 0 writes NO and anything above
    // writes YES. The optional settings below likewise add their key only when asked for.
    if (options_.passive >= 0) dict.set("FTPPassiveConnection", options_.passive ? "YES" : "NO");
    if (!options_.compress) dict.set("UsesCompress", "NO");
    if (options_.encoding) dict.set("KWCharacterEncoding", std::to_string(*options_.encoding));
    if (url.implicitTls()) dict.set("FTPImplicitTLS", "YES");
    if (!options_.extendedData) dict.set("FTPExtendedDataCommands", "NO");
    if (!options_.machineListings) dict.set("FTPMachineListings", "NO");
    if (!options_.tlsUse.empty()) dict.set("FTPUseTLS", options_.tlsUse);
    if (!options_.trustedFingerprint.empty()) dict.set("FTPTrustedCertificate", options_.trustedFingerprint);
    if (!options_.remoteShell.empty()) {
        // That shell and no other: no search, no fallback. It is the user's own setting, not
        // the connection's, which could not choose a program that is not a known shell.
        kw::UserDefaults::standard().setVolatileValue("RemoteShell", options_.remoteShell);
        kw::UserDefaults::standard().setVolatileValue("DefaultShell", options_.remoteShell);
        dict.set("KWVersion", app.appVersion());
    }
    std::string before = activity_;
    setActivity("connecting to " + url.hostWithPort());
    auto doc = app.initiateConnectionWithDict(dict, false);
    // A document alone is not yet success: the connection goes on being made during the wait
    // below, and its outcome is checked after that.
    if (!doc) {
        if (error) *error = "cannot connect to " + url.host;
        return nullptr;
    }
    while (doc->numOps() > 0 || KWThreadArgument::anyRunning()) spin();
    setActivity(before);
    if (doc->isClosing() || !doc->homeDirectoryRep()) {
        if (error) *error = "could not open the connection to " + url.host;
        return nullptr;
    }
    // Conversion asked of a server that is no Macintosh would quietly not happen.
    auto* ftp = dynamic_cast<KWFTPFileSystemRep*>(doc.get());
    // The cast gives null for documents of other protocols, which skip this check.
    if (ftp && options_.macBinary.value_or(false) && ftp->macBinaryMode() == KWMacBinaryNotApplicable) {
        if (error) *error = "--macbinary on: " + url.hostWithPort() + " is no Macintosh FTP server; nothing was transferred";
        return nullptr;
    }
    // Stored only after the checks have passed, so a failed connection is tried afresh by the next
    // call.
    open_[id] = doc;
    return doc;
}

std::optional<std::string> CliSession::hostPath(KWFileSystemRep& doc, const CliUrl& url, std::string* error) const {
    auto path = doc.convertStringToExternalEncoding(url.path);
    if (!path) {
        if (error)
            *error = url.text + ": the path cannot be written in the character encoding of " + url.host + " (" +
                     kwEncodingName(doc.characterEncoding()) + "); name its bytes as %XX";
        return std::nullopt;
    }
    // Other paths are complete as they are. A home-relative "docs" with the home /home/me becomes
    // /home/me/docs, and an empty one is the home itself.
    if (!url.homeRelative) return path;
    std::string home = doc.homeDirectoryRep() ? doc.homeDirectoryRep()->fullPath() : doc.homePath();
    return path->empty() ? home : kw::stringByAppendingPathComponent(home, *path, doc.separatorChar());
}

void CliSession::setActivity(const std::string& text) {
    activity_ = text;
    if (progress_) progress_->setActivity(text);
}

bool CliSession::waitForLoad(const KWFileRepPtr& dir, std::string* error) {
    std::string before = activity_;
    setActivity("reading " + dir->fullPath());
    // validate may only start the load, so the loop below waits for the status to change and for
    // the worker threads to end.
    dir->validate();
    while (dir->repStatus() == KWStatusLoading || KWThreadArgument::anyRunning()) spin();
    setActivity(before);
    int status = dir->repStatus();
    // A listing loaded with errors still counts, so the entries that did arrive can be used.
    if (status == KWStatusValid || status == KWStatusLoadedWithErrors) return true;
    if (error) *error = dir->fullPath() + ": " + statusText(status);
    return false;
}

KWFileRepPtr CliSession::loadDirectory(KWFileSystemRep& doc, const std::string& path, std::string* error) {
    KWFileRepPtr dir = doc.directoryForPath(path);
    if (!dir) {
        if (error) *error = path + ": No such file or directory";
        return nullptr;
    }
    // An earlier failure is set back to invalid so that validate tries again; a valid directory
    // keeps its status.
    if (dir->repStatus() != KWStatusValid) dir->setRepStatus(KWStatusInvalid, false);
    return waitForLoad(dir, error) ? dir : nullptr;
}

KWFileRepPtr CliSession::entryFor(KWFileSystemRep& doc, const std::string& path, std::string* error) {
    // The root has no parent to be looked up in, so it is loaded itself. Any other entry comes
    // from its parent's listing.
    if (doc.isRootPath(path)) {
        KWFileRepPtr root = doc.rootRep();
        return root && waitForLoad(root, error) ? root : nullptr;
    }
    auto parentPath = kw::stringByDeletingLastPathComponent(path, doc.separatorChar());
    std::string name = kw::lastPathComponent(path, doc.separatorChar());
    KWFileRepPtr parent = parentPath ? loadDirectory(doc, *parentPath, error) : nullptr;
    if (!parent) return nullptr;
    KWFileRepPtr entry = parent->fileWithName(name);
    // The parent was read but holds no such name; a parent that failed to load has already set its
    // own error.
    if (!entry && error) *error = path + ": No such file or directory";
    return entry;
}

// The condition is tested before the first spin, so one that already holds returns at once.
void CliSession::waitUntil(const std::function<bool()>& done) {
    while (!done()) spin();
}

bool CliSession::waitForOperations() {
    // Rows, aborted cells and threads are tested together each turn, because one can be empty
    // while another still has work.
    KWProcessPanelManager& panel = KWProcessPanelManager::shared();
    while (!panel.rows().empty() || !panel.abortedCells().empty() || KWThreadArgument::anyRunning()) spin();
    if (progress_) progress_->finishLine();
    // An error shown before this wait makes the answer false as well.
    return !failed();
}

}  // namespace kwcli
