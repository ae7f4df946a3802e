// Opening a shell connection: the first session, the choice of shell, and the probes of
// what the host's tools need (search path, home and temporary directories, block size,
// compressors, tool paths, ls flags, df, touch dates).
#include "engine/KWFileHandle.h"
#include "model/KWFSInfo.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "shell/DfOutput.h"
#include "shell/KWRexecFileRep.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/LsListing.h"
#include "shell/ShellSettings.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace {

// Carriage returns go too, so an answer ending in "\r\n" still gives a bare path. Newlines inside
// the text stay, and callers that care check for them.
std::string withoutTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A missing value, or one that is not an array, gives an empty list, which the callers take as the
// sign to use their built-in names.
std::vector<std::string> stringsOf(const kw::PLValue* value) {
    std::vector<std::string> out;
    if (value && value->isArray())
        for (const kw::PLValue& v : value->array())
            if (v.isString()) out.push_back(v.str());
    return out;
}

// A flag word such as "-lab" holds `letter` (long options are not looked into).
bool hasShortFlag(const std::string& flags, char letter) {
    for (const std::string& word : kw::tokenizeStringWithDelimiters(flags, " \t"))
        if (word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(letter) != std::string::npos) return true;
    return false;
}

// Asks the machine this program runs on, not the host; programs on the host are looked up through
// programPath.
bool localProgramExists(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// What the block-size and date probes make, inside the private temporary directory.
constexpr const char* kBlockSizeTestName = "dutest";
constexpr const char* kDateTestName = "kwdate";
// One byte short of 4096; findDirBlockSize adds the byte back before it divides.
constexpr int kBlockSizeTestBytes = 4095;

// The private directory's name starts so; mktemp fills in the rest.
constexpr std::string_view kPrivateDirPrefix = "kw.";

// The touch date forms, in the order they are tried; each names 1997-03-01, which is what
// "modifydate_test" looks for afterwards.
constexpr const char* kDateForms[] = {"-t 199703011201.01", "-t 199703011201", "199703011201"};

}  // namespace

std::string KWRexecFileSystemRep::randomName() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // The bounds are inclusive and sizeof counts the closing NUL: 36 characters make sizeof 37, so
    // the last index is 35.
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    std::string name(kPrivateDirPrefix);
    for (int i = 0; i < 12; ++i) name += alphabet[pick(random)];
    return name;
}

// ---- Template-based tests ------------------------------------------------------------------

int KWRexecFileSystemRep::isSHCompatible(const std::string& shell) {
    // Any result but a plain 1 counts as not compatible, so a lost session also answers 0 here.
    return handle_ && run(*handle_, nullptr, "shcompatibility", {shell}) == 1 ? 1 : 0;
}

int KWRexecFileSystemRep::checkTypeWorks() { return handle_ && run(*handle_, nullptr, "checktype") == 1 ? 1 : 0; }

int KWRexecFileSystemRep::isEightBitShell() {
    if (!handle_) return 0;
    CommandResult answer;
    // The answer must match, byte for byte, the character as the connection's encoding writes it.
    // If the encoding cannot express it, nothing is run and the shell counts as not eight-bit
    // clean.
    auto expected = convertStringToExternalEncoding("\u00e9");
    return expected && run(*handle_, &answer, "eightbitcheck") == 1 && answer.text == *expected ? 1 : 0;
}

