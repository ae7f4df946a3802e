// FTP against the real servers of the peers (vsftpd, proftpd, pure-ftpd, inetutils ftpd),
// through kelpwire-cli as a user drives it: passive and active, directly, through danted
// (SOCKS 4; BIND for active) and through the FTP firewall proxy. Files go up and down
// byte-identical with their dates; anonymous logins; a refused login says why.
// Needs root and the FTP peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "ftp/FtpDirectory.h"
#include "ftp/FtpTransfer.h"
#include "ftp/KWFTPFileHandle.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/FileManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Route {
    std::string name;
    std::vector<std::string> options;
};

std::vector<Route> routes(const peers::FtpEnv& F) {
    std::vector<Route> r = {{"direct", {}}};
    if (F.socks4Port) r.push_back({"socks", {"--socks", "127.0.0.1:" + std::to_string(F.socks4Port)}});
    if (!F.proxy.empty()) r.push_back({"firewall proxy", {"--ftp-proxy", F.proxy}});
    return r;
}

// A directory of the test user's upload area, of this run alone, removed at the end.
class RemoteDir {
public:
    explicit RemoteDir(const std::string& user) {
        static std::atomic<int> counter{0};
        name_ = "ftpcore-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        path_ = peers::homeOf(user) + "/upload/" + name_;
        peers::shell("install -d -m 755 -o " + user + " -g " + user + " '" + path_ + "'");
    }
    ~RemoteDir() { peers::shell("rm -rf '" + path_ + "'"); }
    const std::string& path() const { return path_; }
    std::string url(const peers::FtpServer& s, const std::string& user) const {
        return "ftp://" + user + "@" + s.hostPort() + "/~/upload/" + name_;
    }
    std::string unixUrl(const peers::Env& shell, const std::string& user) const {
        return "unix://" + user + "@" + shell.host + ":" + std::to_string(shell.rexecPort) + "/~/upload/" + name_;
    }

private:
    std::string name_, path_;
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

long long mtimeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

// Loopback counts as a local network, which is reached without the proxy by default.
void allowSocksOnLoopback(const kwtest::TempDir& work) {
    ::mkdir(work.file("home").c_str(), 0700);
    ::mkdir(work.file("home/config").c_str(), 0700);
    ::mkdir(work.file("home/config/kelpwire").c_str(), 0700);
    kwtest::writeFile(work.file("home/config/kelpwire/UserDefaults.plist"), "{ KWNoSocksOnLocalNetwork = NO; }");
}

std::vector<std::string> with(std::vector<std::string> options, std::initializer_list<std::string> rest) {
    options.insert(options.end(), rest);
    return options;
}

// Files of the sizes that meet the block edges, each with a date of its own.
struct LocalTree {
    std::vector<std::pair<std::string, size_t>> files = {{"empty", 0},        {"one", 1},          {"block-1", 32767},
                                                         {"block", 32768},    {"block+1", 32769},  {"mebibyte+3", (1u << 20) + 3},
                                                         {"with space", 10},  {"say \"hi\" $(id)", 7}};
    std::string dir;
    explicit LocalTree(const std::string& root) : dir(root + "/src") {
        ::mkdir(dir.c_str(), 0755);
        std::mt19937 random(20200115);
        long long date = 1577000000;
        for (auto& [name, size] : files) {
            std::string bytes(size, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            kwtest::writeFile(dir + "/" + name, bytes);
            date += 86461;
            timespec times[2] = {{date, 0}, {date, 0}};
            ::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0);
        }
    }
};

}  // namespace

