// FTP against the real servers of the peers (vsftpd, proftpd, pure-ftpd, inetutils ftpd),
// through kelpwire-cli as a user drives it: passive and active, directly, through danted
// (SOCKS 4; BIND for active) and through the FTP firewall proxy. Files go up and down
// byte-identical with their dates; anonymous logins; a refused login says why.
// Needs root and the FTP peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"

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
