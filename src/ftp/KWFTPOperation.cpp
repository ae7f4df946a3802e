#include "ftp/KWFTPOperation.h"

#include "ftp/FtpDirectory.h"
#include "ftp/FtpMachineListing.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileRep.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "model/KWOpCode.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "util/PathAdditions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<double> gListingRetryDelay{3.0};
// A listing that fails is tried this many times more, each on a fresh connection.
constexpr int kListingRetries = 2;
// A transfer whose data connection fails part way goes on over a new one this many times.
constexpr int kDataConnectionRetries = 3;

// The server's date on a downloaded file (to the second, as MDTM gives it).
void setLocalDate(const std::string& path, const KWDate& date) {
    if (!date) return;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(*date);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool isUnsupported(const kw::ftp::Reply& r) { return r.code == 500 || r.code == 502 || r.code == 504; }

// "213 20200115102030" (UTC), fractions of a second allowed.
KWDate parseMdtm(const std::string& line) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos || line.size() < blank + 15) return std::nullopt;
    std::string stamp = line.substr(blank + 1, 14);
    std::tm tm{};
    if (!::strptime(stamp.c_str(), "%Y%m%d%H%M%S", &tm)) return std::nullopt;
    time_t t = ::timegm(&tm);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

std::string mdtmStamp(const KWDate& date) {
    time_t t = std::chrono::system_clock::to_time_t(*date);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

}  // namespace

void KWFTPOperation::setListingRetryDelay(double seconds) { gListingRetryDelay = seconds; }

KWFTPFileSystemRep* KWFTPOperation::ftpDocument() const { return dynamic_cast<KWFTPFileSystemRep*>(connectionObject_); }

KWFTPFileHandle* KWFTPOperation::control() const { return dynamic_cast<KWFTPFileHandle*>(targetHandle_.get()); }

KWFTPFileSystemRep* KWFTPOperation::documentOf(const std::shared_ptr<KWFileHandle>& handle) const {
    if (handle && handle == srcHandle_ && srcConnectionObject_) return dynamic_cast<KWFTPFileSystemRep*>(srcConnectionObject_);
    return ftpDocument();
}

kw::ftp::Reply KWFTPOperation::command(const std::string& text) { return commandOn(targetHandle_, text); }

kw::ftp::Reply KWFTPOperation::commandOn(const std::shared_ptr<KWFileHandle>& handle, const std::string& text) {
    auto* h = dynamic_cast<KWFTPFileHandle*>(handle.get());
    if (!h || !h->isValidHandle()) return reply_ = kw::ftp::Reply{4, kw::ftp::kCodeConnectionLost, "no connection", false, true};
    return reply_ = h->control().command(text, &connStatus_);
}

void KWFTPOperation::updateErrorString() {
    if (reply_.line.empty()) return;
    addServerText("\n" + reply_.line);
}

void KWFTPOperation::addServerText(const std::string& bytes) {
    errorString_ += connectionObject_ ? connectionObject_->displayStringFor(bytes) : kwDisplayString(bytes, KWEncodingUTF8);
}

void KWFTPOperation::addLocalText(const std::string& bytes) { errorString_ += kwDisplayString(bytes, KWEncodingUTF8); }

std::unique_ptr<kw::ftp::DataRoute> KWFTPOperation::route() { return routeOn(targetHandle_); }

std::unique_ptr<kw::ftp::DataRoute> KWFTPOperation::routeOn(const std::shared_ptr<KWFileHandle>& handle) {
    auto* h = dynamic_cast<KWFTPFileHandle*>(handle.get());
    KWFTPFileSystemRep* doc = documentOf(handle);
    if (!h || !doc) return nullptr;
    return doc->dataRouteFor(*h, [this]() { return stopped(); });
}

void KWFTPOperation::deallocateHandle() {
    KWConnection::deallocateHandle();
    std::lock_guard lock(probeMutex_);
    if (sizeProbe_) sizeProbe_->interrupt();
}

