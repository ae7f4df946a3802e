// kelpwire-cli's operations on the real FTP servers of the harness (vsftpd, proftpd,
// pure-ftpd, inetutils ftpd, each on a loopback address of its own), checked on the disk the
// servers serve: names that trip shells and encodings up, trees copied server to server
// between every pair, the pair that refuses and the relay through the client, a move whose
// delete step fails, a replacement whose copy fails.
#include "PeerSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using peers::FtpServer;

// inetutils ftpd refuses a PORT that names another host, whatever it is told.
bool sendsToOthers(const FtpServer& s) { return s.name != "inetutils"; }

// Names that a shell or a command line could take for something else, a name in UTF-8 and
// one whose bytes are no UTF-8 (written %XX in the URL, as the server has them).
const std::vector<std::string> kHostileNames = {
    "sp ace", "it's", "say \"hi\"", "$(id)", "-rf", "a;b|c&d", "back\\slash", "#hash",
    "gr\xc3\xbc\xc3\x9f" "e", "caf\xe9",
};

// The new name of a rename: the name and " 2"; a name of Latin-1 bytes (as older hosts wrote
// them) takes its UTF-8 spelling, as a user would put it right.
std::string renamedTo(const std::string& name) {
    if (name == "caf\xe9") return "caf\xc3\xa9 2";
    return name + " 2";
}