TEST(FtpPeer, FilesGoUpAndDownByteIdenticalWithTheirDates) {
    REQUIRE_FTP_PEERS();
    kwtest::TempDir work;
    allowSocksOnLoopback(work);
    LocalTree tree(work.path());
    for (const peers::FtpServer& server : F.servers) {
        for (const Route& route : routes(F)) {
            for (const char* mode : {"--passive", "--active"}) {
                SCOPED_TRACE(server.name + ", " + route.name + ", " + mode);
                RemoteDir remote(F.user);
                const size_t logBefore = contentsOf(F.socksLog).size();
                auto up = peers::cli(with(route.options, {mode, "put", tree.dir, remote.url(server, F.user)}), work.file("home"),
                                     F.password, 120);
                ASSERT_EQ(up.status, 0) << up.err;
                if (route.name == "socks") {
                    // The proxy carried the control and the data connections (BIND for active).
                    std::string log = contentsOf(F.socksLog).substr(logBefore);
                    EXPECT_NE(log.find(server.host + "." + std::to_string(server.port)), std::string::npos);
                    EXPECT_EQ(log.find("tcp/bind") != std::string::npos, std::string(mode) == "--active") << log;
                }
                const std::string landed = remote.path() + "/src";
                for (const auto& [name, size] : tree.files) {
                    SCOPED_TRACE("up: " + name);
                    EXPECT_EQ(contentsOf(landed + "/" + name), contentsOf(tree.dir + "/" + name));
                    // ftp-proxy passes no MFMT: through it only MDTM with a date (vsftpd) or
                    // SITE UTIME (pure-ftpd) sets one.
                    bool dated = server.setsDates && (route.name != "firewall proxy" || server.name == "vsftpd" ||
                                                      server.name == "pureftpd");
                    if (dated) {
                        EXPECT_EQ(mtimeOf(landed + "/" + name), mtimeOf(tree.dir + "/" + name));
                    }
                }
                const std::string back = work.file("back-" + server.name + route.name + mode);
                ::mkdir(back.c_str(), 0755);
                auto down = peers::cli(with(route.options, {mode, "get", remote.url(server, F.user) + "/src", back}),
                                       work.file("home"), F.password, 120);
                ASSERT_EQ(down.status, 0) << down.err;
                for (const auto& [name, size] : tree.files) {
                    SCOPED_TRACE("down: " + name);
                    EXPECT_EQ(contentsOf(back + "/src/" + name), contentsOf(tree.dir + "/" + name));
                    EXPECT_EQ(mtimeOf(back + "/src/" + name), mtimeOf(landed + "/" + name));
                }
            }
        }
    }
}

TEST(FtpPeer, AGibibyteGoesUpAndDown) {
    REQUIRE_FTP_PEERS();
    const peers::FtpServer& server = F.servers.front();
    kwtest::TempDir work;
    const std::string big = work.file("gibibyte.bin");
    {
        std::ofstream out(big, std::ios::binary);
        std::mt19937_64 random(11);
        std::vector<uint64_t> block(1 << 17);
        for (int i = 0; i < 1024; ++i) {
            for (auto& w : block) w = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    RemoteDir remote(F.user);
    auto up = peers::cli({"--passive", "put", big, remote.url(server, F.user)}, work.file("home"), F.password, 600);
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(peers::shell("cmp -s '" + big + "' '" + remote.path() + "/gibibyte.bin'"), 0);
    const std::string back = work.file("back");
    ::mkdir(back.c_str(), 0755);
    auto down = peers::cli({"--passive", "get", remote.url(server, F.user) + "/gibibyte.bin", back}, work.file("home"),
                           F.password, 600);
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(peers::shell("cmp -s '" + big + "' '" + back + "/gibibyte.bin'"), 0);
}

TEST(FtpPeer, AnonymousLoginsSeeThePublicTree) {
    REQUIRE_FTP_PEERS();
    kwtest::TempDir work;
    for (const peers::FtpServer& server : F.servers) {
        SCOPED_TRACE(server.name);
        auto r = peers::cli({"ls", "ftp://anonymous@" + server.hostPort() + "/pub"}, work.file("home"), "kw@example.invalid");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"name\":\"anon.txt\""), std::string::npos) << r.out;
        const std::string back = work.file("anon-" + server.name);
        ::mkdir(back.c_str(), 0755);
        auto get = peers::cli({"get", "ftp://anonymous@" + server.hostPort() + "/pub/anon.txt", back}, work.file("home"),
                              "kw@example.invalid");
        EXPECT_EQ(get.status, 0) << get.err;
        EXPECT_EQ(contentsOf(back + "/anon.txt"), contentsOf(server.anonymousRoot + "/pub/anon.txt"));
    }
}