int KWFTPOperation::executeThreadCommand(const std::string&, int op, KWData& returnObject) {
    int result = 2;
    bool ok = kw::runGuarded([&]() { result = runCommand(op, returnObject); });
    if (!ok) {
        errorString_ += "\nInternal error";
        returnObject = errorString_;
        result = 2;
    }
    // Each connection given back is closed there if it is out of step with its server.
    std::shared_ptr<KWFileHandle> probe;
    {
        std::lock_guard lock(probeMutex_);
        probe.swap(sizeProbe_);
    }
    if (probe) {
        if (KWFileSystemRep* doc = connectionObject_) doc->handleReleased(probe);
    }
    releaseHandle();
    return result;
}

int KWFTPOperation::finish(int result, KWData& returnObject) {
    if (connStatus_ == 0) return 4;
    if (!errorString_.empty() || result != 1) {
        returnObject = errorString_;
        return result == 1 ? 2 : result;
    }
    return 1;
}

int KWFTPOperation::runCommand(int op, KWData& returnObject) {
    if (!ftpDocument()) return 2;
    if (op == KWOpLoadDirectory || op == KWOpLoadLinkTarget) return listingWithRetry(op, returnObject);
    int got = allocateHandle();
    if (got != 1) {
        returnObject = errorString_;
        return got;
    }
    switch (op) {
    case KWOpKeepAlive: return command("NOOP").result == 4 ? 2 : 1;
    case KWOpDownloadPlan:
    case KWOpUploadPlan:
    case KWOpOpenDocumentPlan:
    case KWOpSaveBackPlan: return finish(recursiveOp(op, targetHandle_), returnObject);
    case KWOpDownload:
    case KWOpUpload:
    case KWOpOpenDocument:
    case KWOpSaveBack: {
        int r = executeFileTransfer();
        if (r == 7) r = 1;  // stopped at a question: nothing more to do
        return finish(r, returnObject);
    }
    default: return runFileOperation(op, returnObject);
    }
}

// ---- Listings ------------------------------------------------------------------------------

kw::ftp::TransferResult KWFTPOperation::listDirectory(const std::string& path, std::string& data) {
    return listDirectoryOn(targetHandle_, path, data);
}

kw::ftp::TransferResult KWFTPOperation::listDirectoryOn(const std::shared_ptr<KWFileHandle>& handle, const std::string& path,
                                                        std::string& data) {
    KWFTPFileSystemRep* doc = documentOf(handle);
    auto* h = dynamic_cast<KWFTPFileHandle*>(handle.get());
    if (!doc || !h) return kw::ftp::TransferFailed;
    if (!path.empty() && cdToDir(path, handle) != 1) {
        kw::trace(0, "ERROR LOADING DIR, LIST COMMAND FAILED:%s, code:%d\n", path.c_str(), reply_.code);
        bool denied = reply_.code == 450 || reply_.code == 452 || (reply_.code >= 550 && reply_.code <= 553);
        if (denied) errorString_ += "permission denied\n";
        updateErrorString();
        return denied ? kw::ftp::TransferDenied : kw::ftp::TransferFailed;
    }
    commandOn(handle, "TYPE A");
    auto r = routeOn(handle);
    if (!r) return kw::ftp::TransferFailed;
    kw::ftp::TransferContext t{h->control(), *r, doc->isPassive() != 0, &connStatus_};
    std::string error;
    kw::ftp::TransferResult got = kw::ftp::retrieveListing(t, doc->listingCommand(), data, error);
    if (got != kw::ftp::TransferDone) {
        kw::trace(0, "DATACONN FAILED, ERROR LOADING DIR:%s\n", path.c_str());
        addServerText(error);
    }
    return got;
}

