// Logging in over rexec and ssh, directly and through the SOCKS proxies, against the real
// servers: what opens, what is refused, and how quickly a failure is reported.
// These tests need root (the peers do); they skip otherwise, or with KW_SKIP_PEERS=1.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "platform/Log.h"
#include "remote/KWRemoteFileSystemRep.h"
#include "shell/KWSSHFileSystemRep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

std::string logOf(const peers::Env& P, const char* name) { return kwtest::readFile(P.dir + "/logs/" + name); }

TEST(LoginPeer, EveryUserOpensOverBothTransports) {
    REQUIRE_PEERS();
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper());
    for (bool ssh : {false, true}) {
        for (const peers::User& u : P.users) {
            SCOPED_TRACE((ssh ? "ssh " : "rexec ") + u.name);
            auto o = peers::open(peers::connection(P, u.name, ssh), ssh);
            ASSERT_EQ(o.result, 1) << o.errors;
            EXPECT_EQ(o.doc->homePath(), peers::homeOf(u.name));
            // The search prefers the user's own shell.
            EXPECT_EQ(o.doc->remoteShell(), u.shell);
            EXPECT_FALSE(o.doc->lsPath().empty());
            EXPECT_FALSE(o.doc->uuencodePath().empty());
            EXPECT_EQ(o.doc->lsEscapesNames(), !u.busybox) << o.doc->lsFlags();
            if (u.busybox) {
                EXPECT_EQ(o.doc->lsPath().rfind("/usr/local/lib/kelpwire-peers/busybox/", 0), 0u) << o.doc->lsPath();
            }
            EXPECT_GT(o.doc->ownerNameLength(), 0);
            EXPECT_GT(o.doc->dirBlockSize(), 0u);
            EXPECT_EQ(o.doc->modifyDateIndex(), 1);
            EXPECT_FALSE(o.doc->dfCommand().empty());
            EXPECT_TRUE(o.doc->homeDirectoryRep());
            // The probing session went back to the pool.
            EXPECT_EQ(o.doc->pooledHandleCount(), 1u);
        }
    }
}

TEST(LoginPeer, ARefusedLoginIsReportedOnceAndQuickly) {
    REQUIRE_PEERS();
    struct Case {
        const char* what;
        std::string password;
        const char* says;
    } cases[] = {
        // netkit's server closes after about 2 s without sending a byte
        {"wrong password", "wrongpass1", "refused (wrong user name or password?)"},
        // ...and answers a password longer than it takes with a message
        {"long password", "a-password-of-twenty", "password too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kw::PLDict dict = peers::connection(P, P.users[0].name, false);
        dict.set("remotePassword", c.password);
        auto o = peers::open(dict, false);
        EXPECT_EQ(o.result, 6) << o.errors;
        EXPECT_NE(o.errors.find(c.says), std::string::npos) << o.errors;
        EXPECT_NE(o.errors.find("UNIX Protocol Error"), std::string::npos) << o.errors;
        EXPECT_EQ(o.doc->lastSessionFailure(), KWRexecFileSystemRep::SessionFailure::Login);
        // One attempt: a second login with another shell would double the server's delay.
        EXPECT_LT(o.seconds, 3.5);
    }
}

TEST(LoginPeer, SshPasswordsAndRefusals) {
    REQUIRE_PEERS();
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper(true));
    kw::PLDict dict = peers::connection(P, P.users[0].name, true);
    dict.set("remotePassword", P.password);
    auto ok = peers::open(dict, true);
    EXPECT_EQ(ok.result, 1) << ok.errors;

    dict.set("remotePassword", "wrongpass1");
    auto wrong = peers::open(dict, true);
    EXPECT_EQ(wrong.result, 6) << wrong.errors;
    EXPECT_NE(wrong.errors.find("Permission denied"), std::string::npos) << wrong.errors;
    EXPECT_LT(wrong.seconds, 10);

    // No password and no key: BatchMode refuses at once instead of asking anyone.
    dict.set("remotePassword", "");
    auto none = peers::open(dict, true);
    EXPECT_EQ(none.result, 6) << none.errors;
    EXPECT_LT(none.seconds, 10);
}

