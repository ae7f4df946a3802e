/*
 * Carries out one command on the connections a session holds open. runCommand picks a handler by
 * the command's word, and most handlers resolve each URL through locate, which parses it, opens or
 * reuses the connection, turns the path into the host's bytes and looks up the entry. Handlers
 * that change something start operations on the entries, and finish then waits for them and turns
 * the outcome into the exit status. Listings are printed as they are read, while du prints only
 * after the wait.
 */
#include "cli/CliCommands.h"

#include "cli/CliEdit.h"
#include "cli/CliJson.h"
#include "cli/CliTransfers.h"
#include "cli/TerminalText.h"
#include "ftp/FtpSavedListing.h"
#include "model/KWOpCode.h"
#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "shell/ShellProtocols.h"
#include "util/PathAdditions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kwcli {

namespace {

// An entry together with its connection; holding doc keeps the document alive while rep is in use.
// path is the host's spelling, as hostPath gives it, not the text typed. rep can be null only when
// locate ran with mustExist false.
struct Located {
    std::shared_ptr<KWFileSystemRep> doc;
    KWFileRepPtr rep;
    std::string path;
};

// Hands back CliFailed, so a handler can report and leave in one return statement.
int complain(const std::string& message) {
    printLine(message);
    return CliFailed;
}

// Finds the entry a URL names, opening its connection.
std::optional<Located> locate(CliSession& session, const std::string& text, bool mustExist = true) {
    std::string error;
    auto url = parseUrl(text, &error);
    if (!url) {
        complain(error);
        return std::nullopt;
    }
    // Equal scheme, user, host and port give the same document again, so several URLs on one host
    // share a connection.
    auto doc = session.open(*url, &error);
    if (!doc) {
        complain(error);
        return std::nullopt;
    }
    auto path = session.hostPath(*doc, *url, &error);
    if (!path) {
        complain(error);
        return std::nullopt;
    }
    Located l{doc, nullptr, *path};
    // The entry is looked up in its parent's listing. A null rep is a failure only under
    // mustExist; otherwise the caller still gets doc and path.
    l.rep = session.entryFor(*doc, l.path, &error);
    if (!l.rep && mustExist) {
        complain(error);
        return std::nullopt;
    }
    return l;
}

// Goes one step beyond locate: the entry from the parent's listing is swapped for the directory
// rep that loadDirectory has read, so the caller gets loaded contents.
std::optional<Located> locateDirectory(CliSession& session, const std::string& text) {
    auto l = locate(session, text);
    if (!l) return std::nullopt;
    if (!l->rep->isDirectory()) {
        complain(text + " is not a directory");
        return std::nullopt;
    }
    std::string error;
    l->rep = session.loadDirectory(*l->doc, l->path, &error);
    if (!l->rep) {
        complain(error);
        return std::nullopt;
    }
    return l;
}

// Operations run in the background, so a handler must end here, or the process could exit with
// work still under way.
int finish(CliSession& session) { return session.waitForOperations() ? 0 : 1; }

int list(CliSession& session, const std::vector<std::string>& args) {
    // A bad argument sets the status and the loop goes on: with one missing path among three, the
    // other two are still listed and the exit status is 1.
    int status = 0;
    for (const std::string& text : args) {
        auto l = locate(session, text);
        if (!l) {
            status = 1;
            continue;
        }
        // An entry that is no directory gives one line for itself; a directory gives a line for
        // each child and none for itself.
        if (!l->rep->isDirectory()) {
            std::printf("%s\n", jsonEntry(*l->rep).c_str());
            continue;
        }
        std::string error;
        KWFileRepPtr dir = session.loadDirectory(*l->doc, l->path, &error);
        if (!dir) {
            status = complain(error);
            continue;
        }
        auto children = dir->fileArray();
        // Names are compared byte by byte, so the order does not depend on the locale, and "B"
        // comes before "a".
        std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a->filename() < b->filename(); });
        constexpr size_t kOutputBlock = 1 << 16;
        std::string lines;
        // Lines collect here until they reach 65536 bytes. The check follows each append, so the
        // buffer can pass that mark by part of a line; reserving double leaves room for it.
        lines.reserve(2 * kOutputBlock);
        for (const auto& child : children) {
            appendJsonEntry(lines, *child);
            lines += '\n';
            if (lines.size() >= kOutputBlock) {
                std::fwrite(lines.data(), 1, lines.size(), stdout);
                lines.clear();
            }
        }
        // Writes what stayed below the block size, which is nothing at all for an empty directory.
        std::fwrite(lines.data(), 1, lines.size(), stdout);
    }
    std::fflush(stdout);
    return status;
}

