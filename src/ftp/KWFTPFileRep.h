// Files and directories of an FTP connection, read from the server's listings.
#pragma once

#include "ftp/FtpProbe.h"
#include "shell/KWRexecFileRep.h"

#include <string>
#include <string_view>

class KWFTPFileRep : public KWRexecFileRep {
public:
    static KWFileRepPtr newWithType(int type, std::string name, KWFileSystemRep* fs);

    // A listing's lines become this directory's children. 1 read, 0 nothing usable.
    int parseData(std::string_view data, int opcode, KWFileSystemRep* fs, const std::string& path, bool isSubthread,
                  std::string* error);
    // The probe's trial line, read as a UNIX long-listing line.
    static kw::ftp::TrialLine trialParse(std::string_view line);

    void operationFinished(const std::string& key, const KWData& data, int retCode) override;

protected:
    using KWRexecFileRep::KWRexecFileRep;
    friend class KWFileRep;
};
