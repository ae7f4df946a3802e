/*
 * Opens shell sessions by running an ssh client as a child process, and turns what the client
 * writes to its standard error into the text of a failed login. openSession() gathers the parts in
 * a fixed order: the client's path, the password channel, the relay when the address needs a
 * proxy, and then the arguments, which need the relay's port. The launched handle takes over relay
 * and channel only once the client runs; on an earlier return their unique_ptrs end them. The
 * address fields set by setAddressInfo() decide whether the program or ssh itself makes the
 * connection.
 */
#include "shell/KWSSHFileSystemRep.h"

#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "shell/KWShellFileHandle.h"
#include "util/StringAdditions.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers ssh's password question from the pipe opened for one login; every other question
// (a new host key, a key's passphrase) is declined.
const char kAskPassScript[] =
    "#!/bin/sh\n"
    "case $1 in\n"
    "*assword*|*ASSWORD*) exec cat -- \"$KW_ASKPASS_FIFO\" ;;\n"
    "esac\n"
    "exit 1\n";

// Keeps the FIFO names of one process apart, while the process id in the name separates processes.
// Being atomic, it gives two threads that open channels at once different numbers.
std::atomic<unsigned> gAskPassCounter{0};

// The helper in the program's private temporary directory, written when missing or changed.
std::string askPassProgram(std::string& error) {
    std::string dir = kw::privateTempDirectory(&error);
    if (dir.empty()) return {};
    std::string path = dir + "/kw-askpass";
    struct stat st{};
    // lstat does not follow a symbolic link, so a link under this name fails S_ISREG and is
    // replaced. sizeof counts the array's closing zero byte, which is not written to the file,
    // hence the - 1.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(sizeof kAskPassScript - 1))
        return path;
    // The script is written under a name of this process and renamed at the end: an ssh that
    // starts the helper meanwhile finds either the old script or the whole new one.
    std::string temp = path + "." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        error = "Cannot write " + temp + ": " + std::strerror(errno);
        return {};
    }
    // The first failure's reason is the one told (a full disk: "No space left on device").
    int failure = 0;
    ssize_t written = ::write(fd, kAskPassScript, sizeof kAskPassScript - 1);
    // A short write sets no errno, so ENOSPC stands for it.
    if (written != static_cast<ssize_t>(sizeof kAskPassScript - 1)) failure = written < 0 ? errno : ENOSPC;
    // The mode given to open() is cut by the umask and ignored for a file that already existed;
    // without the execute bit ssh could not run the helper.
    if (!failure && ::fchmod(fd, 0700) != 0) failure = errno;
    // close() can report a write error that came late, so it is checked before the rename puts the
    // file in place.
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        ::unlink(temp.c_str());
        error = "Cannot write " + path + ": " + std::strerror(failure);
        return {};
    }
    return path;
}

// One login's password: a FIFO in the private directory and a thread that writes the
// password into it once, when the helper opens it for reading.
class AskPassChannel : public KWLoginHelper {
public:
    // Returns null with `error` set when the directory or the FIFO cannot be made. The FIFO must
    // exist before the thread starts: write() gives up on any error but ENXIO, and a missing file
    // is ENOENT.
    static std::unique_ptr<AskPassChannel> open(const std::string& password, int timeoutSeconds, std::string& error) {
        std::string dir = kw::privateTempDirectory(&error);
        if (dir.empty()) return nullptr;
        auto channel = std::unique_ptr<AskPassChannel>(new AskPassChannel());
        channel->fifo_ = dir + "/kw-pass-" + std::to_string(::getpid()) + "-" + std::to_string(++gAskPassCounter);
        ::unlink(channel->fifo_.c_str());
        if (::mkfifo(channel->fifo_.c_str(), 0600) != 0) {
            error = "Cannot make " + channel->fifo_ + ": " + std::strerror(errno);
            return nullptr;
        }
        // The thread uses the channel through a plain pointer, which holds because the destructor
        // joins it before the members go. The lambda is mutable so that it can overwrite its own
        // copy of the password afterwards.
        channel->writer_ = std::thread([c = channel.get(), secret = std::string(password), timeoutSeconds]() mutable {
            c->write(secret, timeoutSeconds);
            std::fill(secret.begin(), secret.end(), '\0');
        });
        return channel;
    }
    // The writer looks at stop_ between tries 20 ms apart, so while it waits for a reader the join
    // is short however long the login timeout is. If the writer has already removed the FIFO, the
    // unlink here simply fails.
    ~AskPassChannel() override {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
        ::unlink(fifo_.c_str());
    }
    const std::string& path() const { return fifo_; }

private:
    AskPassChannel() = default;
    void write(std::string& password, int timeoutSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            // Non-blocking: opening for writing fails until the helper has it open for reading.
            int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // A reader is there now. Clearing the flags turns O_NONBLOCK off, so the write waits
            // for room in the pipe instead of failing.
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, 0);
                std::string line = password + "\n";
                [[maybe_unused]] ssize_t w = ::write(fd, line.data(), line.size());
                std::fill(line.begin(), line.end(), '\0');
                ::close(fd);
                // Taken once: one question is all ssh is allowed to ask.
                ::unlink(fifo_.c_str());
                return;
            }
            // ENXIO means that no reader has opened the FIFO yet. Any other error would not pass
            // by waiting.
            if (errno != ENXIO) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string fifo_;
    std::thread writer_;
    std::atomic<bool> stop_{false};
};

