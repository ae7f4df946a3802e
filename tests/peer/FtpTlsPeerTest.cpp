// FTP as servers speak it today, against the TLS part of the peers (tests/peers/ftp-tls.sh):
// vsftpd requiring TLS and session reuse, proftpd with mod_tls, pure-ftpd with a self-signed
// certificate, vsftpd with implicit TLS and vsftpd on ::1. Logins, listings and 100 MiB
// transfers over TLS with EPSV and PASV; certificates of the test authority taken through the
// trust store (SSL_CERT_FILE), a self-signed one by its fingerprint, a changed one refused;
// EPSV and EPRT over IPv6; MLSD against LIST; transfers cut short and resumed; plain servers
// of the FTP peers where TLS is required, or offered and refused; TLS through SOCKS, also
// through a proxy on ::1.
// Needs root and the TLS peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"

#include "engine/KWFileHandle.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/Alert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using peers::kPassivePorts;
using peers::TlsEnv;
using peers::TlsServer;

// A directory of the test user's upload area, of this run alone, removed at the end.
class RemoteDir {
public:
    // The part of the name that tells directories apart is the process id, which separates runs
    // going on at once, and a counter shared by every object of this process. In process 4242 the
    // first directory is ftptls-4242-1 and the second ftptls-4242-2.
    explicit RemoteDir(const std::string& user, const std::string& under = {}) {
        static std::atomic<int> counter{0};
        name_ = "ftptls-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        // Taken before the part under it is added to the name, so that the destructor removes the
        // whole tree. With "slow" under it, top_ ends in ftptls-4242-1 and path_ in
        // ftptls-4242-1/slow.
        top_ = peers::homeOf(user) + "/upload/" + name_;
        if (!under.empty()) name_ += "/" + under;
        path_ = peers::homeOf(user) + "/upload/" + name_;
        // Both directories are named because install gives owner and mode only to those it is
        // asked for, not to parents it makes on the way. Without top_ in the list, a tree with a
        // part under it would have a top the test user does not own.
        peers::shell("install -d -m 755 -o " + user + " -g " + user + " '" + top_ + "' '" + path_ + "'");
    }
    ~RemoteDir() { peers::shell("rm -rf '" + top_ + "'"); }
    const std::string& path() const { return path_; }
    // Names through the server the same directory that path() names on the local disk. The tests
    // rely on this pair: they transfer by the URL and then look at the server's files directly.
    std::string url(const TlsServer& s, const std::string& user, const char* scheme = "ftp") const {
        return std::string(scheme) + "://" + user + "@" + s.hostPort() + "/~/upload/" + name_;
    }

private:
    std::string name_, top_, path_;
};

// Empty for a server listed without a fingerprint. Such a run has only the trust store from
// store() to accept the certificate by.
std::vector<std::string> trustFor(const TlsServer& s) {
    if (s.fingerprint.empty()) return {};
    return {"--trust-fingerprint", s.fingerprint};
}

// The left side is taken by value, so an options vector used for several runs is not changed. A
// bare brace list cannot be an operand, which is why callers write out
// std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A missing file gives -1, which is below every threshold: cutAt can poll for a file that is not
// there yet.
long long sizeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Whole seconds only. Two missing files would compare equal at -1, so the tests compare contents
// with sameFile before they compare dates.
long long mtimeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

// cmp ends with 0 only for equal contents, with 1 for a difference and with 2 when a file cannot
// be read, so a missing copy counts as different.
bool sameFile(const std::string& a, const std::string& b) { return peers::shell("cmp -s '" + a + "' '" + b + "'") == 0; }

