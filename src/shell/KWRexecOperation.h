// One operation on a shell connection, run on a worker: it borrows a session from the
// document's pool, runs the templates of its code and gives the session back.
#pragma once

#include "engine/KWConnection.h"

class KWRexecFileSystemRep;

class KWRexecOperation : public KWConnection {
public:
    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;
    int runCommand(int op, KWData& returnObject);

    // Lists `rep` for the transfer walk on the worker; the parse happens on the main thread.
    int synchronousValidate(const KWFileRepPtr& rep, int chaseLinks, int needCD) override;
    int cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) override;

private:
    KWRexecFileSystemRep* shellDocument() const;
    int listing(int op, KWData& returnObject);
    // Whether `srcDir` is a directory (1), a file (100) or gone (0), as the answer's text.
    int existence(KWData& returnObject);
};
