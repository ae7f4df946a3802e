#include "ftp/KWFTPOperation.h"

#include "ftp/FtpDirectory.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileRep.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "model/KWOpCode.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "util/PathAdditions.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
std::atomic<double> gListingRetryDelay{3.0};
// A listing that fails is tried this many times more, each on a fresh connection.
constexpr int kListingRetries = 2;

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
    kw::ftp::TransferResult got = kw::ftp::retrieveListing(t, doc->dirCommand(), data, error);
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
        if (attempt >= kListingRetries) {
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

void KWFTPOperation::setRemoteDate(const std::string& name, const KWDate& date) {
    KWFTPFileSystemRep* doc = ftpDocument();
    if (!date || doc->dateSetCommand() == 3) return;
    const std::string stamp = mdtmStamp(date);
    if (doc->dateSetCommand() <= 1) {
        kw::ftp::Reply r = command("MFMT " + stamp + " " + name);
        if (r.completed()) {
            doc->dateSetCommand() = 1;
            return;
        }
        if (!isUnsupported(r)) return;
        doc->dateSetCommand() = 2;
    }
    // The older form some servers take: MDTM with the date before the name.
    kw::ftp::Reply r = command("MDTM " + stamp + " " + name);
    if (!r.completed() && isUnsupported(r)) doc->dateSetCommand() = 3;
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
    KWDate date;
    learnDate(name, date);
    std::optional<uint64_t> size = learnSize(name);
    const double total = size ? static_cast<double>(*size) : rep->fSize();
    reportProgress(KWProgressCopying, total, 0, &name);

    auto r = route();
    if (!r) return 2;
    kw::ftp::TransferContext t{control()->control(), *r, doc->isPassive() != 0, &connStatus_};
    kw::ftp::FileTransfer file;
    file.name = name;
    file.expectedSize = size;
    file.progress = [&](uint64_t done) {
        int percent = total > 0 ? static_cast<int>(static_cast<double>(done) * 100.0 / total) : 100;
        reportProgress(KWProgressCopying, total, percent, &name);
    };
    int fd = -1;
    bool created = false;
    auto openLocal = [&](std::string&) {
        // What had the name was moved aside: a file there now is another program's.
        int f = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (f < 0) addLocalText("Failed to open " + localPath + ":\n" + std::strerror(errno) + "\n");
        created = f >= 0;
        if (created) madeLocally(localPath);
        return f;
    };
    std::string error;
    kw::ftp::TransferResult got = kw::ftp::retrieveFile(t, file, openLocal, fd, error);
    bool closedWell = true;
    if (fd >= 0) closedWell = ::close(fd) == 0;
    if (got == kw::ftp::TransferDone && !closedWell) {
        addLocalText("Write to " + localPath + " Failed:\n" + std::strerror(errno) + "\n");
        got = kw::ftp::TransferFailed;
    }
    if (got != kw::ftp::TransferDone || stopped()) {
        // Never a truncated copy left in place of the file.
        if (created) ::unlink(localPath.c_str());
        if (stopped()) return 4;
        addServerText(error);
        return 2;
    }
    if (date) {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(*date);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, localPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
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
    file.progress = [&](uint64_t done) {
        int percent = total > 0 ? static_cast<int>(static_cast<double>(done) * 100.0 / total) : 100;
        reportProgress(KWProgressCopying, total, percent, &name);
    };
    std::string error;
    kw::ftp::TransferResult got = kw::ftp::storeFile(t, file, fd, error);
    if (fd >= 0) ::close(fd);
    if (got != kw::ftp::TransferDone || stopped()) {
        // What arrived of a failed upload is no copy of the file.
        if (!control()->control().unusable() && !stopped()) command("DELE " + name);
        if (stopped()) return 4;
        addServerText(error);
        return 2;
    }
    if (!isNewEmpty) {
        KWDate date = std::chrono::system_clock::from_time_t(st.st_mtime);
        setRemoteDate(name, date);
    }
    reportProgress(KWProgressText, "Complete...");
    return 1;
}
