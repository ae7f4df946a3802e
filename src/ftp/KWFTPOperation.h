// One operation of an FTP connection, on a worker: listings, the transfer walk's steps
// between the local disk and the server, the keep-alive test. Each runs over a control
// connection of the document's pool and data connections of its own.
#pragma once

#include "ftp/FtpTransfer.h"
#include "shell/KWRexecOperation.h"

#include <memory>
#include <string>

class KWFTPFileHandle;
class KWFTPFileSystemRep;

class KWFTPOperation : public KWRexecOperation {
public:
    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;
    int runCommand(int op, KWData& returnObject);

    // Steps of the transfer walk.
    int synchronousValidate(const KWFileRepPtr& rep, int chaseLinks, int needCD) override;
    int cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) override;
    int setPremissions(int perms, const KWFileRepPtr& rep) override;
    int transferLocalToRemote(const KWFileRepPtr& rep, double size, int isNewEmpty) override;
    int transferRemoteToLocal(const KWFileRepPtr& rep) override;
    int makeRemoteDirectory(const std::string& path) override;
    void updateErrorString() override;
    // Transfers go on from a byte offset where the server lists REST STREAM.
    bool canResume() const override;

    // The last reply on the operation's control connection.
    const kw::ftp::Reply& lastReply() const { return reply_; }

    // Seconds between the attempts of a listing that failed.
    static void setListingRetryDelay(double seconds);

private:
    KWFTPFileSystemRep* ftpDocument() const;
    KWFTPFileHandle* control() const;
    kw::ftp::Reply command(const std::string& text);
    // A listing of `path` (the current directory when empty) with the document's command.
    kw::ftp::TransferResult listDirectory(const std::string& path, std::string& data);
    int listingWithRetry(int op, KWData& returnObject);
    // Parses a listing into `rep` on the main thread; 1 when it was read.
    int applyListing(const KWFileRepPtr& rep, const std::string& data);
    int finish(int result, KWData& returnObject);
    // The data connections' route for the current control connection.
    std::unique_ptr<kw::ftp::DataRoute> route();
    bool stopped() const { return connStatus_.load() != 1; }
    void learnDate(const std::string& name, KWDate& date);
    std::optional<uint64_t> learnSize(const std::string& name);
    // Both at once: by MLST where the listings are MLSD, else (and for what MLST left out)
    // by MDTM and SIZE.
    void learnEntry(const std::string& name, KWDate& date, std::optional<uint64_t>& size);
    void setRemoteDate(const std::string& name, const KWDate& date);
    // Where a download into `localPath` (`fd` open on it) may go on: the size of the part in
    // place when it is the beginning of the server's file, else 0. `complete`: nothing is
    // missing.
    uint64_t downloadResumePoint(const std::string& name, int fd, std::optional<uint64_t> size, const KWDate& date,
                                 bool& complete);
    // The same for an upload from `fd`, whose status is `source`, onto the server's `name`.
    uint64_t uploadResumePoint(const std::string& name, int fd, const struct stat& source, bool& complete);
    // Whether the part in place ends in the bytes the source has there.
    bool partEndsAlike(const std::string& name, int fd, uint64_t partSize);

    kw::ftp::Reply reply_;
};
