// One operation on a shell connection, run on a worker: it borrows a session from the
// document's pool, runs the templates of its code and gives the session back.
#pragma once

#include "engine/KWConnection.h"

#include <memory>
#include <optional>
#include <string>

class KWRexecFileSystemRep;

class KWRexecOperation : public KWConnection {
public:
    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;
    int runCommand(int op, KWData& returnObject);

    // Lists `rep` for the transfer walk on the worker; the parse happens on the main thread.
    int synchronousValidate(const KWFileRepPtr& rep, int chaseLinks, int needCD) override;
    int cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) override;

    // ---- Transfers (KWRexecTransfer*.cpp)
    int transferLocalToRemote(const KWFileRepPtr& rep, double size, int isNewEmpty) override;
    int transferRemoteToLocal(const KWFileRepPtr& rep) override;
    int transferRemoteToRemote(const KWFileRepPtr& rep) override;
    int makeRemoteDirectory(const std::string& path) override;
    // Remote targets: what is in the way is moved aside under a name checked free on the
    // host, and only what the transfer made is ever removed.
    KWBackupResult backupFileTransfer(KWFileTransfer& record) override;
    int removeBackupFile(const std::optional<std::string>& path) override;
    int restoreBackup(const std::optional<std::string>& path, const KWFileRepPtr& rep) override;
    int createSymbolicLinkFor(const KWFileRepPtr& rep) override;
    int removeTransferredSource(const KWFileRepPtr& rep) override;
    // A running transfer is only flagged: it ends its stream and leaves its sessions in
    // step. The stronger release interrupts them.
    void deallocateHandle() override;
    void reallyDeallocateHandle() override;

private:
    KWRexecFileSystemRep* shellDocument() const;
    // The document whose session `handle` is.
    KWRexecFileSystemRep* documentOf(const std::shared_ptr<KWFileHandle>& handle) const;
    int listing(int op, KWData& returnObject);
    int runTransfer(int op, KWData& returnObject);
    int allocateSourceHandle();
    // The host's side of the end of an upload: mode, date and the move into place.
    int finishUpload(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::string& tmp, const std::string& name,
                     int mode, const KWDate& date, bool replaces);
    // Removes an upload's temporary file, through a fresh session when its own is gone.
    void removeTemporary(KWRexecFileSystemRep& doc, const std::shared_ptr<KWFileHandle>& handle, const std::string& tmp);
    // Whether the item may replace what has its name at the target.
    bool replacesTarget(const KWFileRep& rep) const;
    // Transfer progress: bytes done of the item's size.
    void reportBytes(const std::string& name, double done, double total, double factor);

    KWFileTransfer* currentRecord_ = nullptr;  // the top-level record being transferred
    // Whether `srcDir` is a directory (1), a file (100) or gone (0), as the answer's text.
    int existence(KWData& returnObject);
};
