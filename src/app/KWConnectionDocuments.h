// The connection documents: one property-list file per known connection, named
// "host@user@protocol.kwd", in the documents directory and its subdirectories (groups).
#pragma once

#include "platform/PropertyList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct KWKnownConnection {
    std::string host, user, protocol;
    std::string path;
    // "host user protocol", as the menus show it.
    std::string title() const { return host + " " + user + " " + protocol; }
};

// The known connections as the menus show them: entries and groups, sorted by name.
struct KWConnectionMenu {
    std::string title;
    std::vector<KWConnectionMenu> groups;
    std::vector<KWKnownConnection> entries;
    // Adds a connection that names a host other than the Local File Viewer and a user.
    void putConnection(KWKnownConnection connection);
};

class KWConnectionDocuments {
public:
    // `protocolPort` answers a protocol's own port (0 when unknown): names of connections
    // leave that port out.
    explicit KWConnectionDocuments(std::function<uint16_t(const std::string& protocol)> protocolPort)
        : protocolPort_(std::move(protocolPort)) {}

    // $XDG_CONFIG_HOME/kelpwire, made when missing; nothing when it cannot be made.
    static std::optional<std::string> documentDirectory(std::string* error = nullptr);
    static const char* docExtension() { return "kwd"; }
    // The file name; nothing for names that would leave the directory.
    static std::optional<std::string> docNameForHost(const std::string& host, const std::string& user,
                                                     const std::string& protocol);
    // The name of a connection's host in its document's file name, its saved password and the
    // menus: "bank" on the protocol's own port, "bank:2222" on another. `hostText` is what was
    // typed, which may name a port; `port` is one kept apart (a document's KWCustomPort).
    std::string connectionHost(const std::string& hostText, const std::string& protocol, uint16_t port = 0) const;
    std::string connectionHost(const kw::PLDict& connection) const;
    // Where the document of a connection is (or would be); nothing without a directory. The
    // host may name a port.
    std::optional<std::string> docPathForHost(const std::string& host, const std::string& user,
                                              const std::string& protocol);
    void registerPath(const std::string& path);

    struct LoadResult {
        KWConnectionMenu menu;
        std::vector<kw::PLDict> autoOpen;  // documents marked to open at start
        std::string fatalError;            // older documents that could not be converted
    };
    // Reads the documents directory, converting older documents first.
    LoadResult loadMenus(bool collectAutoOpen);

    // Converts "h__u__P.kwdict" documents to "h@u@P.kwd" in `dir`; answers the reason when
    // it could not (the older files stay then).
    static std::string convertConfigFiles(const std::string& dir);
    // Where the first saved viewer of a stored connection was, or empty.
    static std::string firstViewerPath(const kw::PLDict& stored);
    // The older stored form of a password; nothing for a malformed one.
    static std::optional<std::string> decPass(const std::string& stored);

private:
    void recurse(const std::string& dir, KWConnectionMenu& menu, LoadResult& result, bool collectAutoOpen, int depth);
    std::function<uint16_t(const std::string&)> protocolPort_;
    std::map<std::string, std::string> docPathMap_;  // file name -> where it was found
};