TEST(FtpPeer, AListingShowsTheFilesOfTheDirectory) {
    REQUIRE_FTP_PEERS();
    kwtest::TempDir work;
    allowSocksOnLoopback(work);
    LocalTree tree(work.path());
    for (const peers::FtpServer& server : F.servers) {
        for (const Route& route : routes(F)) {
            SCOPED_TRACE(server.name + ", " + route.name);
            RemoteDir remote(F.user);
            peers::shell("cp -a '" + tree.dir + "/.' '" + remote.path() + "/' && chown -R " + F.user + ": '" + remote.path() + "'");
            auto r = peers::cli(with(route.options, {"ls", remote.url(server, F.user)}), work.file("home"), F.password);
            ASSERT_EQ(r.status, 0) << r.err;
            for (const auto& [name, size] : tree.files) {
                std::string json = name;
                size_t at = 0;
                while ((at = json.find('"', at)) != std::string::npos) {
                    json.replace(at, 1, "\\\"");
                    at += 2;
                }
                EXPECT_NE(r.out.find("{\"name\":\"" + json + "\",\"type\":100,\"size\":" + std::to_string(size) + ","), std::string::npos)
                    << name << "\n" << r.out;
            }
        }
    }
}

TEST(FtpPeer, ARefusedLoginSaysWhyAndFails) {
    REQUIRE_FTP_PEERS();
    kwtest::TempDir work;
    for (const peers::FtpServer& server : F.servers) {
        SCOPED_TRACE(server.name);
        auto r = peers::cli({"ls", "ftp://" + F.user + "@" + server.hostPort() + "/~"}, work.file("home"), "not-the-password");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("530"), std::string::npos) << r.err;
    }
}

