// One operation of an FTP connection, on a worker: listings, the transfer walk's steps
// between the local disk and the server, the operations on the server's files, copies from
// server to server, the keep-alive test. Each runs over a control connection of the
// document's pool and data connections of its own; a copy from server to server holds a
// second control connection, of the source's document.
#pragma once

#include "ftp/FtpTransfer.h"
#include "shell/KWRexecOperation.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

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
    int removeRep(const KWFileRepPtr& rep, const std::shared_ptr<KWFileHandle>& handle) override;
    int copyRep(const KWFileRepPtr& rep, const std::string& newName) override;
    int transferRemoteToRemote(const KWFileRepPtr& rep) override;
    KWBackupResult backupFileTransfer(KWFileTransfer& record) override;
    int removeBackupFile(const std::optional<std::string>& path) override;
    int restoreBackup(const std::optional<std::string>& path, const KWFileRepPtr& rep) override;
    int removeTransferredSource(const KWFileRepPtr& rep) override;
    // A stop interrupts the connections at once, a transfer's too: a reply that never comes
    // is waited for with no look at the stop, and the interrupted connection is never lent
    // again.
    void deallocateHandle() override;

    // The mode SITE CHMOD sets on a file of mode `old`: the bits of `keep` stay as they are,
    // the others are taken from `wanted`.
    static int mergedMode(int old, int wanted, int keep);
    // Whether copies between two servers pass the data through the client instead (the
    // user default "KWFTPRelayServerCopies", for servers that refuse to send to another).
    static bool relaysServerCopies();
    // Transfers go on from a byte offset where the server lists REST STREAM.
    bool canResume() const override;

    // MacBinary: whether this transfer converts, chosen from the connection's setting once
    // its planning has ended (asked in the transfer's questions when the setting is "Ask").
    void preTransferFinished() override;
    int useMacBinary() const { return useMacBinary_; }
    // The user default ("YES" or "NO") that decides for every Macintosh server without
    // asking, whatever the connections' own settings.
    static const char* macBinaryChoiceKey() { return "KWFTPMacBinaryChoice"; }
    void setUseMacBinary(int use) { useMacBinary_ = use; }

    // The last reply on the operation's control connection.
    const kw::ftp::Reply& lastReply() const { return reply_; }

    // Seconds between the attempts of a listing that failed.
    static void setListingRetryDelay(double seconds);

