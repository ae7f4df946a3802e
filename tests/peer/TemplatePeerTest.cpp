// Every command template run on every test user's own shell (bash, dash, ksh93, mksh, zsh in
// sh emulation, busybox sh with busybox tools), on names made to trip a shell up, and checked
// against what happened on the host. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "engine/KWFileHandle.h"
#include "shell/LsListing.h"
#include "shell/ShellDownload.h"
#include "shell/ShellUpload.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name no template may take apart: a quote, blanks, a leading dash, globs, a newline.
const std::string kOdd = "-it's $(id) *[x]\n#~.txt";


// Ties the open document to one borrowed session so that each template runs in the same shell
// process, one after another. Both references must outlive it. `last` keeps the newest answer,
// which lets a check read the message of a command that was meant to fail.
struct Session {
    KWRexecFileSystemRep& doc;
    KWFileHandle& handle;
    CommandResult last;
    // The result and the text are separate things: a result of 1 goes with an answer that came
    // back, and that answer may still be the message of a failed command. Callers therefore look
    // at `last.text` as well.
    int run(const std::string& name, std::vector<ShellArg> args = {}) {
        return doc.run(handle, &last, name, args);
    }
    // A template whose answer is the escaped messages of a command: empty means it worked.
    void quiet(const std::string& name, std::vector<ShellArg> args) {
        // An ASSERT returns from this function only, so a failure here is recorded and the calling
        // test carries on with its next step.
        ASSERT_EQ(run(name, std::move(args)), 1) << name << ": " << last.text;
        EXPECT_EQ(last.text, "") << name;
    }
    std::string text(const std::string& name, std::vector<ShellArg> args = {}) {
        // EXPECT rather than ASSERT, since gtest's fatal checks need a function returning void.
        EXPECT_EQ(run(name, std::move(args)), 1) << name << ": " << last.text;
        return last.text;
    }
};

bool exists(const std::string& path) {
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // does not.
    return ::lstat(path.c_str(), &st) == 0;
}