// ssh ends with this line when it refuses the host's key; a changed or revoked key is named
// in the lines before it, and must never be answered with a way to add a key.
bool isUnknownHostKeyRefusal(const std::string& lowercaseText) {
    // The text must be in lower case already, since ssh begins its message with a capital letter.
    return kw::containsString(lowercaseText, "host key verification failed") &&
           !kw::containsString(lowercaseText, "has changed") && !kw::containsString(lowercaseText, "revoked");
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// What the client wrote to its standard error, without its notes on known hosts.
std::string clientMessages(const KWSSHFileHandle& ssh) {
    // When the client wrote nothing but such notes the result is empty, and explainLoginFailure()
    // then puts a reason of its own in place.
    std::string text;
    for (const std::string& line : kw::tokenizeStringWithDelimiters(ssh.diagnostics(), "\r\n"))
        if (!kw::hasPrefix(line, "Warning: Permanently added") && !line.empty()) text += line + "\n";
    return trimmed(text);
}

}  // namespace

const std::vector<std::string>& KWSSHFileSystemRep::sshClientCandidates() {
    static const std::vector<std::string> candidates{"/usr/local/bin/ssh", "/usr/bin/ssh", "/bin/ssh"};
    return candidates;
}

std::string KWSSHFileSystemRep::sshClientPath() {
    std::string configured = kw::UserDefaults::standard().stringForKey("SSHClientPath");
    // A configured client that cannot be run gives an empty path, not the next candidate: the
    // login fails rather than using a client the user did not choose.
    if (!configured.empty()) return kw::isExecutableFile(configured) ? configured : std::string();
    for (const std::string& candidate : sshClientCandidates())
        if (kw::isExecutableFile(candidate)) return candidate;
    return {};
}

std::string KWSSHFileSystemRep::setUserDict(const kw::PLDict& dict) {
    if (!dict.string("Username").empty()) return KWRexecFileSystemRep::setUserDict(dict);
    kw::PLDict named = dict;
    named.set("Username", "-");  // passes the check; the client picks the name
    std::string error = KWRexecFileSystemRep::setUserDict(named);
    // Cleared even when the base reported an error, so the placeholder never reaches
    // sshArguments(), which leaves out -l for an empty name.
    setRemoteUserName("");
    return error;
}

std::string KWSSHFileSystemRep::setAddressInfo() {
    if (socksEnabled()) return KWRexecFileSystemRep::setAddressInfo();
    // With no addresses and no name left to resolve, openSession() finds nothing to proxy and
    // starts no relay. Addresses kept from earlier settings could otherwise bring it in.
    networkAddresses_.clear();
    proxyAddresses_.clear();
    usesSocks_ = false;
    needHostNameResolution_ = false;
    return {};
}