// Works outside the opening: it borrows a session and installs it as handle_, because the probes
// it calls read that field. `error` means the check could not be made, `refused` that the shell
// itself was found unfit.
KWRexecFileSystemRep::ShellToolsCheck KWRexecFileSystemRep::checkShellTools(const std::string& shell) {
    ShellToolsCheck check;
    auto handle = getFileHandle(check.error);
    if (!handle) {
        if (check.error.empty()) check.error = "every session of " + remoteHostName_ + " is busy";
        return check;
    }
    {
        // Testing handle_ and setting it must happen under one lock, or two probes could both find
        // it empty and overwrite each other. The lock is dropped before the session is given back
        // below.
        std::lock_guard lock(probeLock_);
        if (handle_) {
            check.error = remoteHostName_ + " is being probed";
        } else {
            handle_ = handle;
        }
    }
    if (!check.error.empty()) {
        handleReleased(handle);
        return check;
    }
    // The empty command name keeps programPath from searching: the shell must exist at exactly the
    // path given.
    if (programPath(shell, {}).empty())
        check.refused = shell + " Does Not Exist, Cannot Reset Remote Shell";
    else if (!isSHCompatible(shell))
        check.refused = shell + " is not sh compatible, Cannot Reset Remote Shell";
    // The flags in use are the sole candidate, so this tests them again. If they no longer give a
    // readable listing, the result is empty and lsFlags_ stays as it was.
    check.lsFlags = getLsFlags(kw::PLArray{kw::PLValue(lsFlags_)});
    {
        // handle_ is emptied before the session is returned, so no probe can still be using a
        // session that has been lent to someone else.
        std::lock_guard lock(probeLock_);
        handle_.reset();
    }
    handleReleased(handle);
    return check;
}

// Works in two directions: a non-empty path is set in the session, while null or empty reads the
// session's own path into shellSearchPath_. Reading answers 1 even if no path was found, and
// shellSearchPath_ then keeps its value.
int KWRexecFileSystemRep::setSearchPath(const std::string* path) {
    if (!handle_) return 0;
    if (path && !path->empty()) return run(*handle_, nullptr, "setsearchpath", {*path}) == 1 ? 1 : 0;
    CommandResult answer;
    if (run(*handle_, &answer, "findsearchpath") == 1) {
        size_t at = answer.text.find("PATH=");
        if (at != std::string::npos) {
            // The path runs from after "PATH=" to the end of that line. With
            // "PATH=/bin:/usr/bin\n", at is 0 and end is 18, so 13 characters are taken from
            // position 5; without a newline the rest of the text is taken.
            size_t end = answer.text.find('\n', at);
            shellSearchPath_ = answer.text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
        }
    }
    return 1;
}

// Anything that is not an absolute path becomes an empty string, which loadHomeDirectory later
// treats as fatal.
std::string KWRexecFileSystemRep::findHomeDir() {
    CommandResult answer;
    if (!handle_ || run(*handle_, &answer, "findhomedir") != 1) return {};
    std::string home = withoutTrailingNewlines(answer.text);
    return !home.empty() && home[0] == separatorChar_ ? home : std::string();
}

// Three outcomes: '0' at the start of the answer means the test held, '1' that it did not, and
// anything else gives nullopt, with the host's text added to `errors` if wanted. Callers that must
// tell "absent" from "unknown" need this form rather than fileExistsAtPath.
std::optional<bool> KWRexecFileSystemRep::testPath(const std::string& path, int type, KWFileHandle& handle,
                                                   std::string* errors) {
    const char* command = type == KWTypeDirectory ? "testdirectory" : type == KWTypeFile ? "testfile" : "test";
    CommandResult answer;
    if (run(handle, &answer, command, {path, path}) == 1 && !answer.text.empty() &&
        (answer.text[0] == '0' || answer.text[0] == '1'))
        return answer.text[0] == '0';
    if (errors) *errors += answer.text;
    return std::nullopt;
}

int KWRexecFileSystemRep::fileExistsAtPath(const std::string& path, int type, KWFileHandle& handle) {
    // No answer counts as "does not exist".
    return testPath(path, type, handle, nullptr).value_or(false) ? 1 : 0;
}

int KWRexecFileSystemRep::fileExistsAtPath(const std::string& path, int type) {
    return handle_ ? fileExistsAtPath(path, type, *handle_) : 0;
}

// The configured directory wins if it exists on the host. An empty result makes makePrivateTmpDir
// return empty as well, and the block-size and date probes then do nothing.
std::string KWRexecFileSystemRep::findTempDir(const std::string& path) {
    if (!path.empty() && fileExistsAtPath(path, KWTypeDirectory)) return path;
    for (const char* candidate : {"/var/tmp", "/usr/tmp", "/tmp"})
        if (fileExistsAtPath(candidate, KWTypeDirectory)) return candidate;
    return {};
}

