#include "cli/CliTransfers.h"

#include "cli/CliCommands.h"
#include "cli/TerminalText.h"
#include "model/KWFileSystemRep.h"
#include "model/KWOpCode.h"
#include "platform/Process.h"
#include "util/PathAdditions.h"

#include <unistd.h>

namespace kwcli {

namespace {

int complain(const std::string& message) {
    printLine(message);
    return CliFailed;
}

// A local path as the URL of the local disk; URLs stay as they are.
std::string asUrl(const std::string& text) {
    if (text.find("://") != std::string::npos) return text;
    std::string path = text;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) path = kw::stringByAppendingPathComponent(cwd, path, '/');
    }
    std::string url = "file://";
    for (char c : path) {
        // Only what the URL reader would take for an escape is escaped.
        if (c == '%') url += "%25";
        else url += c;
    }
    return url;
}

}  // namespace

int transferBetweenConnections(CliSession& session, const KWFileRepPtr& source, size_t count, const std::string& targetText,
                               int code) {
    std::string error;
    auto url = parseUrl(targetText, &error);
    if (!url) return complain(error);
    auto targetDoc = session.open(*url, &error);
    if (!targetDoc) return complain(error);
    const char sep = targetDoc->separatorChar();
    auto hostPath = session.hostPath(*targetDoc, *url, &error);
    if (!hostPath) return complain(error);
    const std::string& path = *hostPath;
    KWFileRepPtr existing = session.entryFor(*targetDoc, path, nullptr);
    KWFileRepPtr into;
    std::string newName;
    if (existing && existing->isDirectory()) {
        into = session.loadDirectory(*targetDoc, path, &error);
        if (!into) return complain(error);
    } else {
        if (count > 1) return complain(targetText + ": not a directory, so it cannot take several sources");
        auto parentPath = kw::stringByDeletingLastPathComponent(path, sep);
        into = parentPath ? session.loadDirectory(*targetDoc, *parentPath, &error) : nullptr;
        if (!into) return complain(parentPath ? error : targetText + ": no name to give");
        newName = kw::lastPathComponent(path, sep);
        if (!kw::isPlainName(newName, sep)) return complain(targetText + ": no name to give");
    }
    into->remoteFileDropped(source, code, newName);
    return session.waitForOperations() ? CliSuccess : CliFailed;
}

int getFile(CliSession& session, const std::vector<std::string>& args) {
    std::string error;
    auto url = parseUrl(args.at(0), &error);
    if (!url) return complain(error);
    // On the local disk a get is a copy.
    if (url->isLocal()) return runCommand(session, "cp", {args[0], asUrl(args[1])});
    auto doc = session.open(*url, &error);
    if (!doc) return complain(error);
    auto path = session.hostPath(*doc, *url, &error);
    if (!path) return complain(error);
    KWFileRepPtr source = session.entryFor(*doc, *path, &error);
    if (!source) return complain(error);
    return transferBetweenConnections(session, source, 1, asUrl(args[1]), KWOpCopy);
}

int putFile(CliSession& session, const std::vector<std::string>& args) {
    std::string error;
    auto local = parseUrl(asUrl(args.at(0)), &error);
    if (!local) return complain(error);
    if (!local->isLocal()) return complain(args[0] + ": put takes a local path first");
    auto target = parseUrl(args.at(1), &error);
    if (!target) return complain(error);
    if (target->isLocal()) return runCommand(session, "cp", {asUrl(args[0]), args[1]});
    auto doc = session.open(*local, &error);
    if (!doc) return complain(error);
    auto path = session.hostPath(*doc, *local, &error);
    if (!path) return complain(error);
    KWFileRepPtr source = session.entryFor(*doc, *path, &error);
    if (!source) return complain(error);
    return transferBetweenConnections(session, source, 1, args[1], KWOpCopy);
}

}  // namespace kwcli
