// A file of a host onto the local disk: decoded as it arrives (through the local
// uncompressor when the connection compresses) into a private temporary file beside the
// target, which gets its mode and date and then the name, only once all of it is there.
#include "shell/KWRexecOperation.h"

#include "shell/KWRexecFileSystemRep.h"
#include "shell/LocalCompressorPipe.h"
#include "shell/ShellDownload.h"
#include "shell/TransferNames.h"
#include "util/PathAdditions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kUncompressorSeconds = 60;
constexpr double kCompressedFactor = 1.6;

// A write that moves no byte is a failure, not a reason to try for ever.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

// A rename that never replaces; where the file system cannot say so, a hard link does.
bool moveIntoPlace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The temporary file until it has its name: removed on every other way out.
struct PartialFile {
    std::string path;
    int fd = -1;
    bool kept = false;
    ~PartialFile() {
        if (fd >= 0) ::close(fd);
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
};
}  // namespace

int KWRexecOperation::transferRemoteToLocal(const KWFileRepPtr& rep) {
    if (connStatus_ == 0) return 4;
    KWRexecFileSystemRep* doc = shellDocument();
    if (!doc || !targetHandle_) return 2;
    const std::string name = targetNameFor(*rep);
    if (!kw::isPlainName(name)) {
        errorString_ += "\n" + rep->displayPath() + ": unusable name";
        return 2;
    }
    const std::string finalPath = kw::stringByAppendingPathComponent(targetDir_, name, '/');
    const std::string shownName = rep->displayName();
    const bool compressed = kw::transfersCompress(*doc) && !kw::isCompressedName(rep->filename()) && !doc->compressPath().empty() &&
                            !doc->localUncompressPath().empty();
    const double factor = compressed ? kCompressedFactor : 1.0;
    // The listed size holds for the file itself, not for a link to it.
    const double listed = rep->isLink() ? -1.0 : rep->fSize();

    PartialFile part;
    part.path = kw::stringByAppendingPathComponent(targetDir_, kw::transferTemporaryName(), '/');
    part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (part.fd < 0) {
        errorString_ += "\nCannot create file " + part.path + ": " + std::strerror(errno);
        part.path.clear();
        return 2;
    }
    reportBytes(shownName, 0, listed, factor);
    std::string error;
    std::unique_ptr<kw::LocalCompressorPipe> uncompressor;
    int sink = part.fd;
    if (compressed) {
        uncompressor = kw::LocalCompressorPipe::uncompress(doc->localUncompressPath(), part.fd, error);
        if (!uncompressor) {
            errorString_ += "\n" + error;
            return 2;
        }
        sink = uncompressor->writeFD();
    }

    // The uncompressor stopped taking data: it has said why (a full disk, say).
    bool sinkBroke = false;
    kw::ShellDownload download(*doc, *targetHandle_, connStatus_);
    if (!download.start(doc->uuencodePath(), rep->fullPath(), compressed ? doc->compressPath() : std::string(), error)) {
        errorString_ += "\nFailed to transfer " + rep->displayPath() + ": " + error;
        return 2;
    }
    const bool arrived = download.deliver(
        [&](std::string_view bytes, std::string& why) {
            if (!writeAll(sink, bytes)) {
                sinkBroke = uncompressor != nullptr;
                why = std::string("Failed to write data, Operation Failed: ") + std::strerror(errno ? errno : EIO);
                return false;
            }
            reportBytes(shownName, static_cast<double>(download.decodedBytes()), listed, factor);
            return true;
        },
        error);
    bool uncompressed = true;
    if (uncompressor) {
        uncompressor->closePipe();
        if ((!arrived && !sinkBroke) || connStatus_ == 0)
            uncompressor->kill();
        else
            uncompressed = uncompressor->finish(kUncompressorSeconds, error);
    }
    if (connStatus_ == 0) return 4;
    if (!arrived || !uncompressed) {
        errorString_ += "\nFailed to transfer " + rep->displayPath() + " to " + targetDir_ + (error.empty() ? std::string() : ": " + error);
        return 2;
    }
    // A file shorter (or longer) than listed did not come whole.
    struct stat st{};
    bool sized = ::fstat(part.fd, &st) == 0;
    if (listed >= 0 && (!sized || static_cast<double>(st.st_size) != listed ||
                        (!compressed && static_cast<double>(download.decodedBytes()) != listed))) {
        errorString_ += "\nFailed to transfer " + rep->displayPath() + ": " + std::to_string(sized ? st.st_size : 0) +
                        " bytes arrived of " + std::to_string(static_cast<long long>(listed));
        return 2;
    }
    // Only the permission bits: set-id bits of another host do not become local ones.
    int mode = rep->permissions() >= 0 ? rep->permissions() & 0777 : 0600;
    bool attributes = ::fchmod(part.fd, static_cast<mode_t>(mode)) == 0;
    if (attributes && rep->modifyDate()) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rep->modifyDate()->time_since_epoch()).count();
        timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        attributes = ::futimens(part.fd, times) == 0;
    }
    int closed = ::close(part.fd);
    part.fd = -1;
    if (!attributes || closed != 0) {
        errorString_ += "\nCannot reset attributes for " + finalPath;
        return 2;
    }
    // Never over something that appeared meanwhile: what was there was moved aside first.
    if (!moveIntoPlace(part.path, finalPath)) {
        errorString_ += "\nCannot move the file into place as " + finalPath + ": " + std::strerror(errno);
        return 2;
    }
    part.kept = true;
    madeLocally(finalPath);
    reportBytes(shownName, listed, listed, 1.0);
    reportProgress(KWProgressText, "Complete...");
    return 1;
}