std::string KWRexecFileSystemRep::makePrivateTmpDir(const std::string& parent) {
    if (!handle_ || parent.empty()) return {};
    CommandResult answer;
    if (run(*handle_, &answer, "maketempdir", {parent, randomName()}) != 1) return {};
    std::string dir = withoutTrailingNewlines(answer.text);
    // Only a directory of ours, made where it was asked for: it is removed with all it holds.
    const std::string name = kw::lastPathComponent(dir, separatorChar_);
    // For parent "/tmp", the answer "/tmp/kw.ab12" passes: its last part is longer than the prefix
    // and joining it to the parent gives the same text. "/var/kw.ab12" fails the last comparison,
    // and a bare "kw." fails the length test.
    bool ours = kw::hasPrefix(name, kPrivateDirPrefix) && name.size() > kPrivateDirPrefix.size() &&
                kw::isPlainName(name, separatorChar_) && name.find('\n') == std::string::npos &&
                dir == kw::stringByAppendingPathComponent(parent, name, separatorChar_);
    return ours ? dir : std::string();
}

void KWRexecFileSystemRep::removePrivateTmpDir() {
    if (privateTmpDir_.empty()) return;
    if (handle_ && handle_->isValidHandle() && !aborted()) run(*handle_, nullptr, "removetempdir", {privateTmpDir_});
    // The name is forgotten whether or not the command ran, so a second call does nothing.
    privateTmpDir_.clear();
}

int KWRexecFileSystemRep::findDirBlockSize(std::string& errors) {
    int size = 0;
    if (handle_ && !privateTmpDir_.empty()) {
        std::string name = kw::stringByAppendingPathComponent(privateTmpDir_, kBlockSizeTestName, separatorChar_);
        CommandResult answer;
        if (run(*handle_, &answer, "finddusize", {name, name, std::to_string(kBlockSizeTestBytes), name, name, name}) == 1) {
            for (const CommandResult& line : answer.items) {
                // The answer may hold other lines, such as messages; the first one that names the
                // test file decides, and the loop ends there.
                if (line.text.find(name) == std::string::npos) continue;
                // The count is expected at the very start of the line; a line that starts with
                // anything but a digit counts as 0, which also keeps the division below from
                // dividing by zero.
                long long blocks = line.text.empty() || line.text[0] < '0' || line.text[0] > '9' ? 0 : kw::integerValue(line.text);
                // 4096 divided by the reported count gives the unit: 8 blocks mean 512 bytes each,
                // 4 blocks mean 1024.
                if (blocks > 0) size = static_cast<int>((kBlockSizeTestBytes + 1) / blocks);
                break;
            }
        }
    }
    // Not fatal: the text is added as a warning, and remoteTest goes on with the dirBlockSize_ it
    // already had.
    if (size <= 0)
        errors += "Cannot determine filesystem blocksize, file sizes may not be displayed correctly. Possible cause: /tmp may not be writable. This may also prevent successful file transfers from the local filesystem to " +
                  remoteHostName_;
    kw::trace(2, "DUSIZE=%d\n", size);
    return size;
}

std::string KWRexecFileSystemRep::pathForCommandByType(const std::string& command) {
    CommandResult answer;
    if (!handle_ || run(*handle_, &answer, "type", {command}) != 1) return {};
    std::string path = withoutTrailingNewlines(answer.text);
    // A builtin or a function answers its bare name: no program of that name was found.
    return !path.empty() && path[0] == '/' ? path : std::string();
}

// The fallback when the host's `type` does not work. It tries the directories of DefaultSearchPath
// in order, at one question to the host for each, and the first hit wins.
std::string KWRexecFileSystemRep::pathForCommandByWalkPath(const std::string& command) {
    for (const std::string& dir : kw::searchPathDirectories(valueForConfigKey("DefaultSearchPath"), pathSeparators())) {
        std::string candidate = kw::stringByAppendingPathComponent(dir, command, separatorChar_);
        if (fileExistsAtPath(candidate)) return candidate;
    }
    return {};
}

