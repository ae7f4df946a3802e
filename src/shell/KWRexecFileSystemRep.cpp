/*
 * Opens, checks and ends the shell sessions of a remote file system reached over the rexec
 * protocol, and turns requests about files into operations that run on threads of their own.
 * newHandle builds a session in a fixed order: openSession connects and logs in, then
 * initializeNewHandle waits for the login marker and sends the first command, and a handle failing
 * either step is shut down. Commands on an open session go through run, which adds the reason to
 * the text when the session has died. probeLock_ is held while handle_ is swapped out and while
 * starting_ changes, so that deallocateHandle can interrupt sessions from another thread.
 */
#include "shell/KWRexecFileSystemRep.h"

#include "engine/KWThreadArgument.h"
#include "model/KWDocumentClass.h"
#include "model/KWFSInfo.h"
#include "model/KWOpCode.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "remote/NetIO.h"
#include "shell/KWRexecFileRep.h"
#include "shell/KWRexecOperation.h"
#include "shell/KWSSHFileSystemRep.h"
#include "shell/KWShellFileHandle.h"
#include "shell/ShellSettings.h"
#include "util/ShellQuoting.h"
#include "util/StringAdditions.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

KWRexecFileSystemRep::KWRexecFileSystemRep() = default;

// The handle is swapped out under the lock but shut down after the lock is released, so a slow
// shutdown does not hold up others waiting for probeLock_.
KWRexecFileSystemRep::~KWRexecFileSystemRep() {
    std::shared_ptr<KWFileHandle> probe;
    {
        std::lock_guard lock(probeLock_);
        probe.swap(handle_);
    }
    if (probe) probe->shutdownConnection();
}

// Each class is registered with a factory and the address of its standardPort, so the port is
// looked up when somebody asks and not at registration.
void KWRexecFileSystemRep::registerClasses() {
    KWDocumentClassRegistry::registerClass({"KWRexecFileSystemRep",
                                            []() -> std::shared_ptr<KWFileSystemRep> {
                                                return std::make_shared<KWRexecFileSystemRep>();
                                            },
                                            &KWRexecFileSystemRep::standardPort});
    KWDocumentClassRegistry::registerClass({"KWSSHFileSystemRep",
                                            []() -> std::shared_ptr<KWFileSystemRep> {
                                                return std::make_shared<KWSSHFileSystemRep>();
                                            },
                                            &KWSSHFileSystemRep::standardPort});
}

uint16_t KWRexecFileSystemRep::standardPort() {
    // getservbyname is not reentrant; the answer never changes, so it is asked once.
    static const uint16_t port = [] {
        const servent* s = ::getservbyname("exec", "tcp");
        // s_port comes in network byte order, hence ntohs. 512 stands in when the services
        // database has no "exec" entry for tcp.
        return s ? static_cast<uint16_t>(ntohs(static_cast<uint16_t>(s->s_port))) : static_cast<uint16_t>(512);
    }();
    return port;
}

// The file is read on the first call and the outcome is kept for the life of the process, a
// failure too: that is logged once, and later calls return null without trying again. The pointer
// stays valid because it refers to the static value.
const kw::PLDict* KWRexecFileSystemRep::loadCommandTemplates() {
    static const std::optional<kw::PLValue> templates = []() -> std::optional<kw::PLValue> {
        std::string error;
        auto v = kw::readPropertyListFile(kw::resourcePath("CommandTemplate.dict"), &error);
        if (!v || !v->isDict()) {
            kw::logFailure("KWRexecFileSystemRep", "commandTemplates", "Cannot load from CommandTemplate " + error);
            return std::nullopt;
        }
        return v;
    }();
    return templates ? &templates->dict() : nullptr;
}

const kw::PLDict* KWRexecFileSystemRep::commandTemplates() const { return loadCommandTemplates(); }

KWFileRepPtr KWRexecFileSystemRep::newDirectoryRep(int type, const std::string& name) {
    return KWRexecFileRep::newWithType(type, name, this);
}

// Same factory as newDirectoryRep: what kind of object results depends on `type` alone, not on
// which of the two was called.
KWFileRepPtr KWRexecFileSystemRep::newFileRep(int type, const std::string& name) {
    return KWRexecFileRep::newWithType(type, name, this);
}

std::shared_ptr<KWMultipleRep> KWRexecFileSystemRep::newMultipleRep(const std::vector<KWFileRepPtr>& reps) {
    return KWRexecMultipleRep::newWithReps(reps, this);
}