int KWFTPOperation::listingWithRetry(int op, KWData& returnObject) {
    for (int attempt = 0;; ++attempt) {
        int got = allocateHandle();
        if (got != 1) {
            returnObject = errorString_;
            return got;
        }
        std::string data;
        kw::ftp::TransferResult r = listDirectory(srcDir_, data);
        if (stopped()) return 4;
        if (r == kw::ftp::TransferDone) {
            returnObject = std::move(data);
            return 1;
        }
        if (op == KWOpLoadLinkTarget) {
            returnObject = std::nullopt;  // not a directory: a link to a file
            return 1;
        }
        if (r == kw::ftp::TransferDenied) {
            returnObject = errorString_;
            return 5;
        }
        if (r == kw::ftp::TransferTooLarge || attempt >= kListingRetries) {
            returnObject = errorString_;
            return 2;
        }
        kw::trace(0, "RELOADING %s\n", srcDir_.c_str());
        // A fresh connection for the next attempt.
        if (KWFTPFileHandle* h = control()) h->shutdownConnection();
        releaseHandle();
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(gListingRetryDelay.load());
        while (std::chrono::steady_clock::now() < until) {
            if (stopped()) return 4;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        errorString_.clear();
    }
}

int KWFTPOperation::applyListing(const KWFileRepPtr& rep, const std::string& data) {
    int parsed = 0;
    std::string error;
    KWFileSystemRep* doc = rep->fsRep();
    // The tree is the main thread's.
    kw::runOnMainAndWait([&]() {
        auto* ftpRep = dynamic_cast<KWFTPFileRep*>(rep.get());
        parsed = ftpRep ? ftpRep->parseData(data, KWOpLoadDirectory, doc, rep->fullPath(), true, &error) : 0;
        if (parsed == 1) rep->setRepStatus(KWStatusValid, false);
    });
    addServerText(error);
    return parsed == 1 ? 1 : 2;
}

int KWFTPOperation::synchronousValidate(const KWFileRepPtr& rep, int, int) {
    // The source of a copy between servers is listed over the source's own connection.
    const bool onSource = srcConnectionObject_ && rep->fsRep() == srcConnectionObject_ && srcConnectionObject_ != connectionObject_;
    if (!onSource && rep->fsRep() != connectionObject_) return 6;
    if (onSource ? allocateSourceHandle() != 1 : allocateHandle() != 1) return 6;
    std::string data;
    kw::ftp::TransferResult r = listDirectoryOn(onSource ? srcHandle_ : targetHandle_, rep->fullPath(), data);
    if (stopped()) return 4;
    if (r != kw::ftp::TransferDone) return 2;
    return applyListing(rep, data);
}

int KWFTPOperation::cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) {
    auto* h = dynamic_cast<KWFTPFileHandle*>(handle.get());
    KWFTPFileSystemRep* doc = documentOf(handle);
    if (!h || !doc) return 2;
    if (path.empty()) return 1;
    reply_ = kw::ftp::changeDirectory(h->control(), path, doc->needsDirStepping() != 0, doc->separatorChar(), &connStatus_);
    if (stopped()) return 4;
    return reply_.completed() ? 1 : 2;
}


// ---- Files ---------------------------------------------------------------------------------

void KWFTPOperation::learnDate(const std::string& name, KWDate& date) {
    KWFTPFileSystemRep* doc = ftpDocument();
    if (doc->hasMDTMCommand() == 2) return;
    kw::ftp::Reply r = command("MDTM " + name);
    if (isUnsupported(r)) {
        doc->hasMDTMCommand() = 2;
        return;
    }
    if (!r.completed()) return;  // this file has none (a directory, a missing file)
    date = parseMdtm(r.line);
    doc->hasMDTMCommand() = date ? 1 : 2;
}

std::optional<uint64_t> KWFTPOperation::learnSize(const std::string& name) {
    KWFTPFileSystemRep* doc = ftpDocument();
    if (doc->hasSizeCommand() == 2) return std::nullopt;
    kw::ftp::Reply r = command("SIZE " + name);
    if (isUnsupported(r)) {
        doc->hasSizeCommand() = 2;
        return std::nullopt;
    }
    if (!r.completed()) return std::nullopt;
    size_t blank = r.line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long size = std::strtoull(r.line.c_str() + blank + 1, &end, 10);
    if (errno != 0 || end == r.line.c_str() + blank + 1) return std::nullopt;
    doc->hasSizeCommand() = 1;
    return static_cast<uint64_t>(size);
}