// A configured path is taken if it exists. Otherwise the command name is searched for, by the
// method typeWorks_ selects, so that field must be set before this is called with a name.
std::string KWRexecFileSystemRep::programPath(const std::string& path, const std::string& command) {
    if (!path.empty() && fileExistsAtPath(path)) return path;
    if (command.empty()) return {};
    return typeWorks_ ? pathForCommandByType(command) : pathForCommandByWalkPath(command);
}

void KWRexecFileSystemRep::findremoteCompressProgram() {
    std::vector<std::string> remote = stringsOf(configValue("RemoteCompressUtils"));
    std::vector<std::string> local = stringsOf(configValue("LocalCompressUtils"));
    if (remote.empty()) remote = {"gzip", "gunzip", "compress", "uncompress"};
    if (local.empty()) local = {"/usr/bin/gzip", "/usr/bin/gunzip", "/usr/ucb/compress", "/usr/ucb/uncompress"};
    usesCompress_ = 0;
    // Both lists hold pairs, a compressor followed by its uncompressor, and the same position in
    // each list must name the same format. The built-in lists give gzip at 0 and 1, compress at 2
    // and 3. A last entry without a partner is ignored.
    for (size_t i = 0; i + 1 < remote.size(); i += 2) {
        if (aborted()) return;
        std::string compressor = programPath({}, remote[i]);
        if (compressor.empty()) continue;
        compressPath_ = compressor;
        std::string uncompressor = programPath({}, remote[i + 1]);
        if (!uncompressor.empty()) uncompressPath_ = uncompressor;
        if (!compressPath_.empty() && !uncompressPath_.empty() && i + 1 < local.size() && localProgramExists(local[i]) &&
            localProgramExists(local[i + 1])) {
            localCompressPath_ = local[i];
            localUncompressPath_ = local[i + 1];
            usesCompress_ = 1;
            return;
        }
    }
}

// Candidates are tried in order until one makes the host's ls print a first line that parses with
// permissions, owner, group and date. Success also stores the flags and what follows from them
// through setLsStyle; failure changes nothing.
std::string KWRexecFileSystemRep::getLsFlags(const kw::PLArray& candidates) {
    if (!handle_) return {};
    const kw::LsClock clock = kw::LsClock::fromNow();
    for (const kw::PLValue& v : candidates) {
        // After an abort the loop runs out without sending anything more, and the result is empty.
        if (!v.isString() || aborted()) continue;
        CommandResult answer;
        if (run(*handle_, &answer, "lsflagtest", {lsPath_, ShellArg::option(v.str())}) != 1) continue;
        // A view and not a copy: the width of the owner column is found below by subtracting the
        // addresses of two fields, which needs both to lie in the same buffer. With "root
        // wheel" the distance is 9.
        std::string_view text = answer.text;
        std::string_view line = text.substr(0, text.find('\n'));
        auto entry = kw::parseLsLine(line, 0, clock, false);
        if (!entry || entry->permissions <= 0 || entry->owner.empty() || entry->group.empty() || !entry->modifyDate)
            continue;
        // The owner column: the owner and the blanks up to the group.
        setLsStyle(v.str(), static_cast<int>(entry->group.data() - entry->owner.data()));
        return v.str();
    }
    return {};
}

// These four fields describe one choice of flags and must change together. "-lab", for instance,
// turns lsEscapesNames_ on and leaves lsClassifies_ off.
void KWRexecFileSystemRep::setLsStyle(const std::string& flags, int ownerNameLength) {
    lsFlags_ = flags;
    lsEscapesNames_ = hasShortFlag(flags, 'b');
    lsClassifies_ = hasShortFlag(flags, 'F');
    ownerNameLength_ = ownerNameLength;
}

std::string KWRexecFileSystemRep::dfTest(const kw::PLArray& candidates) {
    if (!handle_) return {};
    usesLongDF_ = 0;
    // Every candidate is tried with the plain test before any is tried with the long one, so a
    // later candidate that passes "dftest" beats an earlier one that passes only "longdftest".
    for (const char* command : {"dftest", "longdftest"}) {
        for (const kw::PLValue& v : candidates) {
            if (!v.isString() || aborted()) continue;
            if (run(*handle_, nullptr, command, {ShellArg::option(v.str())}) == 1) {
                usesLongDF_ = std::string(command) == "longdftest";
                return v.str();
            }
        }
    }
    return {};
}