int modeOf(const std::string& path) {
    struct stat st{};
    // The mask keeps the setuid, setgid and sticky bits along with the permissions. -1 stands for
    // a missing entry and can equal no real mode.
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Gets the listing out of a template's answer: takes the encoded block, drops its first line,
// decodes the rest in place and cuts the string to the decoded length. An answer without a block
// gives an empty string, which then fails the callers' checks.
std::string decodedBlock(const std::string& answer) {
    kw::ListingAnswer parts = kw::splitListingAnswer(answer);
    if (!parts.hasBlock) return {};
    // Without a newline, find gives npos, and npos + 1 wraps to 0, so the whole block is kept
    // instead of substr throwing.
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
        // Had the probe settled on another shell, everything below would pass or fail for the
        // wrong one, so the test stops here.
        ASSERT_EQ(doc.remoteShell(), u.shell);
        std::string errors;
        auto handle = doc.getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        Session s{doc, *handle, {}};

        // Other runs may use the same test users at the same time: a directory of this run's own.
        const std::string base = peers::homeOf(u.name) + "/" + P.values.at("KW_PEER_UPLOADDIR") + "/templates-" +
                                 std::to_string(::getpid());
        // The name differs only by process id, so a directory left by an earlier process with the
        // same id has to go first; an old file in it would make the first newfile below answer
        // with a message.
        peers::shell("rm -rf '" + base + "'");
        s.quiet("newfolder", {base});
        ASSERT_TRUE(exists(base));
        // As a full path the name starts with a slash. Its leading dash only matters where kOdd is
        // passed by itself next to a directory, which is why both forms are used below.
        const std::string odd = base + "/" + kOdd;

        // ---- new files, tests, links
        s.quiet("newfile", {odd});
        EXPECT_TRUE(exists(odd));
        s.run("newfile", {odd});
        EXPECT_NE(s.last.text, "") << "an existing file is never replaced";
        // These templates answer with a status first, 0 for yes and 1 for no, so only the first
        // character is compared.
        EXPECT_EQ(s.text("testfile", {odd, odd}).substr(0, 1), "0");
        EXPECT_EQ(s.text("testdirectory", {odd, odd}).substr(0, 1), "1");
        EXPECT_EQ(s.text("testdirectory", {base, base}).substr(0, 1), "0");
        EXPECT_EQ(s.text("test", {base + "/none", base + "/none"}).substr(0, 1), "1");
        // ShellArg::words puts text on the command line as shell words, so the name has to be
        // quoted here. The target is relative and resolves inside `base`, where the link lies.
        s.quiet("linkfile", {ShellArg::words(kw::bourneString(kOdd)), base + "/link"});
        EXPECT_EQ(s.text("checklink", {base, "link"}).substr(0, 2), "@\n");
        EXPECT_EQ(s.text("checklink", {base, kOdd}).substr(0, 2), "-\n");
        EXPECT_EQ(s.text("test", {base + "/link", base + "/link"}).substr(0, 1), "0");

        // ---- listing
        for (bool cd : {false, true}) {
            // The two listing templates take the directory in different places: first when the
            // shell changes into it, after the ls options when ls is given the path.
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
        // Only '.' is named, so the file's change from 0600 to 0755 shows that -R reached what the
        // directory holds.
        s.quiet("setpermissions", {base, ShellArg::option("-R"), ShellArg::option("u=rwx,go=rx"), ShellArg::words("'.'")});
        EXPECT_EQ(modeOf(odd), 0755);
        // Relies on the host having a group named like the user. The record is getgrnam's static
        // storage, so it is used before any other group lookup.
        const group* g = ::getgrnam(u.name.c_str());
        ASSERT_TRUE(g);
        s.quiet("setgroup", {ShellArg::option(g->gr_name), odd});
        s.run("setgroup", {ShellArg::option("no-such-group-kw"), odd});
        EXPECT_NE(s.last.text, "") << "a failure comes back as its message";
        // The next steps build on each other: the file is renamed to the .2 name, copied back to
        // its old name, and the .2 one is moved into sub and deleted there. The first name stays
        // until the cleanup at the end.
        s.quiet("changename", {base, kOdd, kOdd + ".2", ""});
        EXPECT_TRUE(exists(odd + ".2"));
        s.quiet("copyfile", {base, kOdd + ".2", base, kOdd, "", KWRexecFileSystemRep::randomName()});
        EXPECT_TRUE(exists(odd));
        s.quiet("newfolder", {base + "/sub"});
        s.quiet("movefile", {base, kOdd + ".2", base + "/sub/" + kOdd + ".2", ""});
        EXPECT_TRUE(exists(base + "/sub/" + kOdd + ".2"));
        EXPECT_EQ(s.text("deletefile", {base + "/sub", kOdd + ".2", kOdd + ".2", kOdd + ".2"}).substr(0, 1), "0");
        EXPECT_FALSE(exists(base + "/sub/" + kOdd + ".2"));

        // ---- sizes and free space
        EXPECT_GT(std::atoll(s.text("findsize", {base}).c_str()), 0);
        // atoll gives 0 for text that does not start with a number, so an error message fails this
        // check too.
        EXPECT_GT(std::atoll(s.text(doc.usesLongDF() ? "longdf" : "df", {base, ShellArg::option(doc.dfCommand())}).c_str()), 0);
        // Run for every user, also where the probe chose the plain df, so that both forms of
        // reading df's output get tried.
        EXPECT_GT(std::atoll(s.text("longdf", {base, ShellArg::option(doc.dfCommand())}).c_str()), 0);

        // ---- upload through uudecode reading the session, download through uuencode
        std::string content = "line one\nbytes \x01\xff\x80 and a quote ' \" $HOME\n";
        // Adds 40 times 40 bytes, 1600 in all. A full uuencoded line carries 45 bytes, so the
        // content spans more than 35 lines.
        for (int i = 0; i < 40; ++i) content += "more text to pass several encoded lines\n";
        const std::string tmp = ".kwtmp-template";
        std::string error;
        std::atomic<int> running{1};
        // An upload ends with the file under its name, or with nothing left of it.
        struct Into {
            std::string name;
            int mode;
            // An option for touch such as "-t 202001151020.30"; empty when the test asks for no
            // particular date.
            std::string dateOption;
            bool replaces;
        };
        // Runs one whole upload and answers whether finish put the file in place. Refusals are
        // expected in some calls, so the result is left to the caller, while the temporary file's
        // mode and removal are checked for each.
        auto upload = [&](const std::string& bytes, const std::string& uncompress, const Into& into) {
            kw::ShellUpload up(doc, *handle, running);
            EXPECT_TRUE(up.start({base, tmp, doc.uudecodePath(), uncompress, into.name, into.mode, into.dateOption, into.replaces}, error))
                << error;
            // Looked at between start and write, before any content is sent. The mode asked for,
            // 0640 in the first upload, may only show on the finished file.
            EXPECT_EQ(modeOf(base + "/" + tmp), 0600) << "private from its first byte";
            EXPECT_TRUE(up.write(bytes, error)) << error;
            // Cleared so that whatever text is there afterwards comes from finish, where the
            // callers look for "already exists" or "uncompress".
            error.clear();
            bool placed = up.finish(error);
            EXPECT_FALSE(exists(base + "/" + tmp)) << "the temporary file is gone either way";
            return placed;
        };
        auto download = [&](const std::string& path, const std::string& compress) {
            kw::ShellDownload down(doc, *handle, running);
            std::string bytes;
            EXPECT_TRUE(down.start(doc.uuencodePath(), path, compress, error)) << error;
            int r;
            // read answers 1 while there is more and 0 at the end. The count bounds a download
            // that never ends: after 1000 reads r is still 1 and the check below fails.
            for (int i = 0; i < 1000 && (r = down.read(bytes, error)) == 1; ++i) {
            }
            EXPECT_EQ(r, 0) << error;
            return bytes;
        };
        EXPECT_TRUE(upload(content, "", {"done", 0640, "", false})) << error;
        EXPECT_EQ(modeOf(base + "/done"), 0640);
        EXPECT_EQ(kwtest::readFile(base + "/done"), content);
        EXPECT_EQ(download(base + "/done", ""), content);
        if (!doc.compressPath().empty() && !doc.uncompressPath().empty()) {
            std::string packed = download(base + "/done", doc.compressPath());
            ASSERT_GE(packed.size(), 2u);
            EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b") << "gzip's own format";
            // The compressed bytes just downloaded go back up through the uncompressor, so the
            // pair is tested as a round trip against the original content.
            EXPECT_TRUE(upload(packed, doc.uncompressPath(), {"done.2", 0600, "-t 202001151020.30", false})) << error;
            EXPECT_EQ(kwtest::readFile(base + "/done.2"), content);
            struct stat st{};
            ASSERT_EQ(::lstat((base + "/done.2").c_str(), &st), 0);
            // 2020-01-15 10:20:30 in UTC: midnight is 1579046400, plus 37230 seconds. It holds
            // only when the session's touch reads the date as UTC.
            EXPECT_EQ(st.st_mtime, 1579083630);
            EXPECT_FALSE(upload("not gzip", doc.uncompressPath(), {"done.3", 0600, "", false})) << "the uncompressor's failure fails it";
            EXPECT_NE(error.find("uncompress"), std::string::npos) << error;
            EXPECT_FALSE(exists(base + "/done.3"));
        }

        // ---- into place: mode and date, never over what was not agreed
        EXPECT_FALSE(upload("newer", "", {"done", 0600, "", false})) << "a name that is taken is not replaced unless asked";
        EXPECT_NE(error.find("already exists"), std::string::npos) << error;
        EXPECT_EQ(kwtest::readFile(base + "/done"), content);
        EXPECT_TRUE(upload("newer", "", {"done", 0600, "-t 202001151020.30", true})) << error;
        struct stat st{};
        ASSERT_EQ(::lstat((base + "/done").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1579083630);
        EXPECT_EQ(kwtest::readFile(base + "/done"), "newer");
        EXPECT_FALSE(upload(content, "", {"sub", 0600, "", true})) << "a directory is never replaced by a file";
        // A plain mv onto a directory would drop the temporary file inside it under its own name,
        // so that is where to look.
        EXPECT_FALSE(exists(base + "/sub/" + tmp));
        EXPECT_FALSE(exists(base + "/sub/done"));
        EXPECT_TRUE(upload(content, "", {"left", 0600, "", false})) << error;
        s.quiet("remove_temporary", {base, "left"});
        EXPECT_FALSE(exists(base + "/left"));

        if (!doc.compressPath().empty() && !doc.uncompressPath().empty()) {
            // ---- archives
            s.quiet("archive_compress_file", {base, "tar", ShellArg::option("cf"), "sub", doc.compressPath()});
            EXPECT_TRUE(exists(base + "/sub.tar.gz") || exists(base + "/sub.tar.Z"));
            std::string archive = exists(base + "/sub.tar.gz") ? "sub.tar.gz" : "sub.tar.Z";
            s.quiet("newfolder", {base + "/out"});
            // Moved away first so that unpacking makes out/sub; in `base` the sub that was packed
            // is still there and would prove nothing.
            s.quiet("custom_string", {ShellArg::words("mv " + kw::bourneString(archive) + " out/")});
            s.quiet("uncompress_unarchive_file", {base + "/out", archive, doc.uncompressPath(), "tar", ShellArg::option("xf")});
            EXPECT_TRUE(exists(base + "/out/sub"));
        }

        // ---- backups: a plain file stays for the rename; anything else moves aside and comes back
        EXPECT_EQ(s.text("backup_file", {base, "done", "done.kwbbackup-1", "file"}).substr(0, 1), "2");
        EXPECT_TRUE(exists(base + "/done"));
        // done is a plain file in both calls; only the last argument differs. With "file" the
        // answer is 2 and it stays, with "directory" it is 0 and the file moves to the backup
        // name.
        EXPECT_EQ(s.text("backup_file", {base, "done", "done.kwbbackup-1", "directory"}).substr(0, 1), "0");
        EXPECT_FALSE(exists(base + "/done"));
        // A directory now holds the old name, as a replacement would. Reading "newer" from done
        // afterwards shows that the restore cleared it away and brought the file back.
        s.quiet("newfolder", {base + "/done"});
        s.quiet("restore_backup", {base, "done", "done.kwbbackup-1", "yes"});
        EXPECT_EQ(kwtest::readFile(base + "/done"), "newer");
        s.quiet("newfolder", {base + "/taken"});
        // The backup name belongs to a directory, and a plain mv would have put done inside it.
        // The answer 1 has to come with done left where it was.
        EXPECT_EQ(s.text("backup_file", {base, "done", "taken", "directory"}).substr(0, 1), "1") << "a backup name in use";
        EXPECT_TRUE(exists(base + "/done"));
        EXPECT_EQ(s.text("backup_file", {base, "done", "done.kwbbackup-2", "directory"}).substr(0, 1), "0");
        s.quiet("remove_backup", {base, "done.kwbbackup-2"});
        EXPECT_FALSE(exists(base + "/done.kwbbackup-2"));
        EXPECT_TRUE(exists(base + "/taken")) << "only the backup goes";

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
