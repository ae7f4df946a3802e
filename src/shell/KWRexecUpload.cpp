// A local file onto a host: read (through the local compressor when the connection
// compresses), encoded into the target session, decoded there into a private temporary
// file, which the same command gives its mode and date and moves onto its name.
#include "shell/KWRexecOperation.h"

#include "shell/KWRexecFileSystemRep.h"
#include "shell/LocalCompressorPipe.h"
#include "shell/ShellUpload.h"
#include "shell/TransferNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kReadSize = 256 * 1024;
// Seconds a local compressor may take to end after its last byte was read.
constexpr int kCompressorSeconds = 60;
// The encoder sees compressed bytes: about this much less than the file's size.
constexpr double kCompressedFactor = 1.6;

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

int KWRexecOperation::transferLocalToRemote(const KWFileRepPtr& rep, double, int) {
    if (connStatus_ == 0) return 4;
    KWRexecFileSystemRep* doc = shellDocument();
    if (!doc || !targetHandle_) return 2;
    const std::string path = rep->fullPath();
    const std::string name = targetNameFor(*rep);
    const std::string shownName = doc->displayStringFor(name), shownDir = doc->displayStringFor(targetDir_);

    // Opened without waiting, so that a FIFO put in its place cannot hold the transfer.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    struct stat st{};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        errorString_ += "\nCould not open " + rep->displayPath() + ", aborting...";
        return 2;
    }
    if (!S_ISREG(st.st_mode)) {
        errorString_ += "\n" + rep->displayPath() + " is not a plain file";
        return 2;
    }
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    const double total = static_cast<double>(st.st_size);
    const KWDate date = std::chrono::system_clock::from_time_t(st.st_mtime);

    const bool compressed = kw::transfersCompress(*doc) && !kw::isCompressedName(name) && !doc->localCompressPath().empty() &&
                            !doc->uncompressPath().empty();
    const double factor = compressed ? kCompressedFactor : 1.0;
    reportBytes(shownName, 0, total, factor);
    std::string error;
    std::unique_ptr<kw::LocalCompressorPipe> compressor;
    int source = file.fd;
    if (compressed) {
        compressor = kw::LocalCompressorPipe::compress(doc->localCompressPath(), file.fd, error);
        if (!compressor) {
            errorString_ += "\n" + error;
            return 2;
        }
        source = compressor->readFD();
    }

    const std::string tmp = kw::transferTemporaryName();
    kw::ShellUpload upload(*doc, *targetHandle_, connStatus_);
    const kw::UploadTarget target{targetDir_,
                                  tmp,
                                  doc->uudecodePath(),
                                  compressed ? doc->uncompressPath() : std::string(),
                                  name,
                                  uploadMode(*rep, static_cast<int>(st.st_mode & 07777)),
                                  kw::touchDateOption(date, doc->modifyDateIndex()),
                                  replacesTarget(*rep)};
    if (!upload.start(target, error)) {
        if (connStatus_ == 0) return 4;
        errorString_ += "\nCannot write to " + shownDir + ": " + error;
        return 2;
    }
    std::string buffer(kReadSize, '\0');
    bool sent = true, readFailed = false;
    while (connStatus_ == 1) {
        ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readFailed = true;
            error = "Could not read " + rep->displayPath() + ": " + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        if (!upload.write(std::string_view(buffer.data(), static_cast<size_t>(n)), error)) {
            sent = false;
            break;
        }
        reportBytes(shownName, static_cast<double>(upload.bytesTaken()), total, factor);
    }
    // Whether the file is to be taken is settled before its data ends: the host moves it
    // into place as soon as the data is whole.
    bool compressorDone = true;
    if (compressor) {
        if (connStatus_ == 0 || !sent || readFailed)
            compressor->kill();
        else
            compressorDone = compressor->finish(kCompressorSeconds, error);
    }
    // What was read must be what the file held: a file that changed meanwhile is not taken.
    const bool whole = compressed || upload.bytesTaken() == static_cast<unsigned long long>(st.st_size);
    // (An upload that stopped sending has its decoder's end read by finish().)
    if (sent && (connStatus_ == 0 || readFailed || !compressorDone || !whole)) {
        upload.abandon();
        removeTemporary(*doc, targetHandle_, tmp);
        if (connStatus_ == 0) return 4;
        if (error.empty() && !whole) error = rep->displayPath() + " changed while it was read";
        errorString_ += "\nFailed to transfer " + shownName + " to " + shownDir + (error.empty() ? std::string() : ": " + error);
        return 2;
    }
    std::string finishError;
    if (!upload.finish(finishError)) {
        if (!targetHandle_->isValidHandle()) removeTemporary(*doc, targetHandle_, tmp);
        if (connStatus_ == 0) return 4;
        std::string why = !finishError.empty() ? finishError : error;
        errorString_ += "\nFailed to transfer " + shownName + " to " + shownDir + (why.empty() ? std::string() : ": " + why);
        return 2;
    }
    reportBytes(shownName, total, total, 1.0);
    reportProgress(KWProgressText, "Complete...");
    return 1;
}