int KWRexecFileSystemRep::modifyDateTest() {
    if (!handle_ || privateTmpDir_.empty()) return 0;
    for (int i = 0; i < static_cast<int>(std::size(kDateForms)); ++i) {
        if (aborted()) return 0;
        // The result counts from 1, as 0 stands for "no form works": if only the second form is
        // accepted, the answer is 2.
        if (touchDateFormWorks(*handle_, privateTmpDir_, kDateForms[i])) return i + 1;
    }
    return 0;
}

// The command's own success is not enough; its answer must also start with '0'. The order and
// repetition of the arguments follow the places in the template.
int KWRexecFileSystemRep::touchDateFormWorks(KWFileHandle& handle, const std::string& dir, const std::string& form) {
    CommandResult answer;
    return run(handle, &answer, "modifydate_test", {dir, kDateTestName, ShellArg::option(form), kDateTestName, kDateTestName}) == 1 &&
                   !answer.text.empty() && answer.text[0] == '0'
               ? 1
               : 0;
}

std::vector<std::string> KWRexecFileSystemRep::getGroups() {
    CommandResult answer;
    if (!handle_ || run(*handle_, &answer, "getgroups") != 1) return {};
    // The text is cut at the first NUL, if there is one; without one, find gives npos and the
    // whole answer is kept.
    std::string bytes = answer.text.substr(0, answer.text.find('\0'));
    // The groups' names stay the host's bytes, as chgrp is to be given them.
    std::vector<std::string> groups;
    // Empty pieces, and pieces that hold a separator themselves, are not names and are dropped.
    for (std::string& g : kw::tokenizeStringWithDelimiters(bytes, " \n\t"))
        if (!g.empty() && g.find_first_of(" \n\t") == std::string::npos) groups.push_back(std::move(g));
    return groups;
}

std::vector<std::string> KWRexecFileSystemRep::getFileSystems() {
    if (!handle_ || dfCommand_.empty()) return {};
    CommandResult answer;
    if (run(*handle_, &answer, "filesystemlist", {ShellArg::option(dfCommand_)}) != 1) return {};
    std::vector<std::string> mounts;
    size_t start = 0;
    while (start < answer.text.size()) {
        size_t end = answer.text.find('\n', start);
        if (end == std::string::npos) end = answer.text.size();
        auto mount = kw::dfMountPoint(std::string_view(answer.text).substr(start, end - start));
        if (mount && !mount->empty() && (*mount)[0] == separatorChar_) mounts.push_back(std::move(*mount));
        // Steps over the newline. For a last line without one, end is the text's size, so start
        // passes it and the loop ends.
        start = end + 1;
    }
    // Once the command has succeeded, the list is never empty: the root stands in. A failed
    // command returned an empty list earlier.
    if (mounts.empty()) mounts.push_back(separatorString_);
    return mounts;
}

void KWRexecFileSystemRep::allocateFileSystems() {
    // A session exists only while the connection opens; later the known list is reused.
    if (handle_) fileSystems_ = getFileSystems();
    auto mounts = fileSystems_;
    kw::runOnMainAndWait([&]() {
        for (const std::string& mount : mounts) {
            KWFileRepPtr dir = directoryForPath(mount);
            // A directory that already has its file system information is passed over, so calling
            // this again, or two mounts leading to one directory, adds no second entry.
            if (!dir || dir->fsInfo()) continue;
            auto info = KWRexecFSInfo::newWithSourceRep(dir.get());
            dir->setFsInfo(info);
            addFSInfo(info);
        }
    });
}

// Returns 5, remoteTest's code for a failed opening, so the caller can hand the result straight
// on.
int KWRexecFileSystemRep::fatalErrorForPath(const std::string& tool, std::string& errors) {
    errors += "Cannot find \"" + tool +
              "\".\n\nWithout this utility Kelpwire cannot run correctly. Most likely, this program resides in a non standard place that not in the search path set in the Connection Preferences.Please use Unopened Preferences Panel (you can invoke it from the Login Panel) to set the Path field to include the correct search path and try again.";
    return 5;
}