void KWFTPOperation::learnEntry(const std::string& name, KWDate& date, std::optional<uint64_t>& size) {
    date.reset();
    size.reset();
    if (ftpDocument()->usesMachineListings()) {
        kw::ftp::Reply r = command("MLST " + name);
        // No such file (or not one to tell of): MDTM and SIZE would say no more.
        if (!r.completed() && !isUnsupported(r)) return;
        // The entry is the reply's line that begins with a blank.
        std::string_view text = r.completed() ? std::string_view(r.text) : std::string_view();
        for (size_t at = 0; at < text.size();) {
            size_t end = std::min(text.find('\n', at), text.size());
            std::string_view line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || line.front() != ' ') continue;
            if (auto entry = kw::ftp::parseMachineLine(line.substr(1))) {
                date = entry->entry.modifyDate;
                if (entry->entry.size >= 0) size = static_cast<uint64_t>(entry->entry.size);
                break;
            }
        }
    }
    if (!date) learnDate(name, date);
    if (!size) size = learnSize(name);
}

void KWFTPOperation::setRemoteDate(const std::string& name, const KWDate& date) {
    KWFTPFileSystemRep* doc = ftpDocument();
    if (!date || doc->dateSetCommand() == KWFTPFileSystemRep::DateSetNone) return;
    const std::string stamp = mdtmStamp(date);
    const kw::ftp::Features features = doc->features();
    // Best first: MFMT where FEAT lists it (or FEAT said nothing), SITE UTIME in the form
    // that names UTC, and MDTM with the date before the name, which some servers take.
    struct Way {
        int code;
        std::string command;
    };
    std::vector<Way> ways;
    if (!features.known() || features.has("MFMT")) ways.push_back({KWFTPFileSystemRep::DateSetByMFMT, "MFMT " + stamp + " " + name});
    ways.push_back({KWFTPFileSystemRep::DateSetBySiteUtime, "SITE UTIME " + name + " " + stamp + " " + stamp + " " + stamp + " UTC"});
    ways.push_back({KWFTPFileSystemRep::DateSetByMDTM, "MDTM " + stamp + " " + name});
    const int known = doc->dateSetCommand();
    auto from = std::find_if(ways.begin(), ways.end(), [known](const Way& w) { return w.code == known; });
    for (auto way = from == ways.end() ? ways.begin() : from; way != ways.end(); ++way) {
        kw::ftp::Reply r = command(way->command);
        if (r.completed()) {
            doc->dateSetCommand() = way->code;
            return;
        }
        // Refused for this file alone (not found, not allowed): the way stays.
        if (!isUnsupported(r)) return;
        // Unknown to the server: the files after this one begin with the next way.
        doc->dateSetCommand() = way + 1 == ways.end() ? KWFTPFileSystemRep::DateSetNone : (way + 1)->code;
    }
}