// Each server's listing of the test tree, entry by entry against the host's own file system,
// names as bytes. What the servers themselves change is named: a name holding a line break
// breaks its listing line (every LIST does that), pure-ftpd lists no special files and no
// names with control characters, and the servers that take "-L" (proftpd, inetutils ftpd)
// show a link as what it points to (a dangling one: inetutils as a link, proftpd not at all).
TEST(FtpPeer, ListingsMatchEachServersFiles) {
    REQUIRE_FTP_PEERS();
    REQUIRE_PEERS();
    kwtest::TempDir work;
    allowSocksOnLoopback(work);
    const std::string dir = peers::homeOf(F.user) + "/" + P.testdir;
    const std::vector<peers::Truth> truth = peers::truthOf(dir, false);
    ASSERT_FALSE(truth.empty());
    for (const peers::FtpServer& server : F.servers) {
        const bool followsLinks = server.name == "proftpd" || server.name == "inetutils";
        const bool plainFilesOnly = server.name == "pureftpd";
        for (const Route& route : routes(F)) {
            for (const char* mode : {"--passive", "--active"}) {
                SCOPED_TRACE(server.name + ", " + route.name + ", " + mode);
                // LIST as each server writes it: MLSD, where offered, is tested on its own.
                auto r = peers::cli(with(route.options, {mode, "--no-mlsd", "ls", "ftp://" + F.user + "@" + server.hostPort() + "/~/" + P.testdir}),
                                    work.file("home"), F.password);
                ASSERT_EQ(r.status, 0) << r.err;
                std::map<std::string, peers::Object> listed;
                for (peers::Object& o : peers::parseLines(r.out)) listed[o["name"]] = o;
                size_t expected = 0;
                for (const peers::Truth& t : truth) {
                    SCOPED_TRACE(t.name);
                    if (t.name.find('\n') != std::string::npos) {
                        EXPECT_FALSE(listed.count(t.name));
                        continue;
                    }
                    bool special = t.type == KWTypeDevice || t.type == KWTypeUnknownSpecial;
                    if (plainFilesOnly && special) continue;
                    const peers::Truth* shown = &t;
                    peers::Truth target;
                    struct stat st{};
                    if (followsLinks && !t.link.empty() && ::stat((dir + "/" + t.name).c_str(), &st) != 0) {
                        // A dangling link: ls -L keeps it as a link, proftpd leaves it out.
                        if (server.name == "proftpd") continue;
                    } else if (followsLinks && !t.link.empty()) {
                        target = t;
                        target.type = S_ISDIR(st.st_mode) ? KWTypeDirectory : KWTypeFile;
                        target.size = static_cast<double>(st.st_size);
                        shown = &target;
                    }
                    ++expected;
                    auto it = listed.find(t.name);
                    ASSERT_NE(it, listed.end()) << r.out;
                    peers::Object& o = it->second;
                    EXPECT_EQ(o["type"], std::to_string(shown->type));
                    if (shown->type >= 100) {
                        EXPECT_EQ(o["size"], std::to_string(static_cast<long long>(shown->size)));
                    }
                    if (shown->type == KWTypeUnknownLink) {
                        EXPECT_EQ(o["link"], t.link);
                    }
                }
                // The fragment of the broken line is the only entry more.
                size_t extra = listed.count("new") && !plainFilesOnly ? 1 : 0;
                EXPECT_EQ(listed.size(), expected + extra) << r.out;
            }
        }
    }
}

// A download that fails on our side (a full disk) is aborted. The servers that answer ABOR
// with its two replies keep the connection; pure-ftpd sends one, and the connection is given
// up rather than left a reply out of step.
TEST(FtpPeer, AnAbortedDownloadKeepsTheConnectionInStep) {
    REQUIRE_FTP_PEERS();
    kwtest::TempDir work;
    RemoteDir remote(F.user);
    peers::shell("head -c 20000000 /dev/urandom > '" + remote.path() + "/big' && chown " + F.user + " '" + remote.path() + "/big'");
    for (const peers::FtpServer& server : F.servers) {
        for (bool passive : {true, false}) {
            SCOPED_TRACE(server.name + (passive ? ", passive" : ", active"));
            auto doc = std::make_shared<KWFTPFileSystemRep>();
            kw::PLDict d;
            d.set("RemoteHostName", server.hostPort());
            d.set("Username", F.user);
            d.set("remotePassword", F.password);
            d.set("FTPUseTLS", "Never");  // these servers run without TLS; pure-ftpd offers what it refuses
            ASSERT_EQ(doc->setUserDict(d), "");
            std::string errors;
            auto handle = doc->getFileHandle(errors);
            ASSERT_TRUE(handle) << errors;
            auto& ftp = static_cast<KWFTPFileHandle&>(*handle);
            auto route = doc->dataRouteFor(ftp, nullptr);
            kw::ftp::TransferContext t{ftp.control(), *route, passive, nullptr};
            ASSERT_TRUE(kw::ftp::changeDirectory(ftp.control(), remote.path(), false, '/', nullptr).completed());
            ftp.control().command("TYPE I", nullptr);
            kw::ftp::FileTransfer file;
            file.name = "big";
            int fd = -1;
            std::string error;
            auto full = [](std::string&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); };
            EXPECT_EQ(kw::ftp::retrieveFile(t, file, full, fd, error), kw::ftp::TransferFailed);
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(ftp.control().unusable(), server.name == "pureftpd") << error;
            // Given up or not, no reply is taken for another's.
            EXPECT_EQ(ftp.control().command("NOOP", nullptr).code, 200);
            route.reset();
            doc->handleReleased(handle);
            doc->closeConnection();
        }
    }
}