// Returns what the parser returns, 1 being success. `result` may be null when the caller needs
// only the code; a local result then takes the text, so the failure handling below can still use
// it.
int KWRexecFileSystemRep::run(KWFileHandle& handle, CommandResult* result, const std::string& command,
                              const std::vector<ShellArg>& args) {
    CommandResult own;
    CommandResult* out = result ? result : &own;
    int r = CommandParser::runWithConnection(*this, handle, out, command, args);
    // Two failures are told apart here: a command that failed on a living session keeps just its
    // own output, while a session that has ended also gets the end text, on a new line.
    if (r != 1 && !handle.isValidHandle()) {
        const std::string said = sessionEndText(handle);
        if (!said.empty()) out->text += "\n" + said;
    }
    // Why a session ended, for the message of whoever finds it gone.
    if (r != 1 && !handle.isValidHandle() && handle_.get() == &handle) probeFailure_ = command + ": " + out->text;
    return r;
}

// ---- Sessions ------------------------------------------------------------------------------

std::string KWRexecFileSystemRep::shellCommandLine() const {
    // Only the first configured marker is echoed, while readInitPrompt accepts each one in the
    // list. The fallback text must stay the same in both places, or a login without configured
    // markers would never be recognised.
    const kw::PLValue* markers = configValue("InitPromptSequences");
    std::string marker = markers && markers->isArray() && !markers->array().empty() && markers->array()[0].isString()
                             ? markers->array()[0].str()
                             : std::string("KW-LOGIN-OK");
    // Every login shell (csh and fish included) reads this line alike; the shell it starts
    // then reads our commands on its standard input.
    std::string line = "echo " + kw::bourneString(marker) + "; exec " + kw::bourneString(remoteShell_);
    // -f keeps zsh from reading the user's startup files, whose output or options could disturb
    // the commands. The test is for a substring, so "/usr/local/bin/zsh-5" gets the flag as well.
    if (remoteShell_.find("zsh") != std::string::npos) line += " -f";
    return line;
}