private:
    KWFTPFileSystemRep* ftpDocument() const;
    // The document a handle of this operation belongs to: the source's for srcHandle.
    KWFTPFileSystemRep* documentOf(const std::shared_ptr<KWFileHandle>& handle) const;
    KWFTPFileHandle* control() const;
    // The original back under its name on the server, and what the failed transfer left gone.
    int restoreOnServer(const std::optional<std::string>& path, const KWFileRepPtr& rep);
    // Runs what cleans up after a failed transfer, after the user's stop too.
    int evenIfStopped(const std::function<int()>& cleanUp);
    kw::ftp::Reply command(const std::string& text);
    kw::ftp::Reply commandOn(const std::shared_ptr<KWFileHandle>& handle, const std::string& text);
    // A listing of `path` (the current directory when empty) with the document's command.
    kw::ftp::TransferResult listDirectory(const std::string& path, std::string& data);
    kw::ftp::TransferResult listDirectoryOn(const std::shared_ptr<KWFileHandle>& handle, const std::string& path,
                                            std::string& data);
    std::unique_ptr<kw::ftp::DataRoute> routeOn(const std::shared_ptr<KWFileHandle>& handle);

    // ---- Operations on the server's files
    int runFileOperation(int op, KWData& returnObject);
    int changePermissions();
    int renameFile();
    int deleteFiles();
    int makeDirectory();
    int makeEmptyFile();
    int sizeTree();
    // The name as the server spells it; nothing, with the reason in the error text, when it
    // cannot be sent in a command.
    std::optional<std::string> hostName(const std::string& name, KWFTPFileSystemRep* doc = nullptr);
    // The directory's entries as the server lists them now, in a rep of no tree.
    KWFileRepPtr scratchListing(const std::shared_ptr<KWFileHandle>& handle, const std::string& path);
    // A name not taken in `dir` (listed afresh): `base` followed by "_", then a number.
    std::optional<std::string> freeName(const std::shared_ptr<KWFileHandle>& handle, const std::string& dir,
                                        const std::string& base);
    // Removes `name` in the current directory of `handle`, a directory with all inside it.
    int removeTree(const std::shared_ptr<KWFileHandle>& handle, const std::string& dir, const std::string& name,
                   bool isDirectory, int depth = 0);

    // ---- Copies between servers
    int sameServerCopy(int op, KWData& returnObject);
    int servToServCopy();
    int hostToHost(int op, KWData& returnObject);
    // Whether `item` copied into `into` as `name` would land on itself or inside itself (the
    // reason goes to the error text).
    bool landsOnItself(const KWFileRepPtr& item, const std::string& into, const std::string& name);
    // The name an item of a copy on one server gets: a duplicate's new name, the one new
    // name of a single item, or its own.
    std::string itemName(const KWFileRepPtr& item, size_t count) const;
    // The source document's second connection, taken once; 1, or 2 with the reason.
    int allocateSourceHandle();
    // One file from the source connection's current directory into the target's, under
    // `targetName`, replacing what has that name only once the copy is complete.
    int copyFileBetweenServers(const KWFileRepPtr& rep, const std::string& targetName);
    // One file under `name`, server to server or relayed.
    int copyOneFile(const std::string& sourceName, const std::string& name, const KWFileRepPtr& rep);
    // A directory copied in the place of the existing one of `name`: the old one goes only
    // once the new one is complete.
    int copyTreeOver(const KWFileRepPtr& item, const std::string& name);
    bool renameOnTarget(const std::string& from, const std::string& to);
    // A destination left inside a transfer is closed and a fresh one takes its place in the
    // target directory.
    int replaceTargetConnection();
    std::optional<uint64_t> sizeOn(const std::shared_ptr<KWFileHandle>& handle, const std::string& name);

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
    // A save back's new file gets the mode the file it replaced had.
    void keepReplacedMode(const KWFileRep& local, const std::string& name);
    // Error texts for a person: what the server said and the names in it decoded in the
    // connection's encoding, local paths as the local disks write them.
    void addServerText(const std::string& bytes);
    void addLocalText(const std::string& bytes);
    // Where a download into `localPath` (`fd` open on it) may go on: the size of the part in
    // place when it is the beginning of the server's file, else 0. `complete`: nothing is
    // missing.
    uint64_t downloadResumePoint(const std::string& name, int fd, std::optional<uint64_t> size, const KWDate& date,
                                 bool& complete);
    // The same for an upload from `fd`, whose status is `source`, onto the server's `name`.
    uint64_t uploadResumePoint(const std::string& name, int fd, const struct stat& source, bool& complete);
    // Whether the part in place ends in the bytes the source has there.
    bool partEndsAlike(const std::string& name, int fd, uint64_t partSize);

    // The connection's MacBinary setting for this transfer, asking `question` when it is "Ask".
    int chooseMacBinary(const std::string& question);
    // What goes around the local file `fd` at `path`, sent as `name`, in MacBinary; false,
    // with the reason in the error text, when it cannot go up converted.
    bool macBinaryUpload(int fd, const struct stat& st, const std::string& path, const std::string& name,
                         kw::ftp::Wrapping& wrapping);

    kw::ftp::Reply reply_;
    int useMacBinary_ = 0;
    // A further connection of the destination, when one can be had, that asks the size of a
    // file while it is copied there from another server.
    // The connection that asks the destination's size while a copy between servers runs;
    // a stop interrupts it too.
    std::mutex probeMutex_;
    std::shared_ptr<KWFileHandle> sizeProbe_;
};
