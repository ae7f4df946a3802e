/*
 * Maps a connection's host, user and protocol to the file that stores it, and reads the directory
 * tree of such files back into nested menus. loadMenus() walks the tree through recurse(), which
 * in each directory first converts older files, then descends into the subdirectories and then
 * reads the documents. Each document read is recorded in docPathMap_, which docPathForHost()
 * consults before assuming the top directory. A document in a subdirectory is therefore found only
 * after loadMenus() or registerPath() has recorded it.
 */
#include "app/KWConnectionDocuments.h"

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "remote/KWRemoteFileSystemRep.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared with stored host names, so that the local viewer's document is neither listed as a
// known connection nor opened at start.
const char* kLocalViewer = "Local File Viewer";

// Case-insensitive, with names beginning with "." after all others.
bool menuOrder(const std::string& a, const std::string& b) {
    // When just one name begins with a dot, the other comes first. Names equal but for case, such
    // as "Bank" and "bank", are ordered by their exact bytes, which keeps the order consistent for
    // std::sort.
    bool da = !a.empty() && a[0] == '.', db = !b.empty() && b[0] == '.';
    if (da != db) return db;
    std::string la = kw::lowercaseString(a), lb = kw::lowercaseString(b);
    return la != lb ? la < lb : a < b;
}

// lstat() does not follow links, so a link to a directory is not descended into and cannot lead
// the walk round in a circle.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the whole list before answering, so callers may create, rename or remove files while going
// through it. The order is whatever the system gives, and an unreadable directory gives an empty
// list.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

}  // namespace

std::optional<std::string> KWConnectionDocuments::documentDirectory(std::string* error) {
    std::string dir = kw::configDirectory();
    std::string why;
    if (!kw::makePrivateDirectories(dir, &why)) {
        if (error) *error = why;
        return std::nullopt;
    }
    return dir;
}

std::optional<std::string> KWConnectionDocuments::docNameForHost(const std::string& host, const std::string& user,
                                                                 const std::string& protocol) {
    std::string name = user.empty() ? host : host + "@" + user + "@" + protocol;
    // A host or user name must never take the file out of the documents directory.
    if (!kw::isPlainName(name) || !kw::isPlainName(host)) return std::nullopt;
    return name + "." + docExtension();
}

std::string KWConnectionDocuments::connectionHost(const std::string& hostText, const std::string& protocol,
                                                 uint16_t port) const {
    return KWRemoteFileSystemRep::connectionName(hostText, port, protocolPort_ ? protocolPort_(protocol) : 0);
}

std::string KWConnectionDocuments::connectionHost(const kw::PLDict& connection) const {
    // A port outside 1 to 65535 becomes 0, meaning none kept apart. Casting 70000 directly would
    // give 4464, a different port that looks valid.
    long long port = kw::integerValue(connection.string("KWCustomPort"));
    return connectionHost(connection.string("RemoteHostName"), connection.string("FSRepProtocolName"),
                          port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0);
}

std::optional<std::string> KWConnectionDocuments::docPathForHost(const std::string& host, const std::string& user,
                                                                 const std::string& protocol) {
    // The host is normalised first, so that a typed port and the protocol's own port lead to the
    // same file name as when the document was listed.
    auto name = docNameForHost(connectionHost(host, protocol), user, protocol);
    if (!name) return std::nullopt;
    auto dir = documentDirectory();
    if (!dir) return std::nullopt;
    if (auto it = docPathMap_.find(*name); it != docPathMap_.end()) return it->second;
    // A name not met before is placed in the top directory, without checking that the file exists.
    return *dir + "/" + *name;
}

// Keyed by file name alone, so a later path with the same name replaces the earlier one.
void KWConnectionDocuments::registerPath(const std::string& path) { docPathMap_[kw::lastPathComponent(path, '/')] = path; }

// Works in two passes: every copy is made before any original is removed, so a failed copy leaves
// all the older files in place. An empty answer means success.
std::string KWConnectionDocuments::convertConfigFiles(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> converted;
    for (const std::string& name : entriesOf(dir)) {
        if (!kw::hasSuffix(name, ".kwdict")) continue;
        std::string stem = name.substr(0, name.size() - 3);  // "kwdict" becomes "kwd"
        std::string newName;
        for (size_t i = 0; i < stem.size(); ++i) {
            if (stem.compare(i, 2, "__") == 0) {
                newName += '@';
                ++i;
            } else {
                newName += stem[i];
            }
        }
        std::string from = dir + "/" + name, to = dir + "/" + newName;
        // A document already there is never overwritten; the older one then stays.
        if (kw::pathExists(to)) {
            kw::logFailure("KWConnectionDocuments", "convertConfigFiles:", to + " exists, " + from + " left as it is");
            continue;
        }
        std::string error;
        // A half-written copy is removed by the copy itself: it would pass for the document.
        if (!kw::copyPath(from, to, &error)) {
            return dir + " is not writable, cannot convert configuration files. Please make this directory writable "
                         "and restart Kelpwire";
        }
        converted.emplace_back(from, to);
    }
    for (const auto& [from, to] : converted)
        if (::unlink(from.c_str()) != 0)
            return "Could not remove " + from + ". Please remove it manually and restart Kelpwire";
    return {};
}

void KWConnectionMenu::putConnection(KWKnownConnection connection) {
    if (connection.host.empty() || connection.host == kLocalViewer || connection.user.empty()) return;
    entries.push_back(std::move(connection));
}