// A host whose key is not known is refused, and the refusal says how to add the key; the
// way it names works. A changed key is never answered that way.
TEST(LoginPeer, AnUnknownHostKeyIsRefusedWithHowToAddIt) {
    REQUIRE_PEERS();
    kwtest::TempDir tmp;
    const std::string port = std::to_string(P.sshPort), user = P.users[0].name;
    const std::string unknown = tmp.file("unknown"), changed = tmp.file("changed");
    kwtest::writeFile(unknown, "");
    // Another key under the host's name: the client's own.
    const std::string clientKey = kwtest::readFile(P.sshKey + ".pub");
    const std::string typeAndKey = clientKey.substr(0, clientKey.find(' ', clientKey.find(' ') + 1));
    kwtest::writeFile(changed, "[" + P.host + "]:" + port + " " + typeAndKey + "\n");
    const std::string advice[] = {"The key of host " + P.host + " (port " + port + ") is not in your known hosts",
                                  "ssh -p " + port + " " + user + "@" + P.host,
                                  "ssh-keyscan -p " + port + " " + P.host, "~/.ssh/known_hosts"};
    struct Case {
        const char* what;
        std::string knownHosts;
        bool password;
        bool advised;
        const char* says;
    } cases[] = {
        {"unknown, key login", unknown, false, true, "Host key verification failed"},
        {"unknown, password login", unknown, true, true, "Host key verification failed"},
        {"changed", changed, false, false, "REMOTE HOST IDENTIFICATION HAS CHANGED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peers::Defaults d;
        d.set("SSHClientPath", peers::sshWrapper(c.password, c.knownHosts));
        kw::PLDict dict = peers::connection(P, user, true);
        if (c.password) dict.set("remotePassword", P.password);
        auto o = peers::open(dict, true);
        EXPECT_NE(o.result, 1) << o.errors;
        EXPECT_NE(o.errors.find(c.says), std::string::npos) << o.errors;
        for (const std::string& part : advice)
            EXPECT_EQ(o.errors.find(part) != std::string::npos, c.advised) << part << "\n" << o.errors;
        EXPECT_LT(o.seconds, 10);
    }
    // The key fetched the advised way lets the next login in.
    ASSERT_EQ(std::system(("ssh-keyscan -p " + port + " " + P.host + " >> '" + unknown + "' 2>/dev/null").c_str()), 0);
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper(false, unknown));
    auto o = peers::open(peers::connection(P, user, true), true);
    EXPECT_EQ(o.result, 1) << o.errors;
}

TEST(LoginPeer, UnreachableHostsAndProxiesFailQuickly) {
    REQUIRE_PEERS();
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper());
    struct Case {
        const char* what;
        bool ssh;
        bool proxy;
        int port;  // of the host, or of the proxy when `proxy`
        const char* says;
    } cases[] = {
        {"closed port, rexec", false, false, 1, "Cannot connect to \"127.0.0.1\" using UNIX protocol"},
        {"closed port, ssh", true, false, 1, "Connection refused"},
        {"dead proxy, rexec", false, true, 1, "Cannot connect to \"127.0.0.1\" using UNIX protocol (SOCKS server"},
        {"dead proxy, ssh", true, true, 1, "Cannot connect to \"127.0.0.1\" using SSH protocol (SOCKS server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peers::Defaults socks;
        kw::PLDict dict = peers::connection(P, P.users[0].name, c.ssh);
        if (c.proxy) {
            socks.set("KWUseSocksProxy", "YES");
            socks.set("KWSocksProxyServer", "localhost");  // not the host's own name: that is never proxied
            socks.set("KWDefaultSocksPort", std::to_string(c.port));
            socks.set("KWNoSocksOnLocalNetwork", "NO");
        } else {
            dict.set("KWCustomPort", std::to_string(c.port));
        }
        auto o = peers::open(dict, c.ssh);
        EXPECT_EQ(o.result, 5) << o.errors;
        EXPECT_NE(o.errors.find(c.says), std::string::npos) << o.errors;
        EXPECT_LT(o.seconds, 5);
    }
}