// ---- Choosing the shell --------------------------------------------------------------------

void KWRexecFileSystemRep::findMeAGoodShell() {
    // The order of the names is the order of preference. remoteShell_ changes only when a
    // compatible shell is found; otherwise it keeps its value, which tells remoteTest that no
    // restart is needed.
    std::vector<std::string> names = stringsOf(configValue("Shells"));
    if (names.empty()) names = {"zsh", "ksh", "jsh", "sh"};
    for (const std::string& name : names) {
        if (aborted()) return;
        report(KWProgressText, "Looking for " + name);
        std::string path;
        if (name == "$SHELL") {
            // The user's login shell, as the session knows it.
            CommandResult answer;
            if (handle_ && run(*handle_, &answer, "findloginshell") == 1) path = withoutTrailingNewlines(answer.text);
            if (path.empty() || path[0] != '/') continue;
        } else {
            path = programPath({}, name);
        }
        if (path.empty()) continue;
        report(KWProgressText, "Found for " + name + ", checking for sh compatibility...");
        if (isSHCompatible(path)) {
            remoteShell_ = path;
            return;
        }
    }
    report(KWProgressText, "Could not find sh compatible shell on " + remoteHostName_);
}

// ---- The opening ---------------------------------------------------------------------------

bool KWRexecFileSystemRep::probeSessionLost(std::string& errors) {
    // A probe that loses its session fails the opening with its reason: the connection must
    // not open with half of what it needs unknown.
    if (handle_ && handle_->isValidHandle()) return false;
    // A handle_ that was never filled counts as lost too.
    errors += "The connection to " + remoteHostName_ + " was lost while it was being set up";
    if (!probeFailure_.empty()) errors += " (" + probeFailure_ + ")";
    return true;
}