// Options come first, then "--", so that a host name starting with a dash is not read as an
// option, then the host and the remote command. For example, no password, no relay, timeout 30,
// port 2222, user "ops" and host "h" give -T -o ConnectTimeout=30 -o BatchMode=yes -p 2222 -l ops
// -- h and the command.
std::vector<std::string> KWSSHFileSystemRep::sshArguments(int relayPort) const {
    std::vector<std::string> args = {"-T", "-o", "ConnectTimeout=" + std::to_string(connectTimeout())};
    if (remotePassword_.empty()) {
        // Without a password there is nobody to answer a question, so ssh must get in with a key
        // or agent or fail at once.
        args.insert(args.end(), {"-o", "BatchMode=yes"});
    } else {
        // Stated outright because a BatchMode=yes in the user's configuration would suppress the
        // password question; the command line takes precedence.
        args.insert(args.end(), {"-o", "BatchMode=no", "-o", "NumberOfPasswordPrompts=1"});
    }
    // Known hosts lists port 22 under the plain name and other ports in brackets: host "h" on port
    // 2222 becomes [h]:2222. Without the alias ssh would look for the key of 127.0.0.1.
    if (relayPort > 0) {
        // ssh reaches the host through our relay; host keys and the user's settings stay
        // those of the host itself.
        std::string alias = destinationPort() == 22 ? remoteHostName_
                                                    : "[" + remoteHostName_ + "]:" + std::to_string(destinationPort());
        // The loopback address must not be checked as the host's, and a ProxyCommand or ProxyJump
        // from the user's configuration would lead the client past the relay.
        args.insert(args.end(), {"-o", "Hostname=127.0.0.1", "-o", "Port=" + std::to_string(relayPort), "-o",
                                 "HostKeyAlias=" + alias, "-o", "CheckHostIP=no", "-o", "ProxyCommand=none", "-o",
                                 "ProxyJump=none"});
    } else if (customPort_ != 0) {
        // With customPort_ at 0 no port is passed, which leaves a port set in the user's ssh
        // configuration in force.
        args.insert(args.end(), {"-p", std::to_string(customPort_)});
    }
    if (!remoteUserName_.empty()) args.insert(args.end(), {"-l", remoteUserName_});
    args.push_back("--");
    args.push_back(remoteHostName_);
    args.push_back(shellCommandLine());
    return args;
}

std::shared_ptr<KWFileHandle> KWSSHFileSystemRep::openSession(std::string& errors, SessionFailure& failure) {
    // This holds for each early return below: no login has been refused yet, only the means for
    // one are missing.
    failure = SessionFailure::Transport;
    KWSSHLaunch launch;
    launch.program = sshClientPath();
    if (launch.program.empty()) {
        errors += "Cannot find ssh client, connection aborted";
        return nullptr;
    }

    std::unique_ptr<AskPassChannel> askPass;
    if (!remotePassword_.empty()) {
        std::string error;
        std::string helper = askPassProgram(error);
        if (!helper.empty()) askPass = AskPassChannel::open(remotePassword_, loginTimeout(), error);
        if (!askPass) {
            errors += "Cannot hand the password to ssh: " + error;
            return nullptr;
        }
        // "force" makes ssh use the helper even without a display. The environment carries the
        // FIFO's path, not the password.
        launch.environment = {"SSH_ASKPASS=" + helper, "SSH_ASKPASS_REQUIRE=force", "KW_ASKPASS_FIFO=" + askPass->path()};
    }

    std::unique_ptr<KWSocketRelay> relay;
    int relayPort = 0;
    bool proxied = needHostNameResolution_ || std::any_of(networkAddresses_.begin(), networkAddresses_.end(),
                                                          [](const KWNetworkAddress& a) { return a.needProxy(); });
    if (proxied) {
        ConnectOutcome outcome = openConnection();
        if (outcome.fd < 0) {
            if (outcome.code == -75) {
                errors += "Cannot connect to \"" + remoteHostName_ + "\" using SSH protocol";
                if (!outcome.detail.empty()) errors += " (" + outcome.detail + ")";
            } else {
                std::string socks = socksFailureText(outcome.code);
                if (!socks.empty()) errors += socks + "\n";
                errors += "SSH Protocol Error";
            }
            return nullptr;
        }
        recordInitSocket(-1);
        // The port stays 0, so the kernel picks a free one and getsockname() tells which. The
        // loopback address keeps the listener off the network.
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
            if (listener >= 0) ::close(listener);
            ::close(outcome.fd);
            errors += std::string("Cannot relay the connection to ssh: ") + std::strerror(errno);
            return nullptr;
        }
        relayPort = ntohs(at.sin_port);
        // The relay owns both sockets from here and closes them in stop(). The listener is already
        // listening, so the client's connection is queued even if it comes before the relay's
        // thread waits for it.
        relay = KWSocketRelay::start(listener, outcome.fd, connectTimeout() * 1000);
    }

    launch.arguments = sshArguments(relayPort);
    // A file in memory takes the messages without a reader, where a full pipe would block the
    // client. If it cannot be made, the -1 sends them to /dev/null and diagnostics() stays empty.
    launch.stderrFD = ::memfd_create("kw-ssh-messages", MFD_CLOEXEC);
    std::string error;
    auto handle = KWSSHFileHandle::launch(launch, error);
    // A failed launch has not taken the descriptor over, so it is closed here.
    if (!handle) {
        if (launch.stderrFD >= 0) ::close(launch.stderrFD);
        errors += error;
        return nullptr;
    }
    if (relay) handle->adoptRelay(std::move(relay));
    if (askPass) handle->adoptLoginHelper(std::move(askPass));
    return handle;
}

