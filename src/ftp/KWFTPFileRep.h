// Files, directories and links of an FTP connection, and the applying of its listings to
// the tree. The listings themselves are read by the pure functions of FtpListing.h.
#pragma once

#include "ftp/FtpListing.h"
#include "shell/KWRexecFileRep.h"

#include <string>
#include <string_view>
#include <vector>

// A connection whose directories come from FTP listings: the layout its server writes.
class KWFTPListingSource {
public:
    virtual ~KWFTPListingSource() = default;
    virtual kw::ftp::ListingFormat listingFormat() const = 0;
};

class KWFTPFileRep : public KWRexecFileRep {
public:
    static KWFileRepPtr newWithType(int type, std::string name, KWFileSystemRep* fs);

    // Reads a listing (the data connection's bytes) into this directory's children, in the
    // layout the document (a KWFTPListingSource) names. 1 read; 2 the server sent an error
    // message instead of a listing (the status is set from it) or the listing is cut short
    // (the children stay as they were); 0 nothing usable.
    int parseData(std::string_view data, int opcode, KWFileSystemRep* fs, const std::string& path, bool isSubthread,
                  std::string* error) override;
    int parseListingData(std::string_view data, int opcode, const kw::ftp::ListingFormat& format, KWFileSystemRep* fs,
                         const std::string& path, bool isSubthread, std::string* error);
    // The entries become the children, existing child reps kept (and updated) by name; the
    // "." entry updates this directory unless it is the root. `inOrder` receives the children
    // in listing order. On a worker thread (isSubthread) the icon server is not asked about
    // package extensions.
    void applyListing(const kw::ftp::Listing& listing, KWFileSystemRep* fs, bool isRoot, bool isSubthread,
                      std::vector<KWFileRepPtr>* inOrder = nullptr);

    void fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer = nullptr,
                const std::string& name = {}) override;
    int setPerms(int mode, int recursive, int changedFlag, int directories, int files) override;
    void operationFinished(const std::string& key, const KWData& data, int retCode) override;
    // FTP commands take a name as it is: there is no shell to quote it for.
    std::string opfilename() const override { return filename(); }
    // No existence test over FTP yet: unknown, so that a view does not go on into a path
    // that may be gone.
    int validateExistence() override { return 0; }

protected:
    using KWRexecFileRep::KWRexecFileRep;
    friend class KWFileRep;
};