// Answers 1 when the host is ready, 4 when aborted, 5 when the opening failed and 6 when the login
// was refused. With 1, `errors` may still hold warnings. The probing session is left in handle_ on
// every path, and the caller must release it.
int KWRexecFileSystemRep::remoteTest(std::string& errors) {
    resetConfigDict();
    bool search = false;
    // A configuration with no version, or one below 2.5, has its shell searched for anew even if
    // it names one: "Version 2.1" reads as 2.1 and searches, "Version 2.5" does not.
    const std::string version = valueForConfigKey("KWVersion");
    double number = 0;
    if (version.empty())
        search = true;
    else if (std::sscanf(version.c_str(), "Version %lf", &number) == 1 && number > 0 && number < 2.5)
        search = true;
    if (aborted()) return 4;

    report(KWProgressText, "connecting...");
    remoteShell_ = valueForConfigKey("RemoteShell");
    if (remoteShell_.empty()) {
        remoteShell_ = valueForConfigKey("DefaultShell");
        search = true;
    }
    // The session is fetched before the lock is taken, so probeLock_ is held just for the
    // assignment. A failed attempt leaves handle_ null.
    auto takeSession = [&]() {
        auto h = getFileHandle(errors);
        std::lock_guard lock(probeLock_);
        handle_ = std::move(h);
        return handle_ != nullptr;
    };
    // Reads lastFailure_ and `errors` as they stand when called, so it speaks of the latest
    // attempt only if `errors` was cleared before it.
    auto refused = [&]() {
        if (lastFailure_ == SessionFailure::Login) return true;
        // "Connection refused" is the host's port, not the login.
        return lastFailure_ != SessionFailure::Transport &&
               (kw::containsString(errors, "pass", true) || kw::containsString(errors, "refused", true));
    };
    if (!takeSession()) {
        if (aborted()) return 4;
        // A refused login is never tried again, and a host that cannot be reached will not
        // answer another shell either: only a shell that failed is replaced.
        if (refused()) return 6;
        if (lastFailure_ != SessionFailure::Shell) return 5;
        const std::string failed = remoteShell_;
        search = true;
        remoteShell_ = valueForConfigKey("DefaultShell");
        // Trying the same shell again would fail in the same way, so the default must exist and
        // differ from the one that failed.
        if (remoteShell_.empty() || remoteShell_ == failed) return 5;
        // Without this, words such as "pass" left from the first attempt could make refused()
        // misjudge the second.
        errors.clear();
        if (!takeSession()) return aborted() ? 4 : refused() ? 6 : 5;
    }

    // The shell search finds programs through `type` when it works.
    typeWorks_ = checkTypeWorks();
    // Moves the probing to the newly chosen shell. An unchanged name means the session in hand
    // already runs the right one.
    auto restartWith = [&](const std::string& before) {
        if (remoteShell_ == before) return;
        // Given back, the session of the old shell would be lent straight back.
        closeProbeHandle();
        if (takeSession()) return;
        // The chosen shell does not start: stay with the one that did.
        remoteShell_ = before;
        // The outcome is not looked at here; the test of handle_ after the search catches a second
        // failure.
        takeSession();
    };
    if (search) {
        report(KWProgressText, "Searching for shells");
        std::string before = remoteShell_;
        findMeAGoodShell();
        restartWith(before);
    } else if (!isSHCompatible(remoteShell_)) {
        report(KWProgressText, "Shell " + remoteShell_ + " is not sh compatible, searching for other shells...");
        std::string before = remoteShell_;
        findMeAGoodShell();
        restartWith(before);
    }
    if (aborted()) return 4;
    if (!handle_) return 5;
    // Complaints from attempts that were since made good must not reach the user. From here on
    // `errors` gathers warnings and, at most, one final reason.
    errors.clear();

    auto lost = [&]() { return probeSessionLost(errors); };
    report(KWProgressTextDone, "Initializing " + remoteShell_);
    report(KWProgressText, "Checking type");
    // Asked a second time because the session may now run another shell than the one tested before
    // the search.
    typeWorks_ = checkTypeWorks();
    report(KWProgressText, "Checking if shell is 8 bit clean");
    eightBitClean_ = isEightBitShell();
    // Abort is tested before loss here and at the later checkpoints, so an opening the user
    // stopped is reported as 4 and not as a lost connection.
    if (aborted()) return 4;
    if (lost()) return 5;

    report(KWProgressText, "Setting Search Path");
    shellSearchPath_ = valueForConfigKey("ShellSearchPath");
    if (shellSearchPath_.empty()) {
        // The user's own search path first (it finds the tools the user would get), then
        // the usual places it lacks; "." and empty entries would find whatever lies in the
        // directory the session is in.
        setSearchPath(nullptr);
        const std::string separators = pathSeparators();
        // If the host told no path, this text starts with a separator, and cleaning removes the
        // empty entry that makes.
        shellSearchPath_ = kw::cleanSearchPath(shellSearchPath_ + separators[0] + valueForConfigKey("DefaultSearchPath"), separators);
    }
    // Must come before the compressors and tools are looked up, since `type` answers from the
    // session's search path.
    setSearchPath(&shellSearchPath_);
    homePath_ = findHomeDir();
    if (aborted()) return 4;
    if (lost()) return 5;

    report(KWProgressText, "Checking temp directory");
    tmpDir_ = findTempDir(valueForConfigKey("TempDirectory"));
    // The probes' files go into a directory of this opening's own: fixed names in a shared
    // directory could be taken by anyone first.
    privateTmpDir_ = makePrivateTmpDir(tmpDir_);
    report(KWProgressText, "Checking directory block size");
    int blockSize = findDirBlockSize(errors);
    if (blockSize > 0) dirBlockSize_ = static_cast<unsigned>(blockSize);
    chaseLinks_ = kw::flagValue(valueForConfigKey("ChaseLinks"));
    findremoteCompressProgram();
    if (aborted()) return 4;
    if (lost()) return 5;

    struct Tool {
        const char* message;
        const char* key;
        const char* name;
        std::string* path;
        bool required;
    } tools[] = {{"Verifying uuencode", "UUEncodePath", "uuencode", &uuencodePath_, true},
                 {"Verifying uudecode", "UUDecodePath", "uudecode", &uudecodePath_, true},
                 {"Verifying cp", "CPPath", "cp", &cpPath_, true},
                 {"Verifying ls", "LSPath", "ls", &lsPath_, true},
                 {"Verifying chgrp", "CHGRPPath", "chgrp", &chgrpPath_, false},
                 {"Verifying chmod", "CHMODPath", "chmod", &chmodPath_, false}};
    // A missing tool that is not required just leaves its path empty, and the opening continues.
    for (const Tool& tool : tools) {
        if (aborted()) return 4;
        report(KWProgressText, tool.message);
        *tool.path = programPath(valueForConfigKey(tool.key), tool.name);
        // Comes before the test for a missing tool: a dead session also yields an empty path, and
        // the user would be told to correct the search path instead.
        if (lost()) return 5;
        if (tool.path->empty() && tool.required) return fatalErrorForPath(tool.name, errors);
    }
    linkFlag_ = valueForConfigKey("LinkFlag");
    archiveFlags_ = "cf";
    unarchiveFlags_ = "xf";
    const kw::PLValue* lsFlags = configValue("LSFlags");
    // Needs lsPath_, which the loop above has filled. With no configured list there are no
    // candidates, and the result is a warning, not a failure.
    lsFlags_ = getLsFlags(lsFlags && lsFlags->isArray() ? lsFlags->array() : kw::PLArray{});
    if (lsFlags_.empty()) errors += "Cannot find the flags for ls";
    report(KWProgressText, "Verifying df");
    const kw::PLValue* dfCommands = configValue("DFCommands");
    dfCommand_ = dfTest(dfCommands && dfCommands->isArray() ? dfCommands->array() : kw::PLArray{});
    if (dfCommand_.empty()) errors += "Cannot find the command for df, available space will not be shown";
    report(KWProgressText, "Verifying touch");
    modifyDateIndex_ = modifyDateTest();
    if (aborted()) return 4;
    if (lost()) return 5;
    cpFlags_ = valueForConfigKey("CPFlags");
    // Encoded once here for the session's shell; if the encoding fails, the plain bytes are used.
    exitData_ = convertStringToExternalEncoding("exit\n").value_or("exit\n");
    return 1;
}