// A byte of a URL path as it may stand; every other byte is escaped.
std::string escaped(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class FtpOperationsPeer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        const peers::FtpEnv* p = peers::ftpEnv(&why);
        if (!p || ::geteuid() != 0) return;
        user_ = p->user;
        password_ = p->password;
        home_ = peers::homeOf(user_);
        std::random_device rd;
        name_ = "ftpops-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000);
        dir_ = home_ + "/upload/" + name_;
        ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0) << dir_;
        own(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) peers::shell("chmod -R u+rwx '" + dir_ + "' && rm -rf '" + dir_ + "'");
    }

    void own(const std::string& path) { peers::shell("chown -R " + user_ + " '" + path + "'"); }

    // The URL of a path below the test's own directory on a server.
    std::string url(const FtpServer& s, const std::string& path) const {
        return "ftp://" + user_ + "@" + s.hostPort() + "/~/upload/" + name_ + "/" + escaped(path);
    }
    std::string onDisk(const std::string& path) const { return dir_ + "/" + path; }

    peers::CliRun cli(std::vector<std::string> args, double limit = 120) {
        return peers::cli(args, config_.path(), password_, limit);
    }

    static bool exists(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    static int modeOf(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static bool sameTree(const std::string& a, const std::string& b, std::string* diff = nullptr) {
        return peers::shell("diff -r '" + a + "' '" + b + "'", diff) == 0;
    }
    static std::vector<std::string> entries(const std::string& dir) {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    // A tree with hostile names, an empty file and a file of random bytes, under `path`.
    void makeTree(const std::string& path) {
        std::mt19937 random(12);
        std::string bytes(300000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        ASSERT_EQ(::mkdir(onDisk(path).c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(onDisk(path + "/sub dir").c_str(), 0755), 0);
        kwtest::writeFile(onDisk(path + "/random.bin"), bytes);
        kwtest::writeFile(onDisk(path + "/empty"), "");
        for (const std::string& n : {std::string("sp ace"), std::string("gr\xc3\xbc\xc3\x9f" "e"), std::string("caf\xe9")})
            kwtest::writeFile(onDisk(path + "/" + n), n + "\n");
        kwtest::writeFile(onDisk(path + "/sub dir/inner.txt"), "inner\n");
        own(onDisk(path));
    }

    kwtest::TempDir config_;
    std::string user_, password_, home_, name_, dir_;
};

}  // namespace

// What a server refuses by its own rule, with its own reply: pure-ftpd takes no backslash in
// a name, proftpd's SITE reads double quotes as quoting and drops them.
bool refuses(const FtpServer& s, const std::string& op, const std::string& name) {
    if (s.name == "pureftpd") return name.find('\\') != std::string::npos;
    if (s.name == "proftpd") return op == "chmod" && name.find('"') != std::string::npos;
    return false;
}

TEST_F(FtpOperationsPeer, EveryOperationOnHostileNames) {
    REQUIRE_FTP_PEERS();
    for (const FtpServer& s : F.servers) {
        SCOPED_TRACE(s.name);
        for (const char* sub : {"", "/dirs", "/files", "/copies"}) ASSERT_EQ(::mkdir(onDisk(s.name + sub).c_str(), 0755), 0);
        kwtest::writeFile(onDisk(s.name + "/files/sized.bin"), std::string(1234, 's'));
        own(onDisk(s.name));
        std::vector<std::string> made, removals = {"rm"};
        for (const std::string& n : kHostileNames) {
            SCOPED_TRACE(n);
            const std::string dir = s.name + "/dirs/" + n, file = s.name + "/files/" + n;
            struct Step {
                std::vector<std::string> args;
                const char* op;
                std::function<bool()> done;
            } steps[] = {
                {{"mkdir", url(s, dir)}, "mkdir", [&] { return exists(onDisk(dir)); }},
                {{"touch", url(s, file)}, "touch", [&] { return exists(onDisk(file)); }},
                {{"chmod", "600", url(s, file)}, "chmod", [&] { return modeOf(onDisk(file)) == 0600; }},
            };
            for (Step& step : steps) {
                const bool refused = refuses(s, step.op, n) || (std::string(step.op) == "chmod" && refuses(s, "touch", n));
                peers::CliRun r = cli(step.args);
                // A refusal is a failure with the server's word, and nothing else changed.
                EXPECT_EQ(r.status, refused ? 1 : 0) << step.op << ": " << r.err;
                EXPECT_EQ(step.done(), !refused) << step.op;
            }
            if (refuses(s, "touch", n)) continue;
            made.push_back(n);
            removals.push_back(url(s, dir));
        }
        peers::CliRun r = cli({"du", url(s, s.name + "/files")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\t')), "1234") << r.out;
        // Renamed in place, then copied on the server itself (inetutils ftpd sends to no other
        // address, not even its own, so its copies go through the client).
        std::vector<std::string> copy = {"cp"};
        if (!sendsToOthers(s)) copy.push_back("--no-fxp");
        std::vector<std::string> renamed;
        for (const std::string& n : made) {
            const std::string file = s.name + "/files/" + n, to = s.name + "/files/" + renamedTo(n);
            r = cli({"mv", url(s, file), url(s, to)});
            EXPECT_EQ(r.status, 0) << n << ": " << r.err;
            EXPECT_TRUE(exists(onDisk(to))) << n;
            EXPECT_FALSE(exists(onDisk(file))) << n;
            copy.push_back(url(s, to));
            removals.push_back(url(s, to));
            renamed.push_back(renamedTo(n));
        }
        copy.push_back(url(s, s.name + "/copies"));
        r = cli(copy);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& n : renamed) EXPECT_TRUE(exists(onDisk(s.name + "/copies/" + n))) << n;
        r = cli(removals);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(entries(onDisk(s.name + "/dirs")), std::vector<std::string>{});
        EXPECT_EQ(entries(onDisk(s.name + "/files")), std::vector<std::string>{"sized.bin"});
    }
}

TEST_F(FtpOperationsPeer, TreesGoServerToServerBetweenEveryPair) {
    REQUIRE_FTP_PEERS();
    makeTree("tree");
    for (const FtpServer& from : F.servers) {
        for (const FtpServer& to : F.servers) {
            if (&from == &to) continue;
            SCOPED_TRACE(from.name + " to " + to.name);
            const std::string into = from.name + "-to-" + to.name;
            ASSERT_EQ(::mkdir(onDisk(into).c_str(), 0755), 0);
            own(onDisk(into));
            peers::CliRun r = cli({"cp", url(from, "tree"), url(to, into)});
            if (sendsToOthers(from)) {
                EXPECT_EQ(r.status, 0) << r.err;
                std::string diff;
                EXPECT_TRUE(sameTree(onDisk("tree"), onDisk(into + "/tree"), &diff)) << diff;
                continue;
            }
            // Refused cleanly: a failure that says why, and nothing of the copy left behind.
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("Server to Server Transfer Failed"), std::string::npos) << r.err;
            EXPECT_EQ(entries(onDisk(into)), std::vector<std::string>{});
            r = cli({"--no-fxp", "cp", url(from, "tree"), url(to, into)});
            EXPECT_EQ(r.status, 0) << r.err;
            std::string diff;
            EXPECT_TRUE(sameTree(onDisk("tree"), onDisk(into + "/tree"), &diff)) << diff;
        }
    }
}

TEST_F(FtpOperationsPeer, AMoveWhoseDeleteFailsKeepsTheSource) {
    REQUIRE_FTP_PEERS();
    const FtpServer& from = F.servers.front();
    const FtpServer& to = F.servers.at(1);
    makeTree("original");
    makeTree("moving");
    ASSERT_EQ(::mkdir(onDisk("into").c_str(), 0755), 0);
    own(onDisk("into"));
    // Nothing in this directory can be deleted.
    ASSERT_EQ(::chmod(onDisk("moving/sub dir").c_str(), 0555), 0);
    peers::CliRun r = cli({"mv", url(from, "moving"), url(to, "into")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not be removed: it is kept"), std::string::npos) << r.err;
    std::string diff;
    EXPECT_TRUE(sameTree(onDisk("original"), onDisk("into/moving"), &diff)) << diff;
    EXPECT_TRUE(exists(onDisk("moving/sub dir/inner.txt")));
}

TEST_F(FtpOperationsPeer, AReplacementWhoseCopyFailsKeepsTheOldFile) {
    REQUIRE_FTP_PEERS();
    const FtpServer* refusing = nullptr;
    const FtpServer* sending = nullptr;
    for (const FtpServer& s : F.servers) (sendsToOthers(s) ? sending : refusing) = &s;
    if (!refusing || !sending) GTEST_SKIP() << "needs a server that sends to others and one that does not";
    const FtpServer& target = F.servers.front();
    ASSERT_EQ(::mkdir(onDisk("src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(onDisk("dst").c_str(), 0755), 0);
    kwtest::writeFile(onDisk("src/data.txt"), "new contents\n");
    kwtest::writeFile(onDisk("dst/data.txt"), "OLD\n");
    own(onDisk("src"));
    own(onDisk("dst"));
    struct Case {
        const FtpServer* from;
        int status;
        std::string left;
    } cases[] = {{refusing, 1, "OLD\n"}, {sending, 0, "new contents\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->name);
        peers::CliRun r = cli({"--replace", "cp", url(*c.from, "src/data.txt"), url(target, "dst")});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(kwtest::readFile(onDisk("dst/data.txt")), c.left);
        // No copy under a stand-in name stays behind either way.
        EXPECT_EQ(entries(onDisk("dst")), std::vector<std::string>{"data.txt"});
    }
}