TEST(LoginPeer, ThroughSocks4AndSocks4A) {
    REQUIRE_PEERS();
    peers::Defaults d;
    // "127.1" is a name to the program (not four numbers), which the proxy resolves; its
    // host key is the peers' own.
    kwtest::TempDir tmp;
    std::string known = tmp.file("known_hosts");
    std::string keys = kwtest::readFile(P.knownHosts);
    std::string line = keys.substr(0, keys.find('\n'));
    kwtest::writeFile(known, keys + "[127.1]:" + std::to_string(P.sshPort) + line.substr(line.find(' ')) + "\n");
    d.set("SSHClientPath", peers::sshWrapper(false, known));
    d.set("KWUseSocksProxy", "YES");
    d.set("KWSocksProxyServer", "localhost");  // not the host's own name: that is never proxied
    d.set("KWNoSocksOnLocalNetwork", "NO");
    struct Case {
        const char* what;
        bool ssh;
        int proxyPort;
        const char* mode;
        const char* host;
        int result;
        const char* says;
    } cases[] = {
        {"danted, rexec", false, P.socks4Port, "1", "127.0.0.1", 1, ""},
        {"danted, ssh", true, P.socks4Port, "1", "127.0.0.1", 1, ""},
        {"ssh -D by name, rexec", false, P.socks4aPort, "2", "127.1", 1, ""},
        {"ssh -D by name, ssh", true, P.socks4aPort, "2", "127.1", 1, ""},
        // danted has no 4A: it takes 0.0.0.1 for an address and refuses it
        {"danted by name", false, P.socks4Port, "2", "127.1", 5,
         "SOCKS ERROR: request to connect to 127.1 rejected by SOCKS server localhost\nUNIX Protocol Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.set("KWDefaultSocksPort", std::to_string(c.proxyPort));
        d.set("KWNameResolution", c.mode);
        const std::string danted = logOf(P, "danted.log");
        kw::PLDict dict = peers::connection(P, P.users[0].name, c.ssh);
        dict.set("RemoteHostName", c.host);
        auto o = peers::open(dict, c.ssh);
        EXPECT_EQ(o.result, c.result) << o.errors;
        EXPECT_NE(o.errors.find(c.says), std::string::npos) << o.errors;
        EXPECT_TRUE(o.doc->usesSocks());
        if (c.result == 1 && c.proxyPort == P.socks4Port) {
            // danted saw the connection: it did not go around the proxy.
            std::string after = logOf(P, "danted.log");
            EXPECT_GT(after.size(), danted.size());
            EXPECT_NE(after.find("127.0.0.1." + std::to_string(c.ssh ? P.sshPort : P.rexecPort), danted.size()),
                      std::string::npos);
        }
    }
}

TEST(LoginPeer, AShellThatIsNotShCompatibleIsRefused) {
    REQUIRE_PEERS();
    {
        // The user's own choice is tried. python reads its whole input before it runs any
        // of it: it never answers.
        peers::Defaults own;
        own.set("RemoteShell", "/usr/bin/python3");
        own.set("DefaultShell", "/usr/bin/python3");
        kw::PLDict dict = peers::connection(P, P.users[0].name, false);
        dict.set("KWVersion", "Version 2.60");  // no shell search
        auto o = peers::open(dict, false);
        EXPECT_EQ(o.result, 5) << o.errors;
        EXPECT_NE(o.errors.find("Shell /usr/bin/python3 is not Bourne shell compatible"), std::string::npos) << o.errors;
        EXPECT_LT(o.seconds, 12);
    }
    {
        // Another shell that fails is replaced by the default shell.
        peers::Defaults own;
        own.set("RemoteShell", "/usr/bin/python3");
        kw::PLDict dict = peers::connection(P, P.users[0].name, false);
        dict.set("KWVersion", "Version 2.60");  // no shell search
        auto f = peers::open(dict, false);
        EXPECT_EQ(f.result, 1) << f.errors;
        EXPECT_NE(f.doc->remoteShell(), "/usr/bin/python3");
    }
    // A document cannot name a program that is no known shell: the connection opens with
    // the program's own choice.
    kw::PLDict dict = peers::connection(P, P.users[0].name, false, "/usr/bin/python3");
    dict.set("DefaultShell", "/usr/bin/python3");
    auto d = peers::open(dict, false);
    EXPECT_EQ(d.result, 1) << d.errors;
    EXPECT_EQ(d.doc->remoteShell(), P.users[0].shell);
}

TEST(LoginPeer, ANulByteInALoginFieldIsNeverSent) {
    REQUIRE_PEERS();
    // Sent as they are, the user name's second part would be the password and the password
    // the command the server runs.
    const std::string marker = "/tmp/kelpwire-nul-login-" + std::to_string(::getpid()) + "-" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    struct Case {
        const char* what;
        std::string user, password;
    } cases[] = {
        {"user name", P.users[0].name + std::string(1, '\0') + P.password, "touch " + marker},
        {"password", P.users[0].name, P.password + std::string(1, '\0') + "touch " + marker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kw::PLDict dict = peers::connection(P, c.user, false);
        dict.set("remotePassword", c.password);
        auto o = peers::open(dict, false);
        EXPECT_NE(o.result, 1);
        EXPECT_NE(o.errors.find("NUL byte"), std::string::npos) << o.errors;
        kwtest::spinFor(0.5);  // what the server would run, it runs at once
        EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the server ran the password";
        ::unlink(marker.c_str());
    }
}

TEST(LoginPeer, PasswordsNeverReachTheLog) {
    REQUIRE_PEERS();
    kwtest::TempDir tmp;
    std::string path = tmp.file("trace.kwl");
    ASSERT_TRUE(kw::LogFile::open(path));
    int level = kw::loggingLevel();
    kw::setLoggingLevel(6);
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper(true));
    for (bool ssh : {false, true}) {
        for (const char* password : {"kwpass123", "wrong-Secret-77"}) {
            kw::PLDict dict = peers::connection(P, P.users[0].name, ssh);
            dict.set("remotePassword", password);
            auto o = peers::open(dict, ssh);
            EXPECT_EQ(o.result, std::string(password) == P.password ? 1 : 6) << o.errors;
            EXPECT_EQ(o.errors.find(password), std::string::npos);
        }
    }
    kw::setLoggingLevel(level);
    kw::LogFile::close();
    std::string log = kwtest::readFile(path);
    EXPECT_GT(log.size(), 1000u) << "the log was written";
    EXPECT_NE(log.find("COMMAND:|"), std::string::npos);
    EXPECT_EQ(log.find(P.password), std::string::npos);
    EXPECT_EQ(log.find("wrong-Secret-77"), std::string::npos);
}

}  // namespace
