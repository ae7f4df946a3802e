// MacBinary in FTP transfers: whether a transfer converts, and the form an upload takes.
#include "ftp/KWFTPFileSystemRep.h"
#include "ftp/KWFTPOperation.h"
#include "ftp/MacBinaryUpload.h"
#include "model/KWEncodings.h"
#include "model/KWOpCode.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kDownloadQuestion =
    "Would you like to transfer the file(s) in MacBinary format?\nOtherwise only the data fork will be transferred";
constexpr const char* kUploadQuestion =
    "Would you like to convert the file(s) to MacBinary format during transfer?\nIt will assign Type and Creator, also "
    "preserve the file modification time";
enum MacBinaryAnswer { kAnswerYes = 1, kAnswerNo = 2, kAnswerAlways = 3 };

}  // namespace

void KWFTPOperation::preTransferFinished() {
    switch (op_) {
    case KWOpDownloadPlan: useMacBinary_ = chooseMacBinary(kDownloadQuestion); break;
    case KWOpUploadPlan: useMacBinary_ = chooseMacBinary(kUploadQuestion); break;
    // A copy between servers passes the bytes as they are: nothing here could convert them.
    case KWOpHostToHostPlan:
    // A document opened for editing and saved back stays the file it was.
    case KWOpOpenDocumentPlan:
    case KWOpSaveBackPlan: useMacBinary_ = 0; break;
    default: break;
    }
}

int KWFTPOperation::chooseMacBinary(const std::string& question) {
    KWFTPFileSystemRep* doc = ftpDocument();
    if (!doc) return 0;
    if (doc->macBinaryMode() == KWMacBinaryNotApplicable) return 0;
    // A choice made for every connection of this run (kelpwire-cli --macbinary) stands
    // above the connection's own, which it leaves as it is.
    const std::string forRun = kw::UserDefaults::standard().stringForKey(macBinaryChoiceKey());
    if (!forRun.empty()) return kw::flagValue(forRun) ? 1 : 0;
    switch (doc->macBinaryMode()) {
    case KWMacBinaryAlways: return 1;
    case KWMacBinaryAsk: break;
    default: return 0;
    }
    switch (warning(question, "Yes", "No", "Always")) {
    case kAnswerYes: return 1;
    case kAnswerAlways:
        doc->setMacBinaryMode(KWMacBinaryAlways);
        // The connection's preferences, where they are shown, follow.
        kw::privateNotificationCenter().post(KWFTPFileSystemRep::macBinaryModeChangedNotification(), doc);
        return 1;
    default: return 0;
    }
}

bool KWFTPOperation::macBinaryUpload(int fd, const struct stat& st, const std::string& path, const std::string& name,
                                     kw::ftp::Wrapping& wrapping) {
    // The Macintosh reads the header's name in the connection's encoding.
    std::string headerName = name;
    if (KWFTPFileSystemRep* doc = ftpDocument())
        if (auto external = kwExternalBytes(kwEscapedString(name, KWEncodingUTF8), doc->characterEncoding()))
            headerName = *external;
    std::string error, notes;
    auto upload = kw::ftp::macbinary::prepareUpload(fd, st, path, kw::ftp::macbinary::headerName(headerName), error, notes);
    addLocalText(error + notes);
    if (!upload) return false;
    wrapping.before = std::move(upload->header);
    wrapping.after = std::move(upload->padding);
    wrapping.lineFeedsAsReturns = upload->textLineEnds;
    return true;
}