// Once the base has returned, the password channel is let go without waiting for the session's
// end. A null handle fails the cast and is passed on.
std::shared_ptr<KWFileHandle> KWSSHFileSystemRep::newHandle(std::string& errors) {
    auto handle = KWRexecFileSystemRep::newHandle(errors);
    if (auto* ssh = dynamic_cast<KWSSHFileHandle*>(handle.get())) ssh->dropLoginHelper();
    return handle;
}

std::string KWSSHFileSystemRep::unknownHostKeyAdvice() const {
    const std::string port = std::to_string(destinationPort());
    const std::string login = remoteUserName_.empty() ? remoteHostName_ : remoteUserName_ + "@" + remoteHostName_;
    return "The key of host " + remoteHostName_ + " (port " + port +
           ") is not in your known hosts, and no key is accepted unchecked.\nTo add it, either log in once with\n"
           "    ssh -p " + port + " " + login +
           "\nand answer yes after comparing the fingerprint it shows with the host's, or fetch it with\n"
           "    ssh-keyscan -p " + port + " " + remoteHostName_ +
           "\nthen check its fingerprint (ssh-keygen -lf) and append it to ~/.ssh/known_hosts.";
}

KWRexecFileSystemRep::SessionFailure KWSSHFileSystemRep::explainLoginFailure(KWFileHandle& handle, std::string& errors) {
    // Saved first, because the calls below can change errno, and ETIMEDOUT is what tells a silent
    // host from a closed connection.
    const int readError = errno;
    auto* ssh = dynamic_cast<KWSSHFileHandle*>(&handle);
    std::string text;
    int status = -1;
    // At most 40 waits of 25 ms, one second in all. After a timeout the status is still asked for
    // once, but not waited for.
    if (ssh) {
        // The client has usually said why and gone; give it a moment to finish saying it.
        for (int i = 0; i < 40 && (status = ssh->exitStatus()) < 0 && readError != ETIMEDOUT; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        text = clientMessages(*ssh);
    }
    if (text.empty()) text = readError == ETIMEDOUT ? "no answer in time" : "the connection closed";
    errors += "Login to " + valueForConfigKey("RemoteHostName") + " - " + remoteUserName_ + " Failed:\n" + text;
    kw::trace(0, "ssh ended with status %d\n", status);
    std::string lower = kw::lowercaseString(text);
    if (isUnknownHostKeyRefusal(lower)) errors += "\n\n" + unknownHostKeyAdvice();
    // Only a refused authentication counts as Login, such as "Permission denied
    // (publickey,password)". A rejected host key stays Transport.
    if (kw::containsString(lower, "permission denied") || kw::containsString(lower, "authentication fail") ||
        kw::containsString(lower, "too many authentication"))
        return SessionFailure::Login;
    return SessionFailure::Transport;
}

std::string KWSSHFileSystemRep::sessionEndText(KWFileHandle& handle) {
    // The handle was closed, which collects the client: all it had to say is written.
    auto* ssh = dynamic_cast<KWSSHFileHandle*>(&handle);
    return ssh ? clientMessages(*ssh) : std::string();
}
