// A local file made ready to go up in MacBinary: its type and creator from the type table
// (resources/MacBinaryTypes.dict, by extension) or from its contents, the header, the
// padding, and whether its line ends are turned into the Macintosh's.
#pragma once

#include "ftp/MacBinary.h"

#include <optional>
#include <string>
#include <sys/stat.h>

namespace kw::ftp::macbinary {

struct TypeEntry {
    std::string type, creator;
    bool text = false;
};

// The table's entry for an extension (without the dot, case counting). The table is read
// on first need; `missing` is set when it cannot be read, and it is tried again next time.
std::optional<TypeEntry> typeForExtension(const std::string& extension, bool& missing);
// For tests: the table is read again on next need.
void forgetTypeTable();

// What goes around the file's bytes: empty when it already is MacBinary.
struct Upload {
    std::string header, padding;
    bool textLineEnds = false;
};

// The upload form of the open local file `fd` (its status `st`, its name in header form,
// see headerName). Nothing, with the reason in `error`, when it cannot be converted; notes
// the transfer goes on after (a type table that cannot be read) are added to `notes`.
std::optional<Upload> prepareUpload(int fd, const struct stat& st, const std::string& path, const std::string& name,
                                    std::string& error, std::string& notes);

}  // namespace kw::ftp::macbinary