// Returns a handle that owns the socket, or null with `failure` set and the reason appended to
// `errors`. Until the handle is made, the descriptor belongs to this function, so each failure
// after the connect has to leave through closeAndFail.
std::shared_ptr<KWFileHandle> KWRexecFileSystemRep::openSession(std::string& errors, SessionFailure& failure) {
    const std::string host = remoteHostName_;
    const std::string command = shellCommandLine();
    // A NUL byte ends a field of the request: the rest of a user name would be read as the
    // password and the password run as the command.
    for (std::string_view field : {std::string_view(remoteUserName_), std::string_view(remotePassword_), std::string_view(command)}) {
        if (field.find('\0') != std::string_view::npos) {
            failure = SessionFailure::Login;
            errors += "A user name, password or shell holding a NUL byte cannot be sent to \"" + host + "\"";
            return nullptr;
        }
    }
    ConnectOutcome outcome = openConnection();
    if (outcome.fd < 0) {
        failure = SessionFailure::Transport;
        if (outcome.code == -75) {
            errors += "Cannot connect to \"" + host + "\" using UNIX protocol";
            if (!outcome.detail.empty()) errors += " (" + outcome.detail + ")";
        } else {
            std::string socks = socksFailureText(outcome.code);
            if (!socks.empty()) errors += socks + "\n";
            errors += "UNIX Protocol Error";
        }
        return nullptr;
    }
    const int fd = outcome.fd;
    // The recorded socket is cleared before the close: once closed, the same descriptor number can
    // be given to another file or socket of the process.
    auto closeAndFail = [&](SessionFailure kind, const std::string& message) -> std::shared_ptr<KWFileHandle> {
        recordInitSocket(-1);
        ::close(fd);
        failure = kind;
        errors += message;
        return nullptr;
    };

    std::string password = remotePassword_;
    // A leading 0x80 byte is not sent: the bytes 80 61 62 go out as "ab". The cast is needed
    // because a signed char would compare as -128 and never equal 0x80.
    if (!password.empty() && static_cast<unsigned char>(password[0]) == 0x80) password.erase(0, 1);
    // Four fields, each ended by a NUL, in the order the server reads them: user "ann" with
    // password "pw" gives \0 ann \0 pw \0 command \0. The empty first field is the port for
    // standard error.
    std::string request;
    request += '\0';  // no separate connection for standard error: it comes with the output
    request += remoteUserName_;
    request += '\0';
    request += password;
    request += '\0';
    request += command;
    request += '\0';
    bool sent = kw::net::writeAll(fd, request);
    // The local copies are overwritten before `sent` is examined, so the failing path passes
    // through here too. remotePassword_ is left as it was, since later sessions log in with it.
    std::fill(request.begin(), request.end(), '\0');
    std::fill(password.begin(), password.end(), '\0');
    if (!sent) return closeAndFail(SessionFailure::Transport, "Protocol error, cannot connect to \"" + host + "\"");

    auto cancelled = [this]() { return openingCancelled(); };
    // loginTimeout counts seconds and waitReadable milliseconds. The callback lets an aborted
    // opening end the wait early.
    if (!kw::net::waitReadable(fd, loginTimeout() * 1000, cancelled))
        return closeAndFail(SessionFailure::Transport, "Protocol error, cannot connect to \"" + host + "\"");
    char status = 0;
    if (::read(fd, &status, 1) != 1)
        // netkit's in.rexecd answers a wrong user or password by closing, without a byte.
        return closeAndFail(SessionFailure::Login, "Login to \"" + host + "\" refused (wrong user name or password?)\nUNIX Protocol Error");
    // A zero byte means the login was accepted and the command's output follows. Any other value
    // is followed by a message, of which at most 511 bytes are read within two seconds and only
    // the first line is kept; without a newline, find gives npos and the whole text stays.
    if (status != 0) {
        char text[512];
        size_t n = kw::net::readExactly(fd, text, sizeof text - 1, 2000, cancelled);
        std::string message(text, n);
        message = message.substr(0, message.find('\n'));
        return closeAndFail(SessionFailure::Login, "Login to \"" + host + "\" refused" +
                                                       (message.empty() ? std::string() : ": " + message) +
                                                       "\nUNIX Protocol Error");
    }
    // The receive buffer size is only a wish: if the system refuses it, the error is printed and
    // the session carries on with the size it has.
    int size = 32768;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        std::fprintf(stderr, "SO_RCVBUF: %s\n", std::strerror(errno));
    recordInitSocket(-1);  // the handle owns it now
    return std::make_shared<KWRexecFileHandle>(fd);
}

// Returns 1 once a marker has been seen, 0 when reading fails, ends or times out.
int KWRexecFileSystemRep::readInitPrompt(KWFileHandle& handle, int timeoutSeconds) {
    std::vector<std::string> markers;
    if (const kw::PLValue* v = configValue("InitPromptSequences"); v && v->isArray())
        for (const kw::PLValue& m : v->array())
            if (m.isString() && !m.str().empty()) markers.push_back(m.str());
    if (markers.empty()) markers.push_back("KW-LOGIN-OK");
    handle.setReadTimeout(timeoutSeconds);
    // Input is gathered across reads, so a marker split between two of them is still found. When
    // more than 1048576 bytes have piled up, the last 4096 are kept for the same reason: the start
    // of a marker may be at the very end.
    std::string seen;
    for (;;) {
        if (handle.appendData(seen, 32767) <= 0) return 0;
        for (const std::string& m : markers)
            if (seen.find(m) != std::string::npos) return 1;
        // Whatever the login prints before our line (a message of the day) is not kept.
        if (seen.size() > 1 << 20) seen.erase(0, seen.size() - 4096);
    }
}

KWRexecFileSystemRep::SessionFailure KWRexecFileSystemRep::explainLoginFailure(KWFileHandle&, std::string& errors) {
    // errno is copied first, since building the message may change it. Zero means that no call
    // failed and the other side simply closed, which holds only because initializeNewHandle clears
    // errno before reading.
    int e = errno;
    errors += "Login to " + valueForConfigKey("RemoteHostName") + " - " + remoteUserName_ + " Failed:\n" +
              (e == ETIMEDOUT ? std::string("no answer in time") : e == 0 ? std::string("connection closed") : std::strerror(e));
    return SessionFailure::Login;
}

