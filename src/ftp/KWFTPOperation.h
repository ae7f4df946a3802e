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
    int removeTransferredSource(const KWFileRepPtr& rep) override;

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
    void setRemoteDate(const std::string& name, const KWDate& date);
    // Error texts for a person: what the server said and the names in it decoded in the
    // connection's encoding, local paths as the local disks write them.
    void addServerText(const std::string& bytes);
    void addLocalText(const std::string& bytes);

    kw::ftp::Reply reply_;
};
