// Every command template run on every test user's own shell (bash, dash, ksh93, mksh, zsh in
// sh emulation, busybox sh with busybox tools), on names made to trip a shell up, and checked
// against what happened on the host. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "engine/KWFileHandle.h"
#include "shell/LsListing.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name no template may take apart: a quote, blanks, a leading dash, globs, a newline.
const std::string kOdd = "-it's $(id) *[x]\n#~.txt";


struct Session {
    KWRexecFileSystemRep& doc;
    KWFileHandle& handle;
    CommandResult last;
    int run(const std::string& name, std::vector<ShellArg> args = {}) {
        return doc.run(handle, &last, name, args);
    }
    // A template whose answer is the escaped messages of a command: empty means it worked.
    void quiet(const std::string& name, std::vector<ShellArg> args) {
        ASSERT_EQ(run(name, std::move(args)), 1) << name << ": " << last.text;
        EXPECT_EQ(last.text, "") << name;
    }
    std::string text(const std::string& name, std::vector<ShellArg> args = {}) {
        EXPECT_EQ(run(name, std::move(args)), 1) << name << ": " << last.text;
        return last.text;
    }
    // The answer of a stream template, read to the prompt.
    std::string stream(const std::string& name, std::vector<ShellArg> args, const std::string& send = {}) {
        EXPECT_EQ(run(name, std::move(args)), 1) << name;
        if (!send.empty()) {
            EXPECT_EQ(handle.writeData(send), static_cast<long>(send.size()));
        }
        std::string bytes, errors;
        EXPECT_EQ(CommandParser::readTillPrompt(handle, doc.promptSequence(), bytes, errors, 30), 1) << errors;
        return bytes;
    }
};

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