// Returns 1 when the session can take commands, otherwise 2 with `failure` and `errors` filled in.
// The marker has to be read first, so that the login's own output is not mistaken for the answer
// to the first command.
int KWRexecFileSystemRep::initializeNewHandle(KWFileHandle& handle, std::string& errors, SessionFailure& failure) {
    errno = 0;
    if (readInitPrompt(handle, loginTimeout()) != 1) {
        failure = explainLoginFailure(handle, errors);
        return 2;
    }
    CommandResult answer;
    // The marker has already shown that the login worked, so a failure here is put down to the
    // shell and reported as Shell, not Login.
    if (run(handle, &answer, "initcommand") != 1) {
        errors += "Login to " + valueForConfigKey("RemoteHostName") + " - " + remoteUserName_ +
                  " Failed:\nShell " + remoteShell_ + " is not Bourne shell compatible";
        failure = SessionFailure::Shell;
        return 2;
    }
    // newHandle resets the echo setting to 0 before each opening, so it is found out anew from
    // this answer.
    if (answer.text.find("NULLCMD=") != std::string::npos) setCommandEcho(1);
    return 1;
}

// Returns a ready session, or null with the reason appended to `errors`. lastFailure_ is set on
// each way out, None on success.
std::shared_ptr<KWFileHandle> KWRexecFileSystemRep::newHandle(std::string& errors) {
    setCommandEcho(0);
    SessionFailure failure = SessionFailure::Transport;
    // Not even a login for a session no command could be sent to.
    if (!CommandParser::encodingSuitsShell(*this, errors)) {
        lastFailure_ = failure;
        return nullptr;
    }
    // Kept apart from `errors`, which may already hold text from the caller: the test of
    // mine.empty() below must judge this opening alone.
    std::string mine;
    auto handle = openSession(mine, failure);
    if (handle) {
        // An abort of the opening must reach a session that is still logging in.
        std::lock_guard lock(probeLock_);
        // Adding the handle comes before asking aborted(), both under the lock. An abort that came
        // earlier is seen by the question, and a later deallocateHandle finds the handle in
        // starting_, so neither is missed.
        starting_.push_back(handle);
        if (aborted()) handle->interrupt();
    }
    bool ready = handle && mine.empty() && initializeNewHandle(*handle, mine, failure) == 1;
    if (handle) {
        std::lock_guard lock(probeLock_);
        std::erase(starting_, handle);
    }
    if (ready) {
        lastFailure_ = SessionFailure::None;
        return handle;
    }
    if (handle) handle->shutdownConnection();
    errors += mine;
    lastFailure_ = failure;
    return nullptr;
}

// 2 when the handle is no longer valid, 1 when the shell answered the test command, 0 when the
// command failed.
int KWRexecFileSystemRep::testHandle(KWFileHandle& handle) {
    if (!handle.isValidHandle()) return 2;
    return run(handle, nullptr, "alivetest") == 1 ? 1 : 0;
}

// Hands the probe session back without shutting it down, unlike closeProbeHandle. The temporary
// directory is removed first, while handle_ is still set.
void KWRexecFileSystemRep::releaseProbeHandle() {
    removePrivateTmpDir();
    std::shared_ptr<KWFileHandle> probe;
    {
        std::lock_guard lock(probeLock_);
        probe.swap(handle_);
    }
    if (probe) handleReleased(probe);
}

// Ends the probe session for good: the shutdown comes first, so that handleReleased is given a
// handle that is already closed. Calling it again does nothing, as handle_ is empty by then.
void KWRexecFileSystemRep::closeProbeHandle() {
    std::shared_ptr<KWFileHandle> probe;
    {
        std::lock_guard lock(probeLock_);
        probe.swap(handle_);
    }
    if (!probe) return;
    probe->shutdownConnection();
    handleReleased(probe);  // drops it from the pool
}

std::string KWRexecFileSystemRep::pathSeparators() const {
    std::string separators = valueForConfigKey("PathSeparator");
    return separators.empty() ? ":" : separators;
}

// Only interrupts, leaving handle_ and starting_ as they are. Holding the lock keeps the handles
// from being swapped out or erased while they are being interrupted.
void KWRexecFileSystemRep::deallocateHandle() {
    KWRemoteFileSystemRep::deallocateHandle();
    std::lock_guard lock(probeLock_);
    // The opening worker owns these and closes them.
    if (handle_) handle_->interrupt();
    for (const auto& h : starting_) h->interrupt();
}

// ---- State ---------------------------------------------------------------------------------