// The sources of a copy, move or link as one rep: a selection when several share a directory.
KWFileRepPtr sourceReps(CliSession& session, const std::vector<std::string>& texts, std::shared_ptr<KWFileSystemRep>& doc) {
    std::vector<KWFileRepPtr> reps;
    for (const std::string& text : texts) {
        auto l = locate(session, text);
        if (!l) return nullptr;
        // doc starts out null, so the first source sets it and later ones are held against it.
        // Comparing pointers is enough because the session answers one document per connection.
        if (doc && doc != l->doc) {
            complain("the sources must be on one connection");
            return nullptr;
        }
        // Each source is compared with the first: /a/x and /a/y pass, /a/x and /b/y do not.
        if (!reps.empty() && reps.front()->parent() != l->rep->parent()) {
            complain("the sources must be in one directory");
            return nullptr;
        }
        doc = l->doc;
        reps.push_back(l->rep);
    }
    if (reps.size() == 1) return reps.front();
    return doc->newMultipleRep(reps);
}

// A copy, move or link into an existing directory, or of one source to a new name as cp
// does: TARGET's directory must exist, and what stands at TARGET is replaced once asked.
int transfer(CliSession& session, const std::vector<std::string>& args, int code) {
    const std::string& targetText = args.back();
    // All arguments but the last are sources, so args must hold at least two.
    std::vector<std::string> sources(args.begin(), args.end() - 1);
    std::shared_ptr<KWFileSystemRep> sourceDoc;
    KWFileRepPtr source = sourceReps(session, sources, sourceDoc);
    if (!source) return CliFailed;
    std::string error;
    auto url = parseUrl(targetText, &error);
    if (!url) return complain(error);
    auto targetDoc = session.open(*url, &error);
    if (!targetDoc) return complain(error);
    // Within one connection a fileOp on the target's directory does the work; two connections need
    // the separate path, and a link cannot span them.
    if (targetDoc != sourceDoc) {
        if (code == KWOpLink) return complain(targetText + ": a link cannot point to another connection");
        return transferBetweenConnections(session, source, sources.size(), targetText, code);
    }
    const char sep = targetDoc->separatorChar();
    auto hostPath = session.hostPath(*targetDoc, *url, &error);
    if (!hostPath) return complain(error);
    const std::string& path = *hostPath;
    // Null is a normal answer here, meaning that the target is a new name, so no error text is
    // asked for. A parent that cannot be read also gives null and is reported when it is loaded
    // below.
    KWFileRepPtr existing = session.entryFor(*targetDoc, path, nullptr);
    // A link is taken for what it points to, as cp takes it.
    if (existing && existing->isUnknownLink()) session.loadDirectory(*targetDoc, path, nullptr);
    // No name is passed to fileOp in this case, since the target is the place to put the sources,
    // not what to call them.
    if (existing && existing->isDirectory()) {
        KWFileRepPtr dir = session.loadDirectory(*targetDoc, path, &error);
        if (!dir) return complain(error);
        dir->fileOp(code, source);
        return finish(session);
    }
    // From here on the target's last component is a name to give, and one name fits only one
    // source.
    if (sources.size() > 1) return complain(targetText + ": not a directory, so it cannot take several sources");
    // For /d/new the parent is /d and the name is "new". A path with nothing above it has no
    // parent, and the message then speaks of the missing name instead of a failed load.
    auto parentPath = kw::stringByDeletingLastPathComponent(path, sep);
    KWFileRepPtr parent = parentPath ? session.loadDirectory(*targetDoc, *parentPath, &error) : nullptr;
    if (!parent) return complain(parentPath ? error : targetText + ": no name to give");
    // A move inside one directory is a rename: moving /a/x to /a/y calls changeNameTo("y"), while
    // copying the same pair calls fileOp with that name.
    std::string name = kw::lastPathComponent(path, sep);
    // A connection that cannot give a copy, move or link a name of its own refuses it.
    if (code == KWOpMove && parent.get() == source->parent())
        source->changeNameTo(name);
    else
        parent->fileOp(code, source, nullptr, name);
    return finish(session);
}

int remove(CliSession& session, const std::vector<std::string>& args) {
    int status = 0;
    for (const std::string& text : args) {
        auto l = locate(session, text);
        if (!l) {
            status = 1;
            continue;
        }
        // entryFor answers the root like any other entry, so it has to be turned away before the
        // delete starts.
        if (l->rep->isRoot()) {
            status = complain("the root of a connection is not removed");
            continue;
        }
        l->rep->fileOp(KWOpDelete, l->rep);
    }
    // Deletes already started are waited for even when other arguments failed. If they succeed,
    // finish gives 0 and the loop's own status decides, so one missing path still ends in failure.
    int done = finish(session);
    return done ? done : status;
}