int modeOf(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string decodedBlock(const std::string& answer) {
    kw::ListingAnswer parts = kw::splitListingAnswer(answer);
    if (!parts.hasBlock) return {};
    std::string body(parts.block.substr(parts.block.find('\n') + 1));
    body.resize(kw::uudecodeInPlace(body.data(), body.size()));
    return body;
}

TEST(TemplatePeer, EveryTemplateOnEveryUsersShell) {
    REQUIRE_PEERS();
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name + " (" + u.shell + ")");
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        KWRexecFileSystemRep& doc = *o.doc;
        ASSERT_EQ(doc.remoteShell(), u.shell);
        std::string errors;
        auto handle = doc.getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        Session s{doc, *handle, {}};

        // Other runs may use the same test users at the same time: a directory of this run's own.
        const std::string base = peers::homeOf(u.name) + "/" + P.values.at("KW_PEER_UPLOADDIR") + "/templates-" +
                                 std::to_string(::getpid());
        peers::shell("rm -rf '" + base + "'");
        s.quiet("newfolder", {base});
        ASSERT_TRUE(exists(base));
        const std::string odd = base + "/" + kOdd;

        // ---- new files, tests, links
        s.quiet("newfile", {odd});
        EXPECT_TRUE(exists(odd));
        s.run("newfile", {odd});
        EXPECT_NE(s.last.text, "") << "an existing file is never replaced";
        EXPECT_EQ(s.text("testfile", {odd, odd}).substr(0, 1), "0");
        EXPECT_EQ(s.text("testdirectory", {odd, odd}).substr(0, 1), "1");
        EXPECT_EQ(s.text("testdirectory", {base, base}).substr(0, 1), "0");
        EXPECT_EQ(s.text("test", {base + "/none", base + "/none"}).substr(0, 1), "1");
        s.quiet("linkfile", {ShellArg::words(kw::bourneString(kOdd)), base + "/link"});
        EXPECT_EQ(s.text("checklink", {base, "link"}).substr(0, 2), "@\n");
        EXPECT_EQ(s.text("checklink", {base, kOdd}).substr(0, 2), "-\n");
        EXPECT_EQ(s.text("test", {base + "/link", base + "/link"}).substr(0, 1), "0");

        // ---- listing
        for (bool cd : {false, true}) {
            std::string answer = cd ? s.text(doc.listingTemplate(true), {base, doc.lsPath(), ShellArg::option(doc.lsFlags()),
                                                                       ShellArg::option(""), doc.uuencodePath()})
                                    : s.text(doc.listingTemplate(false), {doc.lsPath(), ShellArg::option(doc.lsFlags()),
                                                                        ShellArg::option(""), base, doc.uuencodePath()});
            std::string listing = decodedBlock(answer);
            EXPECT_EQ(listing.rfind("total", 0), 0u) << listing;
            EXPECT_NE(listing.find("link"), std::string::npos);
        }
        EXPECT_EQ(s.text("cdtodir", {base}).substr(0, 1), "0");
        EXPECT_EQ(s.text("cdtodir", {base + "/none"}).substr(0, 1), "1");

        // ---- permissions, group, names
        s.quiet("setpermissions", {base, ShellArg::option(""), ShellArg::option("600"), ShellArg::words(kw::bourneString(kOdd))});
        EXPECT_EQ(modeOf(odd), 0600);
        s.quiet("setpermissions", {base, ShellArg::option("-R"), ShellArg::option("u=rwx,go=rx"), ShellArg::words("'.'")});
        EXPECT_EQ(modeOf(odd), 0755);
        const group* g = ::getgrnam(u.name.c_str());
        ASSERT_TRUE(g);
        s.quiet("setgroup", {ShellArg::option(g->gr_name), odd});
        s.run("setgroup", {ShellArg::option("no-such-group-kw"), odd});
        EXPECT_NE(s.last.text, "") << "a failure comes back as its message";
        s.quiet("changename", {base, kOdd, kOdd + ".2"});
        EXPECT_TRUE(exists(odd + ".2"));
        s.quiet("copyfile", {base, ShellArg::words(kw::bourneString(kOdd + ".2")), kOdd});
        EXPECT_TRUE(exists(odd));
        s.quiet("newfolder", {base + "/sub"});
        s.quiet("movefile", {base, ShellArg::words(kw::bourneString(kOdd + ".2")), "sub"});
        EXPECT_TRUE(exists(base + "/sub/" + kOdd + ".2"));
        EXPECT_EQ(s.text("deletefile", {base + "/sub", kOdd + ".2", kOdd + ".2", kOdd + ".2"}).substr(0, 1), "0");
        EXPECT_FALSE(exists(base + "/sub/" + kOdd + ".2"));

        // ---- sizes and free space
        EXPECT_GT(std::atoll(s.text("findsize", {base}).c_str()), 0);
        EXPECT_GT(std::atoll(s.text(doc.usesLongDF() ? "longdf" : "df", {base, ShellArg::option(doc.dfCommand())}).c_str()), 0);
        EXPECT_GT(std::atoll(s.text("longdf", {base, ShellArg::option(doc.dfCommand())}).c_str()), 0);

        // ---- upload through uudecode, download through uuencode
        std::string content = "line one\nbytes \x01\xff\x80 and a quote ' \" $HOME\n";
        for (int i = 0; i < 40; ++i) content += "more text to pass several encoded lines\n";
        // uudecode writes into the session's current directory.
        EXPECT_EQ(s.text("cdtodir", {base}).substr(0, 1), "0");
        std::string complaint = s.stream("local_to_remote_start", {doc.uudecodePath()}, kwtest::uuencode(content, "KW__2TMP__KW") + "DDDendDDD\n");
        EXPECT_EQ(complaint, "") << "uudecode said: " << complaint;
        ASSERT_TRUE(exists(base + "/KW__2TMP__KW"));
        EXPECT_EQ(kwtest::readFile(base + "/KW__2TMP__KW"), content);

        std::string down = s.stream("cat_file_to_local_unc", {doc.uuencodePath(), "KW__2TMP__KW", "f-o_++_o-f"});
        EXPECT_NE(down.find("begin 6"), std::string::npos);
        EXPECT_EQ(decodedBlock(down), content);
        if (!doc.compressPath().empty()) {
            const std::string errorFile = doc.tmpDir() + "/KW__peer_" + u.name + "_ERRORS";
            peers::shell("rm -f '" + errorFile + "'");
            std::string packed = decodedBlock(
                s.stream("cat_file_to_local", {doc.compressPath(), errorFile, "KW__2TMP__KW", doc.uuencodePath(), "f-o_++_o-f"}));
            ASSERT_GE(packed.size(), 2u);
            EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b") << "gzip's own format";
            EXPECT_EQ(s.text("get_remote_error_file", {errorFile, errorFile}), "");
            EXPECT_FALSE(exists(errorFile));
        }

        // ---- finishing a transfer: into place, with permissions and a date
        s.quiet("remote_to_remote_end", {"KW__2TMP__KW", "KW__2TMP__KW", "done", "KW__2TMP__KW", ShellArg::option("640"), "done"});
        EXPECT_EQ(modeOf(base + "/done"), 0640);
        EXPECT_EQ(kwtest::readFile(base + "/done"), content);
        s.quiet("custom_string", {ShellArg::words("cp " + kw::bourneString("done") + " " + kw::bourneString("KW__3TMP__KW"))});
        s.quiet("remote_to_remote_moddate", {"KW__3TMP__KW", "KW__3TMP__KW", "dated", "KW__3TMP__KW", ShellArg::option("600"),
                                             "dated", ShellArg::option("-t 202001151020.30"), "dated"});
        struct stat st{};
        ASSERT_EQ(::lstat((base + "/dated").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1579083630);
        if (!doc.compressPath().empty() && !doc.uncompressPath().empty()) {
            const std::string errorFile = doc.tmpDir() + "/KW__peer_" + u.name + "_UNC";
            s.quiet("custom_string", {ShellArg::words(kw::bourneString(doc.compressPath()) + " -c done > KW__4TMP__KW.Z")});
            s.quiet("remote_to_remote_uncompress", {"KW__4TMP__KW.Z", doc.uncompressPath(), "KW__4TMP__KW.Z", errorFile,
                                                    "KW__4TMP__KW", "unpacked", "KW__4TMP__KW", ShellArg::option("644"), "unpacked"});
            EXPECT_EQ(kwtest::readFile(base + "/unpacked"), content);
            EXPECT_FALSE(exists(base + "/KW__4TMP__KW.Z"));
            s.quiet("custom_string", {ShellArg::words(kw::bourneString(doc.compressPath()) + " -c done > KW__5TMP__KW.Z")});
            s.quiet("remote_to_remote_uncompress_moddate",
                    {"KW__5TMP__KW.Z", doc.uncompressPath(), "KW__5TMP__KW.Z", errorFile, "KW__5TMP__KW", "unpacked2",
                     "KW__5TMP__KW", ShellArg::option("644"), "unpacked2", ShellArg::option("-t 202001151020.30"), "unpacked2"});
            ASSERT_EQ(::lstat((base + "/unpacked2").c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1579083630);
            peers::shell("rm -f '" + errorFile + "'");

            // ---- archives
            s.quiet("archive_compress_file", {base, "tar", ShellArg::option("cf"), "sub", doc.compressPath(), "sub", "sub"});
            EXPECT_TRUE(exists(base + "/sub.tar.gz") || exists(base + "/sub.tar.Z"));
            std::string archive = exists(base + "/sub.tar.gz") ? "sub.tar.gz" : "sub.tar.Z";
            s.quiet("newfolder", {base + "/out"});
            s.quiet("custom_string", {ShellArg::words("mv " + kw::bourneString(archive) + " out/")});
            s.quiet("uncompress_unarchive_file", {base + "/out", archive, doc.uncompressPath(), archive, "tar",
                                                  ShellArg::option("xf"), archive});
            EXPECT_TRUE(exists(base + "/out/sub"));
        }

        // ---- backups
        EXPECT_EQ(s.text("backup_file", {"done.kwbbackup", "done", "done.kwbbackup", "done"}).substr(0, 1), "0");
        EXPECT_FALSE(exists(base + "/done"));
        s.quiet("restore_backup", {"done", "done.kwbbackup", "done", "done.kwbbackup"});
        EXPECT_EQ(kwtest::readFile(base + "/done"), content);

        // ---- and a cleanup command of the program's own making
        s.quiet("custom_string", {ShellArg::words("rm -rf " + kw::bourneString(base + "/out") + " " + kw::bourneString(odd))});
        EXPECT_FALSE(exists(odd));
        EXPECT_FALSE(exists(base + "/out"));

        // The session is still in step after all of it.
        EXPECT_EQ(doc.testHandle(*handle), 1);
        doc.handleReleased(handle);
        peers::shell("rm -rf '" + base + "'");
    }
}

}  // namespace