std::string KWConnectionDocuments::firstViewerPath(const kw::PLDict& stored) {
    const kw::PLValue* viewers = stored.find("ViewerDisplayList");
    // A document saved without viewers, or whose first viewer has no path, gives an empty string
    // and not an error.
    if (!viewers || viewers->array().empty()) return {};
    const kw::PLDict* viewerPath = viewers->array().front().dict().dict("ViewerPath");
    return viewerPath ? viewerPath->string("RepFullPath") : std::string();
}

// Each character is stored as four hexadecimal digits, the last character first. "04010801" is
// read from its end: 0801 becomes 0108 after the byte swap, and shifted right by two it is 42,
// "B"; 0401 gives "A" in the same way, so the result is "BA".
std::optional<std::string> KWConnectionDocuments::decPass(const std::string& stored) {
    if (stored.empty()) return stored;
    // Refuses incomplete groups and anything above 199 characters. Nothing is answered for these,
    // unlike the empty string, which is a valid empty password.
    if (stored.size() % 4 != 0 || stored.size() > 796) return std::nullopt;
    std::string out;
    for (size_t group = stored.size() / 4; group-- > 0;) {
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) {
            char c = stored[group * 4 + i];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        unsigned swapped = ((value & 0xFF) << 8) | (value >> 8);
        char ch = static_cast<char>((swapped >> 2) & 0xFF);
        // A zero character ends the text, and the groups before it in the string are not looked
        // at.
        if (ch == '\0') break;
        out += ch;
    }
    return out;
}

KWConnectionDocuments::LoadResult KWConnectionDocuments::loadMenus(bool collectAutoOpen) {
    LoadResult result;
    auto dir = documentDirectory();
    // No directory gives an empty menu without a fatal error; loadConnections() reports that case
    // itself.
    if (!dir) return result;
    recurse(*dir, result.menu, result, collectAutoOpen, 0);
    return result;
}

void KWConnectionDocuments::recurse(const std::string& dir, KWConnectionMenu& menu, LoadResult& result,
                                    bool collectAutoOpen, int depth) {
    // Bounds the nesting, and after a fatal error makes the calls for the remaining subdirectories
    // return at once.
    if (depth > 32 || !result.fatalError.empty()) return;
    // Must come before the directory is listed below, so that freshly converted documents are in
    // the list.
    std::string fatal = convertConfigFiles(dir);
    if (!fatal.empty()) {
        result.fatalError = fatal;
        return;
    }
    std::vector<std::string> dirs, files;
    for (std::string name : entriesOf(dir)) {
        std::string path = dir + "/" + name;
        if (size_t pos = name.find("Rexec.kwd"); pos != std::string::npos) {
            // Documents of the shell protocol's older name move to its current one.
            std::string newName = name.substr(0, pos) + "UNIX.kwd";
            std::string newPath = dir + "/" + newName;
            auto v = kw::readPropertyListFile(path);
            if (v && v->isDict() && !kw::pathExists(newPath)) {
                kw::PLDict d = v->dict();
                if (d.contains("FSRepProtocolName")) d.set("FSRepProtocolName", "UNIX");
                // The new file is written before the old one is removed, so a failure never loses
                // the document. The name changes only when both steps succeed; otherwise the
                // document is listed under its old name.
                if (kw::writePropertyListFile(newPath, kw::PLValue(d)) && ::unlink(path.c_str()) == 0) {
                    name = newName;
                    path = newPath;
                }
            }
        }
        kw::trace(4, "Opening %s\n", path.c_str());
        (isDirectory(path) ? dirs : files).push_back(name);
    }
    std::sort(dirs.begin(), dirs.end(), menuOrder);
    std::sort(files.begin(), files.end(), menuOrder);
    // Subdirectories come before this directory's own files. When a file name occurs in both, the
    // path recorded last in docPathMap_ is the one from this directory.
    for (const std::string& sub : dirs) {
        KWConnectionMenu group;
        group.title = sub;
        recurse(dir + "/" + sub, group, result, collectAutoOpen, depth + 1);
        menu.groups.push_back(std::move(group));
    }
    for (const std::string& name : files) {
        if (!kw::hasSuffix(name, std::string(".") + docExtension())) continue;
        std::string path = dir + "/" + name;
        auto v = kw::readPropertyListFile(path);
        if (!v || !v->isDict() || v->dict().empty()) {
            kw::logFailure("KWConnectionDocuments", "loadMenus", "Damaged or Missing Dictionary in file " + path + ", cannot open...");
            continue;
        }
        kw::PLDict d = v->dict();
        // The host carries a port that is not the protocol's own, as in "bank:2222", so that two
        // ports on one machine are two entries.
        KWKnownConnection known{connectionHost(d), d.string("Username"), d.string("FSRepProtocolName"), path};
        // A document named for the protocol's own port stays that connection, whatever port
        // an earlier save may have put into it.
        if (docNameForHost(known.host, known.user, known.protocol) != name) known.host = d.string("RemoteHostName");
        // Opened at start under the name it is listed with.
        d.set("RemoteHostName", known.host);
        // The host now says which port is meant, and a separate value could contradict it. Only
        // this copy changes, not the file.
        d.remove("KWCustomPort");
        if (collectAutoOpen && kw::flagValue(d.string("AutoOpen")) && known.host != kLocalViewer)
            result.autoOpen.push_back(d);
        menu.putConnection(known);
        // Recorded even when putConnection() leaves the entry out of the menu, so the Local File
        // Viewer's document can still be found by name.
        docPathMap_[name] = path;
    }
}
