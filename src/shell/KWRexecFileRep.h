// Files, directories, links and devices of a shell connection, and the reading of the
// uuencoded `ls -l` answers that list them.
#pragma once

#include "model/KWFileRep.h"
#include "model/KWMultipleRep.h"
#include "shell/LsListing.h"

#include <string>
#include <string_view>
#include <vector>

// The parts of a listing answer once its block is decoded.
struct KWDecodedListing {
    std::string errorText;              // the shell's messages and those of ls
    std::string text;                   // decoded bytes (the storage the views point into)
    std::string_view listing;           // from the "total" line on (empty when there is none)
    std::vector<std::string_view> realNames;  // the names as they are, when the answer has them
    // The kind of what each symbolic link points to (0: nothing), by the link's real name.
    std::vector<std::pair<std::string_view, int>> linkTargets;
    bool hasBlock = false;
    bool hasNames = false;
};

class KWRexecFileRep : public KWFileRep {
public:
    static KWFileRepPtr newWithType(int type, std::string name, KWFileSystemRep* fs);

    // Splits an answer into its error text and listing.
    static KWDecodedListing decodeAnswer(std::string_view answer);

    // Reads a listing answer into this directory's children. 1 read; 2 the answer was an
    // error and the status was set from it; 0 nothing usable.
    virtual int parseData(std::string_view data, int opcode, KWFileSystemRep* fs, const std::string& path,
                          bool isSubthread, std::string* error);
    // The entries of a decoded listing (it must begin with a "total" line unless
    // `requireTotal` is off) become the children; `inOrder` receives them in listing order.
    // 1, or 0 with the error set.
    int tokenize(std::string_view listing, const std::vector<std::string_view>* realNames, KWFileSystemRep* fs,
                 const std::string& path, bool isRoot, std::string* error, bool possibleErrorDetected,
                 bool requireTotal = true, std::vector<KWFileRepPtr>* inOrder = nullptr);

    // Gives each child that is a link the kind of what it points to, as the listing told it.
    void takeLinkTargets(const std::vector<std::pair<std::string_view, int>>& targets);
    void resetValues(KWFileSystemRep* fs, const std::string* name, bool isSelf, int type, double size, int status,
                     const std::string* owner, const std::string* group, int perms, int upperAscii, const KWDate& date,
                     int package, const std::string* linkTo, KWFileRep* parent);

    void operationFinished(const std::string& key, const KWData& data, int retCode) override;
    int validate() override;
    int validateExistence() override;
    std::string opfilename() const override;
    // Only what a line says about this very path counts: the shell's "x: not found" for a
    // missing command, or a program's "Permission denied", says nothing about the directory.
    int errorStatusForString(const std::string& text) const override;

    // GNU ls -b escapes (\\, \n, \ooo, "\ ") undone.
    static std::string unescapeName(std::string_view text);
    // What busybox ls shows for a name: every byte outside printable ASCII as "?".
    static std::string visibleName(std::string_view name);

protected:
    using KWFileRep::KWFileRep;
    friend class KWFileRep;
    // A link found to point at something that is no directory.
    void becomeLinkToFile();
    // The end of a background existence check.
    void existenceFinished(const std::string& key, const KWData& data, int retCode);
    // Fails a listing past one of the ceilings on what a host may send: 0, the reason logged,
    // in `error` and in the status.
    int refuseListing(const std::string& why, std::string* error);
    // Whether a listing has a line longer, or more lines, than a listing may have; the listing
    // is refused then.
    bool pastCeilings(std::string_view listing, const std::string& path, std::string* error);
};

class KWRexecMultipleRep : public KWMultipleRep {
public:
    static std::shared_ptr<KWMultipleRep> newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs);
    void fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                const std::string& name = {}) override;

protected:
    using KWMultipleRep::KWMultipleRep;
    friend class KWFileRep;
};