int KWFTPOperation::transferRemoteToLocal(const KWFileRepPtr& rep) {
    KWFTPFileSystemRep* doc = ftpDocument();
    if (stopped()) return 4;
    if (rep->isLink() && !doc->shouldCopyLinks()) return 1;
    const std::string& name = rep->filename();
    const std::string localDir = targetDir_;
    if (::access(localDir.c_str(), W_OK) != 0) {
        addLocalText(localDir + " is not writable\n");
        return 2;
    }
    const std::string localName = targetNameFor(*rep);  // a new name given to the one item
    if (!kw::isPlainName(name) || !kw::isPlainName(localName)) {
        addServerText("\n" + rep->fullPath() + ": unusable name");
        return 2;
    }
    const std::string localPath = kw::stringByAppendingPathComponent(localDir, localName, '/');
    command("TYPE I");
    // Servers that know MACB send MacBinary or the bare data fork as asked; what comes is
    // kept as it comes.
    bool macBinaryStream = false;
    if (doc->macBinaryMode() != KWMacBinaryNotApplicable) macBinaryStream = command(useMacBinary_ ? "MACB E" : "MACB D").completed() && useMacBinary_;
    KWDate date;
    std::optional<uint64_t> size;
    learnEntry(name, date, size);
    const double total = size ? static_cast<double>(*size) : rep->fSize();
    reportProgress(KWProgressCopying, total, 0, &name);

    auto r = route();
    if (!r) return 2;
    kw::ftp::TransferContext t{control()->control(), *r, doc->isPassive() != 0, &connStatus_};
    kw::ftp::FileTransfer file;
    file.name = name;
    // SIZE counts the data fork, not the MacBinary form.
    if (!macBinaryStream) file.expectedSize = size;
    file.progress = [&](uint64_t done) {
        int percent = total > 0 ? static_cast<int>(static_cast<double>(done) * 100.0 / total) : 100;
        reportProgress(KWProgressCopying, total, percent, &name);
    };
    int fd = -1;
    struct stat before{};
    const bool existed = ::lstat(localPath.c_str(), &before) == 0;
    bool created = false;
    if (resuming_ && existed && S_ISREG(before.st_mode)) {
        // The part in place is read, and kept, as it is: nothing is truncated before it is judged.
        fd = ::open(localPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        bool complete = false;
        file.offset = fd >= 0 ? downloadResumePoint(name, fd, size, date, complete) : 0;
        if (complete) {
            ::close(fd);
            setLocalDate(localPath, date);
            reportProgress(KWProgressText, "Complete...");
            return 1;
        }
        if (stopped()) {
            if (fd >= 0) ::close(fd);
            return 4;
        }
        if (fd >= 0 && (file.offset == 0 ? ::ftruncate(fd, 0) : ::lseek(fd, static_cast<off_t>(file.offset), SEEK_SET)) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    auto openLocal = [&](std::string&) {
        if (fd >= 0) return fd;  // resumed, or going on after a failed data connection
        // What had the name was moved aside: a file there now is another program's.
        int f = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (f < 0) addLocalText("Failed to open " + localPath + ":\n" + std::strerror(errno) + "\n");
        created = f >= 0;
        if (created) madeLocally(localPath);
        return f;
    };
    std::string error;
    kw::ftp::TransferResult got = kw::ftp::retrieveFile(t, file, openLocal, fd, error);
    // A data connection that failed part way: the rest comes over a new one, from where it stopped.
    for (int retry = 0; got != kw::ftp::TransferDone && file.interrupted && fd >= 0 && canResume() && !stopped() &&
                        retry < kDataConnectionRetries;
         ++retry) {
        kw::trace(0, "RESUMING %s at %llu\n", name.c_str(), static_cast<unsigned long long>(file.bytes));
        file.offset = file.bytes;
        std::string again;
        got = kw::ftp::retrieveFile(t, file, openLocal, fd, again);
        error += again;
    }
    bool closedWell = true;
    if (fd >= 0) closedWell = ::close(fd) == 0;
    if (got == kw::ftp::TransferDone && !closedWell) {
        addLocalText("Write to " + localPath + " Failed:\n" + std::strerror(errno) + "\n");
        got = kw::ftp::TransferFailed;
    }
    if (got != kw::ftp::TransferDone || stopped()) {
        // Never a truncated copy left in place of the file, nor another program's file that
        // took the name meanwhile taken away with it.
        if (created) removeWhatWasMade(localPath);
        if (stopped()) return 4;
        addServerText(error);
        return 2;
    }
    setLocalDate(localPath, date);
    reportProgress(KWProgressText, "Complete...");
    return 1;
}

int KWFTPOperation::transferLocalToRemote(const KWFileRepPtr& rep, double, int isNewEmpty) {
    KWFTPFileSystemRep* doc = ftpDocument();
    if (stopped()) return 4;
    const std::string path = rep->fullPath();
    const std::string name = isNewEmpty ? path : targetNameFor(*rep);
    int fd = -1;
    struct stat st{};
    if (!isNewEmpty) {
        struct stat link{};
        if (::lstat(path.c_str(), &link) != 0) {
            addLocalText(path + " is not readable\n");
            return 2;
        }
        if (S_ISLNK(link.st_mode) && !doc->shouldCopyLinks()) return 1;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            addLocalText("Failed to open " + path + ":\n" + std::strerror(fd < 0 ? errno : EINVAL) + "\n");
            if (fd >= 0) ::close(fd);
            return 2;
        }
    }
    kw::ftp::Wrapping wrapping;
    if (useMacBinary_ && !isNewEmpty && !macBinaryUpload(fd, st, path, name, wrapping)) {
        ::close(fd);
        return 2;
    }
    const double total = static_cast<double>(st.st_size);
    reportProgress(KWProgressCopying, total, 0, &name);
    command("TYPE I");
    auto r = route();
    if (!r) {
        if (fd >= 0) ::close(fd);
        return 2;
    }
    kw::ftp::TransferContext t{control()->control(), *r, doc->isPassive() != 0, &connStatus_};
    kw::ftp::FileTransfer file;
    file.name = name;
    file.expectedSize = static_cast<uint64_t>(st.st_size);
    file.wrapping = std::move(wrapping);
    file.progress = [&](uint64_t done) {
        int percent = total > 0 ? static_cast<int>(static_cast<double>(done) * 100.0 / total) : 100;
        reportProgress(KWProgressCopying, total, percent, &name);
    };
    if (resuming_ && fd >= 0) {
        bool complete = false;
        file.offset = uploadResumePoint(name, fd, st, complete);
        if (complete) {
            ::close(fd);
            setRemoteDate(name, std::chrono::system_clock::from_time_t(st.st_mtime));
            reportProgress(KWProgressText, "Complete...");
            return 1;
        }
        if (file.offset && ::lseek(fd, static_cast<off_t>(file.offset), SEEK_SET) < 0) file.offset = 0;
    }
    std::string error;
    kw::ftp::TransferResult got = stopped() ? kw::ftp::TransferFailed : kw::ftp::storeFile(t, file, fd, error);
    if (got != kw::ftp::TransferDone && file.restartRefused && !stopped()) {
        // REST before STOR refused: APPE adds to the server's part, which is where the file goes on.
        file.append = true;
        error.clear();
        got = kw::ftp::storeFile(t, file, fd, error);
    }
    // A data connection that failed part way: the rest goes over a new one, from what the
    // server has.
    for (int retry = 0; got != kw::ftp::TransferDone && file.interrupted && fd >= 0 && canResume() && !stopped() &&
                        retry < kDataConnectionRetries;
         ++retry) {
        std::optional<uint64_t> stored = learnSize(name);
        if (!stored || *stored > static_cast<uint64_t>(st.st_size) || ::lseek(fd, static_cast<off_t>(*stored), SEEK_SET) < 0)
            break;
        // What the server has is where the file goes on; REST STOR writes it there even if
        // the server's end of the failed connection still adds to the file meanwhile.
        kw::trace(0, "RESUMING %s at %llu\n", name.c_str(), static_cast<unsigned long long>(*stored));
        file.offset = *stored;
        std::string again;
        got = kw::ftp::storeFile(t, file, fd, again);
        error += again;
    }
    if (fd >= 0) ::close(fd);
    if (got != kw::ftp::TransferDone || stopped()) {
        // What arrived of a failed upload is no copy of the file, unless it was to be resumed:
        // then it stays to be resumed again.
        if (!control()->control().unusable() && !stopped() && !resuming_) command("DELE " + name);
        if (stopped()) return 4;
        addServerText(error);
        return 2;
    }
    if (file.offset > 0) {
        // A resumed upload counts only when the server's file is as long as the source.
        std::optional<uint64_t> stored = learnSize(name);
        if (stored && *stored != static_cast<uint64_t>(st.st_size)) {
            addServerText(name + ": the server's copy holds " + std::to_string(*stored) + " bytes of " +
                          std::to_string(static_cast<long long>(st.st_size)) + " after resuming\n");
            return 2;
        }
    }
    if (!isNewEmpty) {
        KWDate date = std::chrono::system_clock::from_time_t(st.st_mtime);
        setRemoteDate(name, date);
    }
    if (op_ == KWOpSaveBack) keepReplacedMode(*rep, name);
    reportProgress(KWProgressText, "Complete...");
    return 1;
}

void KWFTPOperation::keepReplacedMode(const KWFileRep& local, const std::string& name) {
    // The server made the file anew, with a mode of its own choosing.
    const int mode = uploadMode(local, -1);
    if (mode < 0) return;
    char octal[12];
    std::snprintf(octal, sizeof octal, "%o", mode);
    // The contents arrived all the same; a server without SITE CHMOD leaves its own mode.
    if (!command("SITE CHMOD " + std::string(octal) + " " + name).completed())
        kw::trace(1, "SITE CHMOD %s refused after the save back of %s\n", octal, name.c_str());
}