// Serves mkdir and touch, which differ only in code. The entry need not exist yet, so locate is no
// use: the parent is loaded and asked to make the last component.
int create(CliSession& session, const std::vector<std::string>& args, int code) {
    for (const std::string& text : args) {
        std::string error;
        auto url = parseUrl(text, &error);
        if (!url) return complain(error);
        auto doc = session.open(*url, &error);
        if (!doc) return complain(error);
        auto hostPath = session.hostPath(*doc, *url, &error);
        if (!hostPath) return complain(error);
        const std::string& path = *hostPath;
        auto parentPath = kw::stringByDeletingLastPathComponent(path, doc->separatorChar());
        if (!parentPath) return complain(text + ": there is nothing to make");
        // Missing parents are not made on the way: /a/b can be created only if /a loads.
        KWFileRepPtr parent = session.loadDirectory(*doc, *parentPath, &error);
        if (!parent) return complain(error);
        parent->fileOp(code, parent, nullptr, kw::lastPathComponent(path, doc->separatorChar()));
    }
    return finish(session);
}

int changeMode(CliSession& session, const std::vector<std::string>& args) {
    // Read in base 8, so "755" becomes 493. The URLs start at args[1].
    long mode = std::strtol(args[0].c_str(), nullptr, 8);  // checked octal by the command line
    for (size_t i = 1; i < args.size(); ++i) {
        auto l = locate(session, args[i]);
        if (!l) return 1;
        l->rep->setPerms(static_cast<int>(mode), session.options().recursive, 0, 1, 1);
    }
    return finish(session);
}

int changeGroup(CliSession& session, const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        auto l = locate(session, args[i]);
        if (!l) return 1;
        // The group's name as the host spells it.
        auto group = l->doc->convertStringToExternalEncoding(args[0]);
        if (!group) return complain("\"" + args[0] + "\" cannot be written in the character encoding of " + args[i]);
        l->rep->setGroup(*group);
    }
    return finish(session);
}

int diskUsage(CliSession& session, const std::vector<std::string>& args) {
    // Keeps each rep beside the text typed for it, because getSizeInfo only starts the count and
    // the totals are read after the wait.
    std::vector<std::pair<KWFileRepPtr, std::string>> sized;
    for (const std::string& text : args) {
        auto l = locateDirectory(session, text);
        // Unlike ls, one bad argument ends the command before a single size is printed.
        if (!l) return 1;
        l->rep->getSizeInfo();
        sized.emplace_back(l->rep, text);
    }
    int status = finish(session);
    // Runs whatever the status is, in the order of the arguments. %.0f writes the size as whole
    // bytes with no exponent.
    for (const auto& [rep, text] : sized) std::printf("%.0f\t%s\n", rep->fSize(), text.c_str());
    std::fflush(stdout);
    return status;
}

// parse-listing (--ls | --ftp-style N) [FILE]: a saved listing (standard input without FILE).
int parseListing(const std::vector<std::string>& args, unsigned encoding) {
    const bool ls = args[0] == "--ls";
    // --ls stands alone while --ftp-style is followed by its number, so the file is args[1] in the
    // first form and args[2] in the second.
    const size_t fileArg = ls ? 1 : 2;
    std::string text;
    // Only fopen can give null here, so the message below reads args[fileArg] only when a file was
    // named.
    FILE* in = args.size() > fileArg ? std::fopen(args[fileArg].c_str(), "rb") : stdin;
    if (!in) return complain("cannot read " + args[fileArg]);
    // The input is gathered whole, since the parsers take one string. Appending by length keeps
    // zero bytes that a C string would end at.
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    if (in != stdin) std::fclose(in);
    std::string error;
    auto print = [](const KWFileRep& rep) { std::printf("%s\n", jsonEntry(rep).c_str()); };
    // args[1] must already be known to be a number, because std::stoi throws on other text.
    const int status = ls ? kw::forEachLsEntry(text, encoding, print, &error)
                          : kw::forEachFtpEntry(text, std::stoi(args[1]), encoding, print, &error);
    std::fflush(stdout);
    return status == 0 ? CliSuccess : complain(error);
}

}  // namespace

int runCommand(CliSession& session, const std::string& command, const std::vector<std::string>& args) {
    // The activity is the command line put back together, such as "rm a b", and stands until
    // something sets another.
    std::string activity = command;
    for (const std::string& a : args) activity += " " + a;
    session.setActivity(activity);
    if (command == "ls") return list(session, args);
    if (command == "cp") return transfer(session, args, KWOpCopy);
    if (command == "mv") return transfer(session, args, KWOpMove);
    if (command == "ln") return transfer(session, args, KWOpLink);
    if (command == "rm") return remove(session, args);
    if (command == "mkdir") return create(session, args, KWOpNewFolder);
    if (command == "touch") return create(session, args, KWOpNewFile);
    if (command == "chmod") return changeMode(session, args);
    if (command == "chgrp") return changeGroup(session, args);
    if (command == "du") return diskUsage(session, args);
    // The one command that is not handed the session: it reads a listing from this machine and
    // opens no connection. Without an encoding option it takes UTF-8.
    if (command == "parse-listing") return parseListing(args, session.options().encoding.value_or(KWEncodingUTF8));
    if (command == "get") return getFile(session, args);
    if (command == "put") return putFile(session, args);
    if (command == "edit") return editFile(session, args[0]);
    return complain(command + " is not supported yet");
}

}  // namespace kwcli