std::string KWRexecFileSystemRep::setUserDict(const kw::PLDict& dict) {
    // A document can come from anywhere: the commands run and the local programs started
    // are the program's own, and the remote ones only what probing would choose itself.
    kw::PLDict own = dict;
    // Removal and filtering must come before the user's defaults are laid over the result: those
    // are not filtered, and for a key present in both the user's value replaces the document's.
    own.remove("Commands");
    own.remove("LocalCompressUtils");
    std::vector<std::string> dropped;
    own = kw::acceptedShellSettings(own, dictForOS("DEFAULT"), dropped);
    // A refused setting does not make the document fail; it is logged under the host's name and
    // the rest is used.
    for (const std::string& d : dropped)
        kw::logFailure("KWRexecFileSystemRep", "setUserDict:", "connection document of " + dict.string("RemoteHostName") + ": " + d);
    // The user's own settings stand above the document's, as they are.
    for (const std::string& key : kw::shellSettingKeys())
        if (auto value = kw::UserDefaults::standard().objectForKey(key)) own.set(key, std::move(*value));
    // The probe already reads names (the home directory's, the groups'): in this encoding.
    if (own.contains("KWCharacterEncoding"))
        setCharacterEncoding(static_cast<unsigned>(kw::integerValue(own.string("KWCharacterEncoding"))));
    // The base class gets the filtered copy, so nothing dropped above reaches it through this
    // call.
    return KWRemoteFileSystemRep::setUserDict(own);
}

// When the base class has no state to give, nothing is added and the empty result is passed on.
std::optional<kw::PLDict> KWRexecFileSystemRep::stateDict() const {
    auto d = KWRemoteFileSystemRep::stateDict();
    if (!d) return d;
    d->set("RemoteShell", remoteShell_);
    d->set("LinkFlag", linkFlag_);
    d->set("ShellSearchPath", shellSearchPath_);
    return d;
}

// ---- Hooks ---------------------------------------------------------------------------------

int KWRexecFileSystemRep::runCommand(int op, const std::shared_ptr<KWRexecOperation>& operation, bool detach) {
    // The code is set before the thread starts, so the operation has it from its first step.
    // Without `detach` nothing is started here. The 1 returned says nothing about how the
    // operation ends.
    operation->setOp(op);
    if (detach) KWThreadArgument::newThreadForOp(op, operation, operation->connectionKey());
    return 1;
}

int KWRexecFileSystemRep::validateDirectory(KWFileRep* rep, const std::string& key, int op) {
    return loadDirectory(rep, key, op);
}

int KWRexecFileSystemRep::loadDirectory(KWFileRep* rep, const std::string& key, int op) {
    if (!rep) return 0;
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcDir(rep->fullPath());
    // A link that is not to be followed gets code 35 whatever the caller asked for. With
    // chaseLinks_ on, or for anything that is no link, `op` is used unchanged.
    int code = !chaseLinks_ && rep->isLink() ? 35 : op;
    return runCommand(code, operation, true);
}

// Accepts either an info object, whose source file is used, or a file itself. A null pointer,
// another kind of object or an info object without a source gives 0, and no operation is started.
int KWRexecFileSystemRep::getFileSystemInfoFor(KWGenericRep* rep, const std::string& key) {
    auto* info = dynamic_cast<KWFSInfo*>(rep);
    KWFileRep* source = info ? info->srcRep() : dynamic_cast<KWFileRep*>(rep);
    if (!source) return 0;
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcDir(source->fullPath());
    return runCommand(9, operation, true);
}

// 0 means that nothing was started; otherwise the operation runs under `key`, with the full path
// copied in now as its source.
int KWRexecFileSystemRep::getSizeInfoFor(const KWFileRepPtr& rep, const std::string& key) {
    if (!rep) return 0;
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcDir(rep->fullPath());
    return runCommand(11, operation, true);
}

int KWRexecFileSystemRep::checkExistence(const KWFileRepPtr& rep, const std::string& key) {
    if (!rep) return 0;
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcDir(rep->fullPath());
    return runCommand(KWOpCheckExistence, operation, true);
}

// Builds one of four template names from two choices. With changeDirectory on and lsEscapesNames_
// off the result is "filelist_cd_names"; with both the other way round it is "filelist". The
// command templates need an entry for each of the four.
std::string KWRexecFileSystemRep::listingTemplate(bool changeDirectory) const {
    std::string name = changeDirectory ? "filelist_cd" : "filelist";
    return lsEscapesNames_ ? name : name + "_names";
}