// A file of pseudo-random bytes, dated in the past so that its date shows where it is kept.
void makeFile(const std::string& path, size_t size, unsigned seed) {
    // The seed is fixed, so a test gets the same bytes on every run. Random contents do not
    // repeat, so a resumed transfer that skips, doubles or shifts a stretch cannot come out equal
    // by chance.
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(1 << 15);
    for (size_t left = size; left > 0;) {
        for (auto& w : block) w = random();
        // A block is 32768 words of 8 bytes, 262144 bytes, and the last write takes only what is
        // left. A size of 1048579 gives four full blocks and then 3 bytes.
        size_t n = std::min(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    // Closed before the date is set: bytes still in the stream's buffer would be written
    // afterwards and move the date to now.
    out.close();
    // Access and modification time, both 2019-12-22 07:33:20 UTC. The tests of parts depend on it:
    // a part just written is newer than this, one touched to 2019-01-01 is older.
    timespec times[2] = {{1577000000, 0}, {1577000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Loopback counts as a local network, which is reached without the proxy by default: the
// kelpwire-cli runs with this home go through it.
bool allowSocksOnLoopback(const std::string& home) {
    // Has to run before the first kelpwire-cli run that is to use the proxy, and with the same
    // home. False means the settings directory could not be made and nothing was written.
    if (peers::shell("mkdir -p '" + home + "/config/kelpwire'") != 0) return false;
    kwtest::writeFile(home + "/config/kelpwire/UserDefaults.plist", "{ KWNoSocksOnLocalNetwork = NO; }");
    return true;
}

// The trust store as the system's would hold the test authority.
std::vector<std::string> store(const TlsEnv& T) { return {"SSL_CERT_FILE=" + T.ca}; }

// 104857600 bytes, the number looked for in the listing below.
constexpr size_t kHundredMebibytes = 100u << 20;

// What the kelpwire-cli runs with this home wrote to their logs.
std::string logOf(const std::string& home) {
    // The logs of all runs with this home come joined, so a test that checks for the absence of a
    // command needs a home of its own. Without any log the result is empty and such a check would
    // pass by itself; the tests therefore also look for a line that must be there.
    std::string log;
    peers::shell("cat '" + home + "'/state/kelpwire/*.kwl 2>/dev/null", &log);
    return log;
}

}  // namespace

TEST(FtpTlsPeer, LoginListingsAndAHundredMebibytesOverTlsWithEpsvAndPasv) {
    // Brings T, the servers and the test user's account, into scope, so it has to stand before
    // everything that uses them.
    REQUIRE_TLS_PEERS();
    kwtest::TempDir work;
    const std::string big = work.file("big.bin");
    // Made once for all rounds, since every upload is compared with this one file and none changes
    // it.
    makeFile(big, kHundredMebibytes, 13);
    for (const TlsServer& server : T.servers) {
        for (const char* data : {"EPSV", "PASV"}) {
            SCOPED_TRACE(server.name + ", " + data);
            // Made anew in each round, so its destructor frees the uploaded 100 MiB before the
            // next round. With the removal of the download at the end, no more than three copies
            // exist at a time: the source, the server's and the one fetched back.
            RemoteDir remote(T.user);
            // One home for each server and data command: the log checks at the end would otherwise
            // find the EPSV of the round before in the PASV round.
            const std::string home = work.file("home-" + server.name + data);
            // "always": no login, listing or data without TLS.
            std::vector<std::string> options =
                std::vector<std::string>{"--log-level", "1", "--tls", "always", "--passive"} + trustFor(server);
            const bool extended = std::string(data) == "EPSV";
            // Without this option the passive runs are expected to use EPSV. The log checks below
            // hold both rounds to it, each command present in its own round and absent from the
            // other.
            if (!extended) options.push_back("--no-epsv");
            auto up = peers::cli(options + std::vector<std::string>{"put", big, remote.url(server, T.user)}, home,
                                 T.password, 300, store(T));
            ASSERT_EQ(up.status, 0) << up.err;
            EXPECT_TRUE(sameFile(big, remote.path() + "/big.bin"));
            EXPECT_EQ(mtimeOf(remote.path() + "/big.bin"), mtimeOf(big));  // MFMT, or MDTM with a date
            auto ls = peers::cli(options + std::vector<std::string>{"ls", remote.url(server, T.user)}, home, T.password, 60,
                                 store(T));
            ASSERT_EQ(ls.status, 0) << ls.err;
            // The comma after the size belongs to the pattern: without it a longer number
            // beginning with 104857600 would match too.
            EXPECT_NE(ls.out.find("{\"name\":\"big.bin\",\"type\":100,\"size\":" + std::to_string(kHundredMebibytes) + ","),
                      std::string::npos)
                << ls.out;
            // A directory apart from the source's, so that the download cannot land on the file it
            // is compared with.
            const std::string back = work.file("back-" + server.name + data);
            ::mkdir(back.c_str(), 0755);
            auto down = peers::cli(options + std::vector<std::string>{"get", remote.url(server, T.user) + "/big.bin", back},
                                   home, T.password, 300, store(T));
            ASSERT_EQ(down.status, 0) << down.err;
            EXPECT_TRUE(sameFile(big, back + "/big.bin"));
            EXPECT_EQ(mtimeOf(back + "/big.bin"), mtimeOf(big));
            // Every data connection was protected and opened the way asked for.
            const std::string log = logOf(home);
            // The bars enclose a whole command as logged, so this matches PROT P exactly. It asks
            // for encrypted data connections; the login alone being encrypted would not be enough.
            EXPECT_NE(log.find("COMMAND:|PROT P|"), std::string::npos);
            // Compares two truth values: found must equal expected, which checks presence in one
            // round and absence in the other with a single line.
            EXPECT_EQ(log.find("COMMAND:|EPSV|") != std::string::npos, extended);
            EXPECT_EQ(log.find("COMMAND:|PASV|") != std::string::npos, !extended);
            ::unlink((back + "/big.bin").c_str());
        }
    }
}

TEST(FtpTlsPeer, CertificatesTakenRefusedAndPinned) {
    REQUIRE_TLS_PEERS();
    kwtest::TempDir work;
    kwtest::writeFile(work.file("empty-store.pem"), "");
    // Both variables are set because OpenSSL looks in a certificate file and in a directory.
    // Redirecting the file alone would leave the system's directory in use, and an authority found
    // there could change the outcome.
    const std::vector<std::string> noStore = {"SSL_CERT_FILE=" + work.file("empty-store.pem"), "SSL_CERT_DIR=" + work.path()};
    const TlsServer& vsftpd = T.named("vsftpd");
    const TlsServer& pure = T.named("pureftpd");
    // The server is held by reference and belongs to T, which outlives the table. Each text in
    // says must appear in the error output; their order does not matter.
    struct Case {
        const char* what;
        const TlsServer& server;
        std::vector<std::string> options;
        std::vector<std::string> environment;
        const char* scheme;
        bool connects;
        std::vector<std::string> says;
    };
    // The first two cases differ only in the trust store. The third shows which rule wins: the
    // store would accept vsftpd's certificate, but a given fingerprint that does not match refuses
    // it all the same. With pure-ftpd it is the other way round: the right fingerprint is enough
    // even with an empty store.
    const Case cases[] = {
        {"the test authority in the trust store", vsftpd, {}, store(T), "ftp", true, {}},
        {"a trust store without it", vsftpd, {}, noStore, "ftp", false,
         {"cannot be verified (unable to get local issuer certificate)", "SHA-256 fingerprint:", "--trust-fingerprint"}},
        {"another certificate trusted than the one the server has", vsftpd, {"--trust-fingerprint", T.otherFingerprint},
         store(T), "ftp", false, {"has changed", T.otherFingerprint}},
        {"self-signed, trusted by its fingerprint", pure, {"--trust-fingerprint", pure.fingerprint}, noStore, "ftp", true, {}},
        {"self-signed, unknown", pure, {}, store(T), "ftp", false, {"self-signed certificate", pure.fingerprint}},
        {"self-signed, changed", pure, {"--trust-fingerprint", T.otherFingerprint}, store(T), "ftp", false,
         {"has changed", pure.fingerprint, T.otherFingerprint}},
        // The authority vouches for the certificate, but for another address.
        {"implicit TLS, a certificate for another address", T.implicit, {}, store(T), "ftps", false, {"IP address mismatch"}},
        {"implicit TLS, trusted by its fingerprint", T.implicit, {"--trust-fingerprint", T.implicit.fingerprint}, store(T),
         "ftps", true, {}},
    };
    // The home is a parameter of its own so that the cases can each have a fresh one, while the
    // two runs at the end share one.
    auto list = [&](const Case& c, const std::string& home) {
        return peers::cli(c.options + std::vector<std::string>{"ls", std::string(c.scheme) + "://" + T.user + "@" +
                                                                         c.server.hostPort() + "/~/testdir/subdir"},
                          home, T.password, 60, c.environment);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A home of its own: a certificate trusted once is kept with the connection there.
        const std::string home = work.file("home-" + std::to_string(&c - cases));
        auto r = list(c, home);
        // A refusal must be an ordinary exit with 1. A program ended by a signal gives -1 here and
        // so fails the check instead of passing for a refusal.
        EXPECT_EQ(r.status, c.connects ? 0 : 1) << r.err;
        if (c.connects) {
            EXPECT_NE(r.out.find("\"name\":\"inner.txt\""), std::string::npos) << r.out << r.err;
        }
        for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        // Refused before the login: the password never left.
        if (!c.connects) {
            // 530 is the FTP reply to a login that failed. Its presence would mean that the server
            // had been asked to log in.
            EXPECT_EQ(r.err.find("530"), std::string::npos) << r.err;
        }
    }
    // Trusted once, the certificate is kept with the connection: the next run needs no
    // fingerprint (and no trust store).
    const std::string home = work.file("home-kept");
    const Case pinned{"pinned", pure, {"--trust-fingerprint", pure.fingerprint}, store(T), "ftp", true, {}};
    ASSERT_EQ(list(pinned, home).status, 0);
    // Neither a fingerprint nor a usable store is given, so only what the run before saved in this
    // home can make it succeed.
    const Case again{"again", pure, {}, noStore, "ftp", true, {}};
    auto r = list(again, home);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(FtpTlsPeer, AnUnknownCertificateIsAskedAboutOnceAndKeptWithTheConnection) {
    REQUIRE_TLS_PEERS();
    const TlsServer& pure = T.named("pureftpd");
    auto presenter = std::make_shared<kw::ScriptedAlertPresenter>();
    // Only the first alert is answered with AlertOther. Any further one gets the fallback, which
    // presses the default button, Cancel, so a second question would be answered with a refusal
    // and would also show in the count below.
    presenter->script({kw::AlertOther});  // "Trust", the first time
    presenter->setFallback(kw::AlertDefault);
    auto before = kw::alertPresenter();
    kw::setAlertPresenter(presenter);
    auto doc = std::make_shared<KWFTPFileSystemRep>();
    // No FTPTrustedCertificate is set here, unlike in openFtp: the certificate has to be unknown
    // for the question to come up.
    kw::PLDict d;
    d.set("RemoteHostName", pure.host);
    d.set("KWCustomPort", std::to_string(pure.port));
    d.set("Username", T.user);
    d.set("remotePassword", T.password);
    // setUserDict returns the error text; an empty one means the settings were taken.
    ASSERT_EQ(doc->setUserDict(d), "");
    std::string errors;
    ASSERT_EQ(doc->loadHomeDirectory(errors), 1) << errors;
    auto first = doc->newHandle(errors);
    ASSERT_TRUE(first) << errors;
    // The second handle is there to meet the same certificate again, after it has been trusted.
    auto second = doc->newHandle(errors);
    ASSERT_TRUE(second) << errors;
    kw::setAlertPresenter(before);
    // Read after the home directory was loaded and both handles were made, so it covers the
    // questions of all three steps.
    auto shown = presenter->shown();
    // Stops the test when the count is wrong, since the next lines read the first entry.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].message.find(pure.fingerprint), std::string::npos) << shown[0].message;
    EXPECT_EQ(shown[0].defaultButton, "Cancel");  // trusting is never what a bare Return does
    EXPECT_EQ(doc->trustedCertificate(), pure.fingerprint);
    auto saved = doc->stateDict();
    ASSERT_TRUE(saved);
    // The same key that openFtp sets: a document made from this saved state starts with the
    // certificate already trusted.
    EXPECT_EQ(saved->string("FTPTrustedCertificate"), pure.fingerprint);
    // The settings above did not ask for TLS to be required; it is expected to be so once a
    // certificate has been trusted.
    EXPECT_TRUE(doc->tlsRequired());
    first->shutdownConnection();
    second->shutdownConnection();
}

TEST(FtpTlsPeer, OverIPv6WithEpsvAndEprt) {
    REQUIRE_TLS_PEERS();
    kwtest::TempDir work;
    const std::string file = work.file("v6.bin");
    // 1048579 bytes, the size the listing below must show. The 3 bytes past the round mebibyte
    // leave a short last piece, so a transfer that drops an incomplete block is noticed.
    makeFile(file, (1u << 20) + 3, 6);
    for (const char* mode : {"--passive", "--active"}) {
        SCOPED_TRACE(mode);
        RemoteDir remote(T.user);
        const std::string home = work.file(std::string("home") + mode);
        // No fingerprint is given and TLS is not asked for: the server's certificate is left to
        // the trust store passed with each run.
        std::vector<std::string> options = {"--log-level", "1", mode};
        auto up = peers::cli(options + std::vector<std::string>{"put", file, remote.url(T.ipv6, T.user)}, home, T.password,
                             60, store(T));
        ASSERT_EQ(up.status, 0) << up.err;
        EXPECT_TRUE(sameFile(file, remote.path() + "/v6.bin"));
        auto ls = peers::cli(options + std::vector<std::string>{"ls", remote.url(T.ipv6, T.user)}, home, T.password, 60, store(T));
        ASSERT_EQ(ls.status, 0) << ls.err;
        EXPECT_NE(ls.out.find("\"name\":\"v6.bin\",\"type\":100,\"size\":1048579,"), std::string::npos) << ls.out;
        const std::string back = work.file(std::string("back") + mode);
        ::mkdir(back.c_str(), 0755);
        auto down = peers::cli(options + std::vector<std::string>{"get", remote.url(T.ipv6, T.user) + "/v6.bin", back}, home,
                               T.password, 60, store(T));
        ASSERT_EQ(down.status, 0) << down.err;
        EXPECT_TRUE(sameFile(file, back + "/v6.bin"));
        // The data connections were named the IPv6 way.
        std::string log;
        peers::shell("cat '" + home + "'/state/kelpwire/*.kwl", &log);
        if (std::string(mode) == "--passive") {
            EXPECT_NE(log.find("COMMAND:|EPSV|"), std::string::npos);
        } else {
            // In EPRT, 2 stands for IPv6, followed by the address. The port comes next but changes
            // from run to run, so the pattern ends before it.
            EXPECT_NE(log.find("COMMAND:|EPRT |2|::1|"), std::string::npos);
        }
        // PASV and PORT carry four numbers for an IPv4 address and have no room for an IPv6 one,
        // so neither may appear in either mode.
        EXPECT_EQ(log.find("COMMAND:|PASV|"), std::string::npos);
        EXPECT_EQ(log.find("COMMAND:|PORT "), std::string::npos);
    }
}

namespace {

// Returns a document whose home directory is loaded, or null with the reason in errors. Every
// caller has to check the pointer before using it.
std::shared_ptr<KWFTPFileSystemRep> openFtp(const TlsEnv& T, const TlsServer& server, const kw::PLDict& extra,
                                            std::string& errors) {
    auto doc = std::make_shared<KWFTPFileSystemRep>();
    kw::PLDict d;
    d.set("RemoteHostName", server.host);
    d.set("KWCustomPort", std::to_string(server.port));
    d.set("Username", T.user);
    d.set("remotePassword", T.password);
    d.set("FTPPassiveConnection", "YES");
    // A starting value other than the 4 that the listing test expects later, so that the change
    // can only come from the connection to the server.
    d.set("KWCharacterEncoding", "5");
    // Given in advance so that no question about the certificate has to be answered.
    if (!server.fingerprint.empty()) d.set("FTPTrustedCertificate", server.fingerprint);
    // Applied last, so a caller's value replaces a default of the same key.
    for (const auto& [k, v] : extra) d.set(k, v);
    errors = doc->setUserDict(d);
    // The connection is tried only when the settings were taken; otherwise errors keeps the text
    // from setUserDict.
    if (errors.empty() && doc->loadHomeDirectory(errors) != 1) return nullptr;
    return errors.empty() ? doc : nullptr;
}

struct Seen {
    int type = 0;
    double size = 0;
    long long mtime = 0;
};

// Gives an empty map both for a directory that is not found and for a listing that fails. A caller
// has to check the number of entries before it compares two results, or two failures would count
// as equal.
std::map<std::string, Seen> listed(KWFTPFileSystemRep& doc, const std::string& path) {
    std::map<std::string, Seen> out;
    KWFileRepPtr dir = doc.directoryForPath(path);
    if (!dir || !peers::list(doc, dir)) return out;
    for (const KWFileRepPtr& child : dir->fileArray()) {
        Seen s;
        s.type = child->fileType();
        // Directories get -1 on both sides because their size is no property the two listing
        // commands report alike. Only the sizes of other entries are compared.
        s.size = child->isDirectory() ? -1 : child->fSize();
        // An entry without a date gives 0, which cannot equal the dates set by the test.
        s.mtime = child->modifyDate() ? std::chrono::system_clock::to_time_t(*child->modifyDate()) : 0;
        out[child->filename()] = s;
    }
    return out;
}

}  // namespace

TEST(FtpTlsPeer, MachineListingsEqualListListingsAndCarryExactTimes) {
    REQUIRE_TLS_PEERS();
    for (const TlsServer& server : T.servers) {
        if (!server.machineListings) continue;
        SCOPED_TRACE(server.name);
        RemoteDir remote(T.user);
        // In the commands below, the name with the two non-ASCII letters is split into two
        // literals: a hex escape takes in every hex digit after it, and the e of "e.txt" is one.
        // The owner is changed with -h so that the link itself is changed and not its target.
        const std::string r = remote.path();
        // Dates with seconds, one of them too old for LIST to show its time at all.
        peers::shell("cd '" + r + "' && printf plain > plain.txt && printf 'with space' > 'with space.txt' && "
                     "printf '\\xc3\\xbc' > gr\xc3\xbc\xc3\x9f" "e.txt && head -c 70000 /dev/urandom > bytes.bin && : > empty && "
                     "mkdir sub && ln -s plain.txt link-to-plain && "
                     "touch -h -d '2020-01-15 10:20:37 UTC' plain.txt bytes.bin && touch -d '2026-06-01 08:09:07 UTC' empty && "
                     "chown -hR " + T.user + ": '" + r + "'");
        std::string errors;
        // The function is called on the spot to build a dictionary with the one key that turns
        // machine listings off. Both documents then read the same directory, so any difference
        // comes from the listing command.
        auto list = openFtp(T, server, [] {
            kw::PLDict d;
            d.set("FTPMachineListings", "NO");
            return d;
        }(), errors);
        ASSERT_TRUE(list) << errors;
        EXPECT_FALSE(list->usesMachineListings());
        auto machine = openFtp(T, server, {}, errors);
        ASSERT_TRUE(machine) << errors;
        ASSERT_TRUE(machine->usesMachineListings());
        // The server offers UTF8: names are read as UTF-8 from then on.
        EXPECT_EQ(machine->characterEncoding(), 4u);
        auto byList = listed(*list, r), byMachine = listed(*machine, r);
        // Four files with contents, the empty one, the directory sub and the link. Checked first,
        // because two empty maps would pass the comparison below without looking at anything.
        ASSERT_EQ(byMachine.size(), 7u);
        ASSERT_EQ(byList.size(), byMachine.size());
        // Type and size are compared between the two listings, the date only with the disk,
        // because LIST has already lost part of it.
        for (const auto& [name, m] : byMachine) {
            SCOPED_TRACE(name);
            auto it = byList.find(name);
            ASSERT_NE(it, byList.end());
            if (name == "link-to-plain") {
                // MLSD names the link itself; a LIST with -L (where the server takes it) its target.
                EXPECT_EQ(m.type, KWTypeUnknownLink);
                EXPECT_TRUE(it->second.type == KWTypeUnknownLink || it->second.type == KWTypeFile) << it->second.type;
                continue;
            }
            EXPECT_EQ(m.type, it->second.type);
            EXPECT_EQ(m.size, it->second.size);
            struct stat st{};
            // This also checks the decoding of names: a name read in the wrong encoding would not
            // be found on the disk under its bytes.
            ASSERT_EQ(::lstat((r + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(m.mtime, static_cast<long long>(st.st_mtime));
        }
        // LIST shows no seconds, or for an old file no time of day at all.
        EXPECT_NE(byList["plain.txt"].mtime, byMachine["plain.txt"].mtime);
    }
}

namespace {

// Cuts a transfer short once the copy at `watched` passed `bytes`: by killing the program,
// or by killing the data connection to the server's passive ports.
std::function<void(pid_t)> cutAt(const std::string& watched, long long bytes, bool killProgram, const TlsServer& server,
                                 bool& done) {
    // The strings and the server are copied into the function, but done stays a reference: the
    // caller's flag must live until the run has ended. The flag also makes the cut happen once, so
    // a transfer that resumes is left alone afterwards.
    return [=, &done](pid_t pid) {
        // With a threshold of 10485760, nothing happens while the file is missing (-1) or smaller.
        // The size is looked up on the local disk, which works for uploads too, since the server's
        // files are on this machine.
        if (done || sizeOf(watched) < bytes) return;
        done = true;
        if (killProgram) {
            ::kill(pid, SIGKILL);
        } else {
            // The range takes in both ends, hence the -1: a base of 40000 with 10 ports gives
            // 40000 to 40009. The control connection goes to another port and survives, which is
            // what lets the program resume within the same run. Killing sockets with ss -K needs
            // root.
            peers::shell("ss -K dst " + server.host + " dport ge " + std::to_string(server.pasvBase) + " dport le " +
                         std::to_string(server.pasvBase + kPassivePorts - 1) + " > /dev/null");
        }
    };
}

}  // namespace

TEST(FtpTlsPeer, TransfersCutShortResumeToByteIdenticalFiles) {
    REQUIRE_TLS_PEERS();
    const TlsServer& server = T.named("proftpd");
    // proftpd sends and takes files of directories named "slow" at about 8 MB/s.
    RemoteDir remote(T.user, "slow");
    kwtest::TempDir work;
    // At about 8 MB/s the 40 MiB take around five seconds and the cut at 10 MiB comes after little
    // more than one, so there is ample time to hit the transfer while it is running.
    constexpr size_t kSize = 40u << 20;
    constexpr long long kCutAt = 10 << 20;
    const std::string source = work.file("source.bin");
    makeFile(source, kSize, 40);
    // The copy keeps the source's date with -p, which the date check after the download needs. The
    // copy is made by root, so it is handed to the test user.
    peers::shell("cp -p '" + source + "' '" + remote.path() + "/down.bin' && chown " + T.user + ": '" + remote.path() +
                 "/down.bin'");
    const std::string url = remote.url(server, T.user);
    for (bool killProgram : {true, false}) {
        SCOPED_TRACE(killProgram ? "the program killed" : "the data connection killed");
        // The log checks look for RESUMING lines, so the round where the connection is cut has its
        // own home.
        const std::string home = work.file(killProgram ? "home-kill" : "home-cut");
        const std::vector<std::string> options = {"--log-level", "1", "--passive"};
        // Down.
        const std::string down = work.file(killProgram ? "down-kill" : "down-cut");
        ::mkdir(down.c_str(), 0755);
        bool cut = false;
        auto first = peers::cli(options + std::vector<std::string>{"get", url + "/down.bin", down}, home, T.password, 120,
                                store(T), cutAt(down + "/down.bin", kCutAt, killProgram, server, cut));
        // Without this, a transfer that ended before the cut would pass every later check without
        // having been resumed.
        ASSERT_TRUE(cut);
        if (killProgram) {
            // The status of a run ended by a signal, not by its own exit.
            EXPECT_EQ(first.status, -1);
            const long long part = sizeOf(down + "/down.bin");
            // The part must be real on both sides: at least the 10 MiB seen when the kill was
            // sent, and less than the whole, so that the second run has something left to fetch.
            EXPECT_GE(part, kCutAt);
            EXPECT_LT(part, static_cast<long long>(kSize));
            auto again = peers::cli(options + std::vector<std::string>{"--continue", "get", url + "/down.bin", down}, home,
                                    T.password, 120, store(T));
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_NE(again.err.find("resumed"), std::string::npos) << again.err;
        } else {
            // Over a new data connection from where the old one stopped, in the same run.
            EXPECT_EQ(first.status, 0) << first.err;
            EXPECT_NE(logOf(home).find("RESUMING down.bin at"), std::string::npos);
        }
        EXPECT_TRUE(sameFile(source, down + "/down.bin"));
        EXPECT_EQ(mtimeOf(down + "/down.bin"), mtimeOf(source));
        // Up.
        const std::string landed = remote.path() + "/source.bin";
        ::unlink(landed.c_str());
        // Set back for the upload. Left true from the download, it would keep cutAt from doing
        // anything.
        cut = false;
        // Watches the file as it grows on the server's side, not the source, which has its full
        // size from the start.
        auto up = peers::cli(options + std::vector<std::string>{"put", source, url}, home, T.password, 120, store(T),
                             cutAt(landed, kCutAt, killProgram, server, cut));
        ASSERT_TRUE(cut);
        if (killProgram) {
            EXPECT_EQ(up.status, -1);
            // Something must be left for the second run to send. The 10 MiB at the lower end are
            // already given by cutAt having fired.
            EXPECT_LT(sizeOf(landed), static_cast<long long>(kSize));
            auto again = peers::cli(options + std::vector<std::string>{"--continue", "put", source, url}, home, T.password, 120,
                                    store(T));
            ASSERT_EQ(again.status, 0) << again.err;
        } else {
            // A lost data connection is not the end of the run: the program is expected to recover
            // by itself and finish with 0.
            EXPECT_EQ(up.status, 0) << up.err;
            EXPECT_NE(logOf(home).find("RESUMING source.bin at"), std::string::npos);
        }
        EXPECT_TRUE(sameFile(source, landed));
        EXPECT_EQ(mtimeOf(landed), mtimeOf(source));
    }
}

TEST(FtpTlsPeer, APartThatIsNotTheBeginningOfTheFileIsReplacedWhole) {
    REQUIRE_TLS_PEERS();
    const TlsServer& server = T.named("proftpd");
    // The server's f.bin is the whole file for the downloads; each upload finds its own part.
    RemoteDir remote(T.user), uploads(T.user);
    kwtest::TempDir work;
    const std::string source = work.file("f.bin");
    makeFile(source, 3u << 20, 7);
    peers::shell("cp -p '" + source + "' '" + remote.path() + "/f.bin' && chown " + T.user + ": '" + remote.path() + "/f.bin'");
    struct Case {
        const char* what;
        bool up;
        std::string makePart;  // shell commands making the part in DIR/f.bin
    };
    // A part of 1048576 bytes is a third of the 3 MiB file. The X goes to offset 1040000, 8576
    // bytes before the part's end, and conv=notrunc keeps dd from cutting the file off there.
    // Those parts are newer than the source and of a plausible length, so only their bytes give
    // them away. The dated ones have the right bytes and only the wrong age; the doubled ones, 6
    // MiB long, begin with the whole file.
    const Case cases[] = {
        {"a byte changed near the end of the part", false,
         "head -c 1048576 SOURCE > DIR/f.bin && printf X | dd of=DIR/f.bin bs=1 seek=1040000 conv=notrunc 2>/dev/null"},
        {"older than the server's file", false, "head -c 1048576 SOURCE > DIR/f.bin && touch -d '2019-01-01' DIR/f.bin"},
        {"longer than the server's file", false, "cat SOURCE SOURCE > DIR/f.bin"},
        {"the server's part with a byte changed near its end", true,
         "head -c 1048576 SOURCE > DIR/f.bin && printf X | dd of=DIR/f.bin bs=1 seek=1040000 conv=notrunc 2>/dev/null"},
        {"the server's part older than the source", true,
         "head -c 1048576 SOURCE > DIR/f.bin && touch -d '2019-01-01' DIR/f.bin"},
        {"the server's file longer than the source", true, "cat SOURCE SOURCE > DIR/f.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each download has a local directory of its own. The uploads share one on the server,
        // where the shell command of each case overwrites the f.bin of the case before.
        const std::string dir = c.up ? uploads.path() : work.file(std::string("part-") + std::to_string(&c - cases));
        ::mkdir(dir.c_str(), 0755);
        std::string make = c.makePart;
        for (auto [from, to] : {std::pair<std::string, std::string>{"SOURCE", "'" + source + "'"}, {"DIR", "'" + dir + "'"}}) {
            // The search begins again at the start after each replacement until the word is gone.
            // The paths put in must therefore contain neither SOURCE nor DIR in capitals, or the
            // loop would not end.
            for (size_t at; (at = make.find(from)) != std::string::npos;) make.replace(at, from.size(), to);
        }
        // The commands run as root, and the server, logged in as the test user, has to be able to
        // replace the part.
        if (c.up) make += " && chown -h " + T.user + ": '" + dir + "/f.bin'";
        ASSERT_EQ(peers::shell(make), 0) << make;
        // Measured before the transfer, which replaces the part; the check of the REST command
        // needs the old length.
        const long long part = sizeOf(dir + "/f.bin");
        const std::string home = work.file("home-" + std::to_string(&c - cases));
        const std::vector<std::string> transfer = c.up ? std::vector<std::string>{"put", source, uploads.url(server, T.user)}
                                                       : std::vector<std::string>{"get", remote.url(server, T.user) + "/f.bin", dir};
        auto r = peers::cli(std::vector<std::string>{"--log-level", "1", "--continue"} + transfer, home, T.password, 60, store(T));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(sameFile(source, dir + "/f.bin"));
        const std::string log = logOf(home);
        // Uploads are logged with a longer text that contains the one for downloads, so each
        // direction is held to its own wording.
        EXPECT_NE(log.find(c.up ? "the server's part is not the beginning of the file: sent whole"
                                : "not the beginning of the file: sent whole"),
                  std::string::npos)
            << log;
        // Not continued from the part's end.
        EXPECT_EQ(log.find("COMMAND:|REST " + std::to_string(part) + "|"), std::string::npos) << log;
        // The server's size and date came by MLST, as its listings by MLSD.
        EXPECT_NE(log.find("COMMAND:|MLST f.bin|"), std::string::npos);
        EXPECT_EQ(log.find("COMMAND:|SIZE f.bin|"), std::string::npos);
    }
}

TEST(FtpTlsPeer, PlainServersAreRefusedWhereTlsIsRequiredAndARefusedOfferIsReported) {
    // Brings F, the plain servers and their account, into scope, as the TLS tests get T.
    REQUIRE_FTP_PEERS();
    kwtest::TempDir work;
    // vsftpd of the plain peers offers no TLS; pure-ftpd's FEAT names AUTH TLS, which it then
    // refuses, as a connection stripped of TLS on the way would look.
    struct Case {
        const char* server;
        std::vector<std::string> options;
        bool connects;
        std::vector<std::string> says, saysNot;
    };
    // The same pure-ftpd appears three times to show that the option decides: by default the login
    // goes ahead with a warning, with "always" it is not sent, and with "never" TLS is not even
    // tried, so neither a warning nor AUTH may show up. The vsftpd default case makes sure that a
    // server offering no TLS causes no warning.
    const Case cases[] = {
        {"vsftpd", {}, true, {}, {"warning"}},
        {"vsftpd", {"--tls", "always"}, false, {"refused TLS", "the login was not sent"}, {"warning"}},
        {"pureftpd", {}, true, {"warning:", "offers TLS (FEAT names AUTH TLS) but refused AUTH TLS", "logging in without TLS"}, {}},
        {"pureftpd", {"--tls", "always"}, false, {"refused TLS", "the login was not sent"}, {"logging in without TLS"}},
        {"pureftpd", {"--tls", "never"}, true, {}, {"warning", "AUTH"}},
    };
    for (const Case& c : cases) {
        // Stays null when no server has the name; the check after the loop stops the test before
        // it is used.
        const peers::FtpServer* server = nullptr;
        for (const peers::FtpServer& s : F.servers)
            if (s.name == c.server) server = &s;
        ASSERT_TRUE(server) << c.server;
        // The options are either empty or a pair, so the second one is the value given to --tls.
        SCOPED_TRACE(std::string(c.server) + (c.options.empty() ? "" : " " + c.options[1]));
        auto r = peers::cli(c.options + std::vector<std::string>{"ls", "ftp://" + F.user + "@" + server->hostPort() + "/"},
                            work.file("home-" + std::to_string(&c - cases)), F.password);
        EXPECT_EQ(r.status, c.connects ? 0 : 1) << r.err;
        for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        for (const std::string& text : c.saysNot) EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    }
}

TEST(FtpTlsPeer, TlsOverSocksCarriesControlAndDataConnections) {
    REQUIRE_TLS_PEERS();
    std::string shellWhy;
    const peers::Env* shellPeers = peers::env(&shellWhy);
    // The proxy belongs to another set of peers, which can be absent while the TLS ones run. The
    // pointer is tested first, as it is null when that set is not there.
    if (!shellPeers || !shellPeers->socks4Port) GTEST_SKIP() << "no SOCKS proxy among the peers: " << shellWhy;
    kwtest::TempDir work;
    // All runs of this test use this one home, so the setting is written once.
    ASSERT_TRUE(allowSocksOnLoopback(work.file("home")));
    const std::string socksLog = shellPeers->dir + "/logs/danted.log";
    const std::string file = work.file("s.bin");
    makeFile(file, (1u << 20) + 3, 9);
    struct Case {
        const TlsServer& server;
        const char* scheme;
        const char* mode;
    };
    // The active case is there because it needs more of the proxy: the server connects back, so
    // the proxy has to accept a connection for the client.
    const Case cases[] = {{T.named("vsftpd"), "ftp", "--passive"}, {T.named("vsftpd"), "ftp", "--active"},
                          {T.implicit, "ftps", "--passive"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + "://" + c.server.name + " " + c.mode);
        RemoteDir remote(T.user);
        // The fingerprint matters for the implicit server: its certificate is made out for another
        // address and is refused with the trust store alone.
        const std::vector<std::string> options = std::vector<std::string>{
            "--tls", "always", "--socks", "127.0.0.1:" + std::to_string(shellPeers->socks4Port), c.mode} + trustFor(c.server);
        // The proxy's log goes on from earlier cases and tests; its length now marks where this
        // case begins.
        const long long logBefore = sizeOf(socksLog);
        const std::string url = remote.url(c.server, T.user, c.scheme);
        auto up = peers::cli(options + std::vector<std::string>{"put", file, url}, work.file("home"), T.password, 60, store(T));
        ASSERT_EQ(up.status, 0) << up.err;
        EXPECT_TRUE(sameFile(file, remote.path() + "/s.bin"));
        const std::string back = work.file(std::string("back-") + c.scheme + c.mode);
        ::mkdir(back.c_str(), 0755);
        auto down = peers::cli(options + std::vector<std::string>{"get", url + "/s.bin", back}, work.file("home"), T.password,
                               60, store(T));
        ASSERT_EQ(down.status, 0) << down.err;
        EXPECT_TRUE(sameFile(file, back + "/s.bin"));
        // The proxy carried the control connection, and BIND the active data connections.
        std::string log;
        // tail counts bytes from 1, so the first new one is at the old length plus 1: after 500
        // bytes, reading starts at 501.
        peers::shell("tail -c +" + std::to_string(logBefore + 1) + " '" + socksLog + "'", &log);
        // In this log the port follows the address after a dot, as in 127.0.0.1.21.
        EXPECT_NE(log.find(c.server.host + "." + std::to_string(c.server.port)), std::string::npos) << log;
        // A reply to BIND must be there in active mode and must not be in passive mode, where the
        // client opens the data connections itself.
        EXPECT_EQ(log.find("tcp/bindreply [: " + c.server.host + ".") != std::string::npos, std::string(c.mode) == "--active")
            << log;
    }
}

namespace {

// A SOCKS proxy on ::1 of this test alone: ssh -D through the shell peers' sshd (SOCKS 4 and
// 4A CONNECT, no BIND), stopped by its process id at the end. Its log tells what it carried.
class IPv6Socks {
public:
    // Returns in every case, also when ssh did not start or never listened; the caller has to ask
    // up() before using the proxy.
    IPv6Socks(const peers::Env& P, const std::string& log) {
        port_ = freePort();
        if (!port_) return;
        // ExitOnForwardFailure ends ssh if it cannot open the port, instead of leaving it running
        // without a proxy. BatchMode keeps it from waiting for a password. The -v output sent to
        // the log by -E holds the lines on forwards that the test reads afterwards.
        std::vector<std::string> args = {peers::sshWrapper(), "-p", std::to_string(P.sshPort), "-o", "BatchMode=yes",
                                         "-o", "ExitOnForwardFailure=yes", "-v", "-E", log, "-N", "-T",
                                         "-D", "[::1]:" + std::to_string(port_), P.users.front().name + "@" + P.host};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until the process
        // has been started. The list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // ssh reads from /dev/null so that it cannot take input meant for the terminal of the
        // tests.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The first argument is used as a path, without a search through PATH. Failure is told by
        // the return value, and the process id is then not defined, which is why it is set back to
        // -1.
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        // Up once it takes connections; given up after ten seconds.
        for (int i = 0; pid_ > 0 && i < kWaitSteps && !listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    ~IPv6Socks() {
        // This check is vital: kill with -1 would signal every process that root may signal.
        // Waiting after the signal leaves no zombie and makes sure that ssh is gone before the
        // destructor returns.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // Asks the port again, since the process id stays set even when ssh has ended by itself.
    bool up() const { return pid_ > 0 && listening(); }
    std::string hostPort() const { return "[::1]:" + std::to_string(port_); }

private:
    // 200 steps of 50 ms make the ten seconds.
    static constexpr int kWaitSteps = 200, kWaitStepMs = 50;
    static sockaddr_in6 loopback(int port) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        return a;
    }
    // Binds to port 0, which has the kernel choose a free one, reads the number back and gives the
    // port up for ssh to open. Returns 0 when the socket cannot be bound, for instance without
    // IPv6.
    static int freePort() {
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a = loopback(0);
        socklen_t length = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin6_port);
        ::close(fd);
        return port;
    }
    // Makes a real connection and closes it at once. On loopback a port nobody listens on refuses
    // immediately, so the waiting loop is not held up here.
    bool listening() const {
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a = loopback(port_);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    int port_ = 0;
    // -1 means that there is no process to stop.
    pid_t pid_ = -1;
};

// Whether ssh's log names a forward to one of the server's passive ports.
bool carriedDataConnection(const std::string& log, const TlsServer& server) {
    const std::string to = "for " + server.host + " port ";
    for (size_t at = log.find(to); at != std::string::npos; at = log.find(to, at + 1)) {
        // atoi stops at the first character that is no digit. With a passive range from 40000 to
        // 40009, "port 21," gives 21 and the search goes on, while "port 40003," ends it with
        // true.
        const int port = std::atoi(log.c_str() + at + to.size());
        if (port >= server.pasvBase && port < server.pasvBase + kPassivePorts) return true;
    }
    return false;
}

}  // namespace

TEST(FtpTlsPeer, AProxyOnAnIPv6AddressCarriesTlsConnections) {
    REQUIRE_TLS_PEERS();
    std::string shellWhy;
    const peers::Env* shellPeers = peers::env(&shellWhy);
    if (!shellPeers || !shellPeers->sshPort) GTEST_SKIP() << "no sshd among the peers: " << shellWhy;
    kwtest::TempDir work;
    ASSERT_TRUE(allowSocksOnLoopback(work.file("home")));
    const std::string proxyLog = work.file("ssh-socks.log");
    // Declared after the temporary directory and so destroyed before it: ssh has ended by the time
    // the directory with its log is removed.
    IPv6Socks proxy(*shellPeers, proxyLog);
    ASSERT_TRUE(proxy.up()) << kwtest::readFile(proxyLog);
    const std::string file = work.file("p.bin");
    makeFile(file, (1u << 20) + 5, 11);
    // The servers are IPv4 ones: on loopback an IPv6 server shares ::1 with the proxy, and a
    // connection to the proxy's own host goes direct.
    struct Case {
        const TlsServer& server;
        const char* option;
    };
    // One case for each of the two ways to name the proxy, with the bracketed IPv6 address in
    // both.
    const Case cases[] = {{T.named("vsftpd"), "--socks"}, {T.named("proftpd"), "--socks4a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.name + " " + c.option);
        RemoteDir remote(T.user);
        // Only passive mode, as this proxy cannot accept connections for the client. No
        // fingerprint is given, so both certificates have to pass by the trust store.
        const std::vector<std::string> options = {"--tls", "always", c.option, proxy.hostPort(), "--passive"};
        const std::string url = remote.url(c.server, T.user);
        auto up = peers::cli(options + std::vector<std::string>{"put", file, url}, work.file("home"), T.password, 60, store(T));
        ASSERT_EQ(up.status, 0) << up.err;
        EXPECT_TRUE(sameFile(file, remote.path() + "/p.bin"));
        const std::string back = work.file("back-" + std::to_string(&c - cases));
        ::mkdir(back.c_str(), 0755);
        auto down =
            peers::cli(options + std::vector<std::string>{"get", url + "/p.bin", back}, work.file("home"), T.password, 60, store(T));
        ASSERT_EQ(down.status, 0) << down.err;
        EXPECT_TRUE(sameFile(file, back + "/p.bin"));
        // The proxy carried the control connection and the passive data connections.
        const std::string log = kwtest::readFile(proxyLog);
        // The log runs over both cases, and the server's port tells them apart. The comma ends the
        // number, so that port 21 is not found at the start of 2190.
        EXPECT_NE(log.find("for " + c.server.host + " port " + std::to_string(c.server.port) + ","), std::string::npos) << log;
        EXPECT_TRUE(carriedDataConnection(log, c.server)) << log;
    }
}