// An FTP server and a UNIX host share no transfer: a copy between them passes through a
// private directory of the local disks, a tree as a whole and one file under a new name,
// both ways, and that directory is gone afterwards.
TEST(FtpPeer, CopiesBetweenAnFtpServerAndAUnixHostArriveWhole) {
    REQUIRE_FTP_PEERS();
    REQUIRE_PEERS();
    kwtest::TempDir work;
    LocalTree tree(work.path());
    const peers::FtpServer& server = F.servers.front();
    RemoteDir from(F.user), to(F.user);
    peers::shell("cp -a '" + tree.dir + "' '" + from.path() + "/' && chown -R " + F.user + ": '" + from.path() + "'");
    struct Case {
        const char* what;
        std::string source, target, landed;  // `landed`: the directory (or file) that arrived
    } cases[] = {
        {"ftp to unix", from.url(server, F.user) + "/src", to.unixUrl(P, F.user), to.path() + "/src"},
        {"unix to ftp", to.unixUrl(P, F.user) + "/src", to.url(server, F.user) + "/back", to.path() + "/back"},
        {"a new name", from.unixUrl(P, F.user) + "/src/one", to.url(server, F.user) + "/renamed", to.path() + "/renamed"},
    };
    peers::shell("install -d -o " + F.user + " '" + to.path() + "/back'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = peers::cli({"cp", c.source, c.target}, work.file("home"), F.password, 120);
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(c.what) == "a new name") {
            EXPECT_EQ(contentsOf(c.landed), contentsOf(tree.dir + "/one"));
            continue;
        }
        const std::string files = std::string(c.what) == "unix to ftp" ? c.landed + "/src" : c.landed;
        for (const auto& [name, size] : tree.files) {
            SCOPED_TRACE(name);
            EXPECT_EQ(contentsOf(files + "/" + name), contentsOf(tree.dir + "/" + name));
        }
    }
    std::string left;
    peers::shell("ls -A '" + work.file("home/run/kelpwire") + "' 2>/dev/null | grep relay-", &left);
    EXPECT_EQ(left, "") << "the local passage of a copy is left behind";
}

// A transfer between an FTP server and the local disks under a new name lands under it; a
// move either way takes the source away once it arrived.
TEST(FtpPeer, NewNamesAndMovesBetweenTheServerAndTheLocalDisks) {
    REQUIRE_FTP_PEERS();
    kwtest::TempDir work;
    const peers::FtpServer& server = F.servers.front();
    RemoteDir remote(F.user);
    peers::shell("printf server > '" + remote.path() + "/s.txt' && chown " + F.user + " '" + remote.path() + "/s.txt'");
    kwtest::writeFile(work.file("l.txt"), "local");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string landed, contents, kept, gone;  // paths on this machine; empty: not checked
    } cases[] = {
        {"get under a new name", {"get", remote.url(server, F.user) + "/s.txt", work.file("got.txt")}, 0,
         work.file("got.txt"), "server", remote.path() + "/s.txt", ""},
        {"move up under a new name", {"mv", "file://" + work.file("l.txt"), remote.url(server, F.user) + "/up.txt"}, 0,
         remote.path() + "/up.txt", "local", "", work.file("l.txt")},
        {"move down", {"mv", remote.url(server, F.user) + "/s.txt", "file://" + work.path()}, 0,
         work.file("s.txt"), "server", "", remote.path() + "/s.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = peers::cli(c.args, work.file("home"), F.password, 60);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(contentsOf(c.landed), c.contents);
        if (!c.kept.empty()) {
            EXPECT_TRUE(kw::pathExists(c.kept));
        }
        if (!c.gone.empty()) {
            EXPECT_FALSE(kw::pathExists(c.gone));
        }
    }
}
