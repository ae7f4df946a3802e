// Resuming FTP transfers: whether the part already in place (a local file for a download,
// the server's file for an upload) is the beginning of the file, by its size and date and by
// its last bytes read from the server and compared with the source.
#include "ftp/FtpResume.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "ftp/KWFTPOperation.h"
#include "platform/Log.h"

#include <sys/stat.h>

namespace {
std::string partText(uint64_t bytes) { return std::to_string(static_cast<unsigned long long>(bytes)) + " bytes"; }
}  // namespace

bool KWFTPOperation::canResume() const {
    // A converted transfer's bytes on the one side are not those on the other: no part in
    // place, and no offset of the stream, says where the file would go on.
    if (useMacBinary_) return false;
    KWFTPFileSystemRep* doc = ftpDocument();
    return doc && doc->canResume();
}

bool KWFTPOperation::partEndsAlike(const std::string& name, int fd, uint64_t partSize) {
    KWFTPFileSystemRep* doc = ftpDocument();
    auto r = route();
    if (!r) return false;
    const uint64_t from = kw::ftp::checkedFrom(partSize);
    const size_t length = static_cast<size_t>(partSize - from);
    std::string theirs, ours, error;
    kw::ftp::TransferContext t{control()->control(), *r, doc->isPassive() != 0, &connStatus_};
    if (kw::ftp::readRemoteRange(t, name, from, length, theirs, error) != kw::ftp::TransferDone) {
        kw::trace(0, "RESUME %s: the server's bytes could not be read: %s\n", name.c_str(), error.c_str());
        return false;
    }
    return kw::ftp::readLocalRange(fd, from, length, ours) && ours == theirs;
}

uint64_t KWFTPOperation::downloadResumePoint(const std::string& name, int fd, std::optional<uint64_t> size,
                                             const KWDate& date, bool& complete) {
    complete = false;
    struct stat part{};
    if (!canResume() || ::fstat(fd, &part) != 0) return 0;
    const uint64_t have = static_cast<uint64_t>(part.st_size);
    KWDate written = std::chrono::system_clock::from_time_t(part.st_mtime);
    kw::ftp::PartVerdict verdict = kw::ftp::judgePart(have, size, written, date);
    if (verdict != kw::ftp::PartVerdict::Whole && !partEndsAlike(name, fd, have)) verdict = kw::ftp::PartVerdict::Whole;
    if (verdict == kw::ftp::PartVerdict::Whole) {
        kw::trace(0, "RESUME %s: the %s in place are not the beginning of the file: sent whole\n", name.c_str(),
                  partText(have).c_str());
        return 0;
    }
    complete = verdict == kw::ftp::PartVerdict::Complete;
    reportProgress(KWProgressText, "Resuming " + name + " after " + partText(have));
    return have;
}

uint64_t KWFTPOperation::uploadResumePoint(const std::string& name, int fd, const struct stat& source, bool& complete) {
    complete = false;
    if (!canResume()) return 0;
    std::optional<uint64_t> have;
    KWDate written;
    learnEntry(name, written, have);
    const KWDate changed = std::chrono::system_clock::from_time_t(source.st_mtime);
    kw::ftp::PartVerdict verdict =
        have ? kw::ftp::judgePart(*have, static_cast<uint64_t>(source.st_size), written, changed) : kw::ftp::PartVerdict::Whole;
    if (verdict != kw::ftp::PartVerdict::Whole && !partEndsAlike(name, fd, *have)) verdict = kw::ftp::PartVerdict::Whole;
    if (verdict == kw::ftp::PartVerdict::Whole) {
        kw::trace(0, "RESUME %s: the server's part is not the beginning of the file: sent whole\n", name.c_str());
        return 0;
    }
    complete = verdict == kw::ftp::PartVerdict::Complete;
    reportProgress(KWProgressText, "Resuming " + name + " after " + partText(*have));
    return *have;
}