// Runs the whole opening: creates the root, probes the host, then fills in home, groups and file
// systems. Every way out gives the probing session back, and the codes are those of remoteTest.
int KWRexecFileSystemRep::loadHomeDirectory(std::string& errors) {
    auto abortOpening = [&]() {
        releaseProbeHandle();
        // Replaces whatever was gathered, since failures caused by the abort itself would only
        // mislead.
        errors = "Connection Aborted!";
        return 4;
    };
    kw::runOnMainAndWait([&]() { setRootRep(newDirectoryRep(KWTypeDirectory, remoteHostName_)); });
    int result = remoteTest(errors);
    // Looked at before the result, because an abort can surface in a probe as some other failure.
    if (aborted()) return abortOpening();
    if (result != 1) {
        releaseProbeHandle();
        return result;
    }
    if (!rootRep_) {
        releaseProbeHandle();
        errors += "Cannot allocate rootRep, aborting...";
        return 5;
    }
    report(KWProgressText, "Finding home directory");
    if (homePath_.empty()) {
        releaseProbeHandle();
        errors += "Cannot find Home directory, aborting...";
        return 5;
    }
    kw::runOnMainAndWait([&]() {
        rootRep_->setFilePackage(0);
        rootRep_->setParent(nullptr);
        setHomeDirectoryRep(directoryForPath(homePath_));
    });
    if (aborted()) return abortOpening();
    report(KWProgressText, "Finding groups");
    // This and the file systems still need the probing session, so both come before it is
    // released.
    groupNames_ = getGroups();
    allocateFileSystems();
    if (aborted()) return abortOpening();
    // Both lists come back empty when the session dies, which would look like a host that has
    // none; this last test tells the two apart.
    if (probeSessionLost(errors)) {
        releaseProbeHandle();
        return 5;
    }
    releaseProbeHandle();
    report(KWProgressTextDone, "Remote test");
    return 1;
}
