// Connection documents: their names, the older forms converted, the menus built from
// them, the connections to open at start, opening a connection over its document, and
// the older stored form of passwords.
#include "app/KWAppController.h"
#include "engine/KWProcessPanelManager.h"
#include "local/KWLocalFileSystemRep.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Process.h"
#include "shell/KWSSHFileSystemRep.h"
#include "shell/ShellProtocols.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Holds the three keys that name a connection. An empty user is stored as an empty string, not
// left out.
kw::PLDict connectionDict(const std::string& host, const std::string& user, const std::string& protocol) {
    kw::PLDict d;
    d.set("RemoteHostName", host);
    d.set("Username", user);
    d.set("FSRepProtocolName", protocol);
    return d;
}

// A connection that opens at once and remembers what it was given.
class RecordingConnection : public KWFileSystemRep {
public:
    // Static because the application makes these documents through the registered factory, so a
    // test has no object to ask beforehand. Each setUserDict call adds one entry; a test that
    // opens several connections clears the list in between.
    static inline std::vector<kw::PLDict> given;
    std::string protocolName() const override { return "FTP"; }
    std::string setUserDict(const kw::PLDict& dict) override {
        given.push_back(dict);
        return KWFileSystemRep::setUserDict(dict);
    }
    // Reports 1 without doing any work, so opening a connection needs no server.
    int executeThreadCommand(const std::string&, int, KWData&) override { return 1; }
    // Takes the finished operation's cell off both the document and the panel. TearDown waits for
    // the panel to have no rows, so a cell left here would hold it up.
    void operationFinished(const std::string& key, const KWData&, int) override {
        KWProcessPanelManager& panel = KWProcessPanelManager::shared();
        if (auto cell = panel.processCellWithKey(key)) {
            removeOpCell(cell.get());
            panel.removeProcessCell(cell);
        }
    }
    // Writes nothing, so this class's state saving does not touch the documents a test has laid
    // out.
    void saveState() override {}
};

// Gives each test an empty documents directory, scripted alerts and an FTP class that only
// records. The application, the panel and the class registry are shared by the whole process, so
// SetUp and TearDown reset the application's state around each test.
class ConnectionDocumentsTest : public ::testing::Test {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::string dir;
    void SetUp() override {
        kw::setAlertPresenter(alerts);
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        auto d = KWConnectionDocuments::documentDirectory();
        ASSERT_TRUE(d);
        dir = *d;
        kw::removeRecursively(dir);
        // Asked a second time because the directory has just been removed: this call makes it
        // again, and the files and groups the tests create need it there.
        ASSERT_TRUE(KWConnectionDocuments::documentDirectory());
        RecordingConnection::given.clear();
        // From here on a login with the protocol FTP is built as a RecordingConnection. Other
        // protocols keep their own classes.
        KWDocumentClassRegistry::registerClass({"KWFTPFileSystemRep", [] { return std::make_shared<RecordingConnection>(); }});
    }
    void TearDown() override {
        // Operations still listed in the panel are left to finish before the application state
        // they belong to is reset.
        kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); });
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
    }
    // A failed assertion in here leaves only this helper; the calling test is marked as failed but
    // runs on.
    void write(const std::string& relative, const kw::PLDict& d) {
        ASSERT_TRUE(kw::writePropertyListFile(dir + "/" + relative, kw::PLValue(d))) << relative;
    }
    // Gives nullopt for a file that cannot be read and also for a property list that is not a
    // dictionary, so tests assert on the result before they look inside.
    std::optional<kw::PLDict> read(const std::string& relative) {
        auto v = kw::readPropertyListFile(dir + "/" + relative);
        if (!v || !v->isDict()) return std::nullopt;
        return v->dict();
    }
    bool has(const std::string& relative) { return kw::pathExists(dir + "/" + relative); }
};

TEST_F(ConnectionDocumentsTest, TheDocumentsDirectoryIsTheUsersConfigurationDirectory) {
    EXPECT_EQ(dir, kw::environment("XDG_CONFIG_HOME") + "/kelpwire");
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 077 covers the rights of group and others: mode 0700 leaves 0, while 0755 would
    // leave 055.
    EXPECT_EQ(st.st_mode & 077, 0u) << "private to the user";
    EXPECT_STREQ(KWConnectionDocuments::docExtension(), "kwd");
}

// A name is host@user@protocol plus the extension. Without a user the protocol is dropped as well,
// so "h" alone gives "h.kwd". An empty host, a host of "." or "..", a slash in any of the three
// parts, or a NUL byte in host or user gives no name at all.
TEST_F(ConnectionDocumentsTest, DocumentNamesAndTheNamesThatAreRefused) {
    struct Case {
        std::string host, user, protocol;
        std::optional<std::string> name;
    } cases[] = {
        {"h", "u", "FTP", "h@u@FTP.kwd"},
        {"h", "", "FTP", "h.kwd"},
        {"Local File Viewer", "", "Local File Viewer", "Local File Viewer.kwd"},
        {"host.example:2121", "me", "UNIX", "host.example:2121@me@UNIX.kwd"},
        {"h", "..", "FTP", "h@..@FTP.kwd"},  // one file name, still inside the directory
        {"h", "a/b", "FTP", std::nullopt},
        {"a/b", "u", "FTP", std::nullopt},
        {"/", "u", "FTP", std::nullopt},
        {"..", "", "FTP", std::nullopt},
        {".", "", "FTP", std::nullopt},
        {"..", "u", "FTP", std::nullopt},
        {"", "u", "FTP", std::nullopt},
        {"", "", "FTP", std::nullopt},
        {"h", "u", "../../escape", std::nullopt},
        {std::string("h\0x", 3), "u", "FTP", std::nullopt},
        {"h", std::string("u\0/x", 4), "FTP", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.user + " " + c.protocol);
        EXPECT_EQ(KWConnectionDocuments::docNameForHost(c.host, c.user, c.protocol), c.name);
        std::string path = KWAppController::shared().docPathForHost(c.host, c.user, c.protocol);
        // docPathForHost has no optional to return: a refused name comes back as an empty path,
        // which callers must check before using it as a file.
        EXPECT_EQ(path, c.name ? dir + "/" + *c.name : std::string());
    }
}

TEST_F(ConnectionDocumentsTest, OlderDocumentsAreConvertedAndRemovedOnlyOnceCopied) {
    write("h__u__FTP.kwdict", connectionDict("h", "u", "FTP"));
    write("solo.kwdict", connectionDict("solo", "", "FTP"));
    kw::PLDict mine = connectionDict("kept", "u", "FTP");
    mine.set("Marker", "the newer one");
    write("kept@u@FTP.kwd", mine);
    write("kept__u__FTP.kwdict", connectionDict("kept", "u", "FTP"));
    EXPECT_EQ(KWConnectionDocuments::convertConfigFiles(dir), "");
    EXPECT_FALSE(has("h__u__FTP.kwdict"));
    ASSERT_TRUE(read("h@u@FTP.kwd"));
    EXPECT_EQ(read("h@u@FTP.kwd")->string("RemoteHostName"), "h");
    EXPECT_TRUE(has("solo.kwd"));
    // A document already there is never overwritten; the older one then stays.
    EXPECT_EQ(read("kept@u@FTP.kwd")->string("Marker"), "the newer one");
    EXPECT_TRUE(has("kept__u__FTP.kwdict"));
}

TEST_F(ConnectionDocumentsTest, AnOlderDocumentThatCannotBeCopiedStaysWithTheReason) {
    // Root may write to a directory whatever its mode, so the refusal can only be provoked under
    // another user id, and only a privileged process can switch to an arbitrary one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a throwaway user's rights";
    if (const char* skip = std::getenv("KW_SKIP_PEERS"); skip && std::string(skip) == "1") GTEST_SKIP() << "KW_SKIP_PEERS=1";
    write("h__u__FTP.kwdict", connectionDict("h", "u", "FTP"));
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/h__u__FTP.kwdict").c_str(), 0644);
    // The throwaway user must be able to walk down to the directory and read the document in it.
    // With these modes opened up, writing is the one thing left that can fail.
    std::string config = kw::environment("XDG_CONFIG_HOME");
    std::string parent = config.substr(0, config.rfind('/'));
    for (const std::string& p : {parent, config}) ::chmod(p.c_str(), 0755);
    std::string reason;
    // The directory is not the throwaway user's: nothing can be written there.
    std::thread([&]() {
        // The raw system calls change the ids of this thread alone, whereas the C library's
        // wrappers would change them for the whole process. The group goes first, because a thread
        // that has given up user id 0 may no longer change it. If either call fails, the reason
        // stays empty and the comparison below reports it.
        if (::syscall(SYS_setresgid, 61234, 61234, 61234) == 0 && ::syscall(SYS_setresuid, 61234, 61234, 61234) == 0)
            reason = KWConnectionDocuments::convertConfigFiles(dir);
    }).join();
    ::chmod(dir.c_str(), 0700);
    ::chmod(parent.c_str(), 0700);
    EXPECT_EQ(reason, dir + " is not writable, cannot convert configuration files. Please make this directory writable and restart Kelpwire");
    EXPECT_TRUE(has("h__u__FTP.kwdict"));
    EXPECT_FALSE(has("h@u@FTP.kwd"));
}

// Three cases: "a" names Rexec both in its file name and inside, "b" only in its file name, and
// "c" already has a UNIX document. The first two are renamed, the third is left alone so that
// neither of its documents is lost.
TEST_F(ConnectionDocumentsTest, RexecDocumentsBecomeUnixDocuments) {
    write("a@u@Rexec.kwd", connectionDict("a", "u", "Rexec"));
    kw::PLDict noProtocol;
    noProtocol.set("RemoteHostName", "b");
    noProtocol.set("Username", "u");
    write("b@u@Rexec.kwd", noProtocol);
    kw::PLDict newer = connectionDict("c", "u", "UNIX");
    newer.set("Marker", "newer");
    write("c@u@UNIX.kwd", newer);
    write("c@u@Rexec.kwd", connectionDict("c", "u", "Rexec"));
    // The conversion happens as part of reloading the menus; there is no separate call for it.
    KWAppController::shared().reloadConnectionMenus();
    EXPECT_FALSE(has("a@u@Rexec.kwd"));
    ASSERT_TRUE(read("a@u@UNIX.kwd"));
    EXPECT_EQ(read("a@u@UNIX.kwd")->string("FSRepProtocolName"), "UNIX");
    ASSERT_TRUE(read("b@u@UNIX.kwd"));
    // A protocol is rewritten where one is stored but not added where it is missing, so this
    // document changes only its name.
    EXPECT_FALSE(read("b@u@UNIX.kwd")->contains("FSRepProtocolName"));
    EXPECT_EQ(read("c@u@UNIX.kwd")->string("Marker"), "newer") << "an existing document is not replaced";
    EXPECT_TRUE(has("c@u@Rexec.kwd"));
}

// Titles sort without regard to case, with names that begin with a dot at the end: "beta" comes
// before "Gamma", and ".hidden" after "Zeta". Groups follow the same order, and ".old" is listed
// although it holds no documents. The local viewer and the document without a user get no entry.
TEST_F(ConnectionDocumentsTest, MenusAreSortedGroupedAndSkipDamagedDocuments) {
    for (const char* host : {"Gamma", "beta", "alpha", ".hidden", "Zeta"})
        write(std::string(host) + "@u@FTP.kwd", connectionDict(host, "u", "FTP"));
    write("Local File Viewer.kwd", connectionDict("Local File Viewer", "", "Local File Viewer"));
    write("nouser.kwd", connectionDict("nouser", "", "FTP"));
    // The first two files carry well-formed document names, so it is their content that keeps them
    // out of the menu. The third lacks the extension too.
    kwtest::writeFile(dir + "/damaged@u@FTP.kwd", "{ this is ( not a property list");
    kwtest::writeFile(dir + "/empty@u@FTP.kwd", "{}");
    kwtest::writeFile(dir + "/notes.txt", "not a document");
    for (const char* group : {"work", "Archive", ".old"}) ASSERT_EQ(::mkdir((dir + "/" + group).c_str(), 0700), 0);
    write("work/w2@u@SSH.kwd", connectionDict("w2", "u", "SSH"));
    write("work/W1@u@SSH.kwd", connectionDict("W1", "u", "SSH"));
    write("Archive/old@u@FTP.kwd", connectionDict("old", "u", "FTP"));

    KWAppController& app = KWAppController::shared();
    app.reloadConnectionMenus();
    const KWConnectionMenu& menu = app.knownConnections();
    std::vector<std::string> titles;
    for (const auto& e : menu.entries) titles.push_back(e.title());
    EXPECT_EQ(titles, (std::vector<std::string>{"alpha u FTP", "beta u FTP", "Gamma u FTP", "Zeta u FTP", ".hidden u FTP"}));
    std::vector<std::string> groups;
    for (const auto& g : menu.groups) groups.push_back(g.title);
    EXPECT_EQ(groups, (std::vector<std::string>{"Archive", "work", ".old"}));
    ASSERT_EQ(menu.groups.size(), 3u);
    // The index is the sorted position, not the order of creation: "work" was made first but
    // follows "Archive".
    ASSERT_EQ(menu.groups[1].entries.size(), 2u);
    EXPECT_EQ(menu.groups[1].entries[0].host, "W1");
    EXPECT_EQ(menu.groups[1].entries[1].host, "w2");
    // A document in a group is found there again by its name.
    EXPECT_EQ(app.docPathForHost("w2", "u", "SSH"), dir + "/work/w2@u@SSH.kwd");
    // A connection found nowhere gets the path at the top level where it would be stored, so a
    // path returned here does not mean that a file exists.
    EXPECT_EQ(app.docPathForHost("new", "u", "SSH"), dir + "/new@u@SSH.kwd");
    // The damaged ones are left as they are.
    EXPECT_EQ(kwtest::readFile(dir + "/damaged@u@FTP.kwd"), "{ this is ( not a property list");
}

// Documents marked YES are queued from the top level and from groups alike. The local viewer is
// marked as well but stays out of the queue.
TEST_F(ConnectionDocumentsTest, DocumentsMarkedAutoOpenAreQueuedAtStart) {
    kw::PLDict a = connectionDict("auto1", "u", "FTP");
    a.set("AutoOpen", "YES");
    write("auto1@u@FTP.kwd", a);
    kw::PLDict b = connectionDict("auto2", "u", "SSH");
    b.set("AutoOpen", "YES");
    ASSERT_EQ(::mkdir((dir + "/g").c_str(), 0700), 0);
    write("g/auto2@u@SSH.kwd", b);
    kw::PLDict c = connectionDict("manual", "u", "FTP");
    c.set("AutoOpen", "NO");
    write("manual@u@FTP.kwd", c);
    kw::PLDict local = connectionDict("Local File Viewer", "", "Local File Viewer");
    local.set("AutoOpen", "YES");
    write("Local File Viewer.kwd", local);

    KWAppController& app = KWAppController::shared();
    app.loadConnections();
    std::vector<std::string> hosts;
    for (const auto& d : app.autoLoginArray()) hosts.push_back(d.string("RemoteHostName"));
    // Sorted here so that the check does not depend on the order in which the directory is read.
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{"auto1", "auto2"}));

    // Started by opening a document, the program opens that one and no others.
    app.resetForTesting();
    KWAppController::initialize();
    // The documents marked YES are still on disk, so a queue of one shows that opening a file sets
    // them aside. The opened document is itself marked NO and can only have come from this call.
    EXPECT_EQ(app.openFile(dir + "/manual@u@FTP.kwd"), 1);
    app.loadConnections();
    ASSERT_EQ(app.autoLoginArray().size(), 1u);
    EXPECT_EQ(app.autoLoginArray()[0].string("RemoteHostName"), "manual");
}

// Each character is stored as a group of four hex digits, with the groups in reverse: "88018401"
// is read from its end, 8401 giving "a" and then 8801 giving "b". A length that is not a multiple
// of four, or a character that is no hex digit, refuses the whole string. The limit applies to the
// stored length: 800 zeros are refused, although their first group would already end the text.
TEST_F(ConnectionDocumentsTest, OlderStoredPasswordsDecode) {
    struct Case {
        std::string stored;
        std::optional<std::string> password;
    } cases[] = {
        {"", ""},
        {"8401", "a"},
        {"88018401", "ab"},  // the last group is the first character
        {"8801840", std::nullopt},
        {"880", std::nullopt},
        {"8801840X", std::nullopt},
        {"880184010000", ""},         // a group of value 0 ends the text: here at once
        {"0000880184 01", std::nullopt},
        {"84010000", ""},              // read from the end: the 0 comes first
        {"00008401", "a"},
        {std::string(796, '0').replace(792, 4, "8401"), "a"},
        {std::string(800, '0'), std::nullopt},  // more than 199 characters: refused
    };
    for (const Case& c : cases) EXPECT_EQ(KWConnectionDocuments::decPass(c.stored), c.password) << c.stored;
    // 199 characters is the most there is room for.
    std::string longest;
    // 199 groups of four make 796 characters, the longest form accepted; the group appended below
    // makes 800.
    for (int i = 0; i < 199; ++i) longest += "8401";
    EXPECT_EQ(KWConnectionDocuments::decPass(longest), std::string(199, 'a'));
    EXPECT_FALSE(KWConnectionDocuments::decPass(longest + "8401"));
}

// Only the anonymous user's password is taken as it stands. For other users it must decode and
// SavesPassword must be YES; failing either, the answer is an empty string and not an error.
TEST_F(ConnectionDocumentsTest, AStoredPasswordIsTheOlderFormOrTheAnonymousAddress) {
    KWAppController& app = KWAppController::shared();
    struct Case {
        const char *user, *savesPassword, *stored, *password;
    } cases[] = {
        {"u", "YES", "88018401", "ab"},
        {"u", "YES", "not hex", ""},
        // A connection that does not save its password offers none, whatever is left.
        {"u", "NO", "88018401", ""},
        {"u", nullptr, "88018401", ""},
        // Kept in clear, not decoded, and kept whatever the switch says.
        {"anonymous", "YES", "me@example.org", "me@example.org"},
        {"anonymous", "NO", "me@example.org", "me@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + (c.savesPassword ? c.savesPassword : "(no switch)") + " " + c.stored);
        kw::PLDict stored = connectionDict("h", c.user, "FTP");
        stored.set("remotePassword", c.stored);
        // A null leaves the key out altogether, and a missing switch counts the same as NO.
        if (c.savesPassword) stored.set("SavesPassword", c.savesPassword);
        EXPECT_EQ(app.storedPasswordFor(stored), c.password);
        std::optional<std::string> later;
        // This form delivers the password through a callback, which may come later. The callback
        // writes to a local variable of this pass, so the loop waits for it before going on, and
        // both forms must agree.
        app.storedPasswordFor(stored, [&](const std::string& p) { later = p; });
        ASSERT_TRUE(kwtest::runUntil([&] { return later.has_value(); }, 15));
        EXPECT_EQ(*later, c.password);
    }
}

// connectionHost leaves out a port that is the protocol's own and appends any other, so both
// spellings of the default lead to one document. Port 22 therefore vanishes for SSH but stays for
// UNIX. An IPv6 address keeps its brackets only in front of a port: "[::1]:22" becomes "::1",
// while "::1" with the custom port 2222 becomes "[::1]:2222".
TEST_F(ConnectionDocumentsTest, APortOtherThanTheProtocolsOwnNamesAnotherConnection) {
    kw::registerShellProtocols();
    KWAppController& app = KWAppController::shared();
    // Asked of the class, so the rows for the default port follow it if it changes.
    const std::string rexec = std::to_string(KWRexecFileSystemRep::standardPort());
    struct Case {
        std::string host, protocol, customPort;  // as typed, or as a document keeps them
        std::string name;                        // the connection's name for its host
    } cases[] = {
        {"127.0.0.1", "UNIX", "", "127.0.0.1"},
        {"127.0.0.1:2222", "UNIX", "", "127.0.0.1:2222"},
        {"127.0.0.1", "UNIX", "2222", "127.0.0.1:2222"},
        {"127.0.0.1:" + rexec, "UNIX", "", "127.0.0.1"},
        {"127.0.0.1", "UNIX", rexec, "127.0.0.1"},
        {"127.0.0.1:22", "SSH", "", "127.0.0.1"},
        {"127.0.0.1:2222", "SSH", "", "127.0.0.1:2222"},
        {"127.0.0.1:2222", "SSH", "2323", "127.0.0.1:2222"},  // the typed port wins
        {"127.0.0.1:22", "UNIX", "", "127.0.0.1:22"},
        {"::1", "SSH", "", "::1"},
        {"[::1]:22", "SSH", "", "::1"},
        {"[::1]:2222", "SSH", "", "[::1]:2222"},
        {"::1", "SSH", "2222", "[::1]:2222"},
        {"bank:99999", "UNIX", "", "bank:99999"},  // no port: left as typed, for the connection to refuse
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.protocol + " " + c.customPort);
        kw::PLDict d = connectionDict(c.host, "alice", c.protocol);
        if (!c.customPort.empty()) d.set("KWCustomPort", c.customPort);
        EXPECT_EQ(app.documents().connectionHost(d), c.name);
        const std::string path = dir + "/" + c.name + "@alice@" + c.protocol + ".kwd";
        // docPathForHost takes no custom port, so it can be compared only in rows where the host
        // text says everything.
        if (c.customPort.empty()) {
            EXPECT_EQ(app.docPathForHost(c.host, "alice", c.protocol), path);
        }
        // 99999 is above 65535, the highest port there is, so the check below that the connection
        // accepts its dictionary is not meant for this row.
        if (c.name == "bank:99999") continue;
        // The connection itself saves to that document.
        std::shared_ptr<KWRexecFileSystemRep> doc;
        if (c.protocol == "SSH")
            doc = std::make_shared<KWSSHFileSystemRep>();
        else
            doc = std::make_shared<KWRexecFileSystemRep>();
        // The document path is worked out from the host, user, protocol and port set here, so this
        // has to come first. An empty string means that the dictionary was accepted.
        EXPECT_EQ(doc->setUserDict(d), "");
        EXPECT_EQ(doc->documentFilePath(), path);
    }
}

TEST_F(ConnectionDocumentsTest, EachPortOpensOverItsOwnDocument) {
    // The default port's document as an earlier save left it, with another port inside.
    kw::PLDict plain = connectionDict("bank", "alice", "FTP");
    plain.set("Marker", "default port");
    plain.set("KWCustomPort", "2222");
    plain.set("AutoOpen", "YES");
    write("bank@alice@FTP.kwd", plain);
    kw::PLDict other = connectionDict("bank", "alice", "FTP");
    other.set("Marker", "port 2222");
    other.set("KWCustomPort", "2222");
    other.set("AutoOpen", "YES");
    write("bank:2222@alice@FTP.kwd", other);
    KWAppController& app = KWAppController::shared();
    app.loadConnections();
    std::vector<std::string> titles, queued;
    for (const auto& e : app.knownConnections().entries) titles.push_back(e.title());
    // connectionHost would append a custom port found in the dictionary. That "bank" comes out
    // bare shows that the queued copy no longer carries the 2222 from its file.
    for (const auto& d : app.autoLoginArray()) queued.push_back(app.documents().connectionHost(d));
    EXPECT_EQ(titles, (std::vector<std::string>{"bank:2222 alice FTP", "bank alice FTP"}));
    EXPECT_EQ(queued, (std::vector<std::string>{"bank:2222", "bank"}));

    struct Case {
        const char* what;
        kw::PLDict login;
        const char *marker, *customPort;  // nullptr: none
    } cases[] = {
        {"the protocol's own port", connectionDict("bank", "alice", "FTP"), "default port", nullptr},
        {"a port typed with the host", connectionDict("bank:2222", "alice", "FTP"), "port 2222", nullptr},
        {"a port given apart", [] {
             kw::PLDict d = connectionDict("bank", "alice", "FTP");
             d.set("KWCustomPort", "2222");
             return d;
         }(), "port 2222", "2222"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingConnection::given.clear();
        // Open connections are kept here by document path, and the last two rows share one path.
        // Clearing the map makes every row open a new connection.
        app.connectionDict().clear();
        ASSERT_TRUE(app.initiateConnectionWithDict(c.login, false));
        ASSERT_EQ(RecordingConnection::given.size(), 1u);
        const kw::PLDict& given = RecordingConnection::given[0];
        EXPECT_EQ(given.string("Marker"), c.marker);
        // The custom port comes from the login and not from the document: both documents hold
        // 2222, yet only the login that gives it apart passes it on. An absent key reads as an
        // empty string.
        EXPECT_EQ(given.string("KWCustomPort"), c.customPort ? c.customPort : "");
    }
}

// The stored document is the base, and the login's keys are laid over it: Marker survives from the
// file, and remotePassword is added by the login. The second argument is the home-only button,
// which decides LoadHomeOnly over the stored value. The saved viewers are passed on only if the
// button agrees with the document.
TEST_F(ConnectionDocumentsTest, OpeningAConnectionLaysTheLoginOverItsDocument) {
    kw::PLDict stored = connectionDict("h", "u", "FTP");
    stored.set("Marker", "from the document");
    stored.set("LoadHomeOnly", "NO");
    kw::PLArray viewers;
    viewers.push_back(kw::PLValue(kw::PLDict()));
    stored.set("ViewerDisplayList", viewers);
    write("h@u@FTP.kwd", stored);
    KWAppController& app = KWAppController::shared();
    kw::PLDict login = connectionDict("h", "u", "FTP");
    login.set("remotePassword", "typed");
    // The home-only button differs from the document: the saved viewers no longer fit.
    auto doc = app.initiateConnectionWithDict(login, true);
    ASSERT_TRUE(doc);
    ASSERT_EQ(RecordingConnection::given.size(), 1u);
    const kw::PLDict& given = RecordingConnection::given[0];
    EXPECT_EQ(given.string("Marker"), "from the document");
    EXPECT_EQ(given.string("remotePassword"), "typed");
    EXPECT_EQ(given.string("LoadHomeOnly"), "YES");
    EXPECT_FALSE(given.contains("ViewerDisplayList"));
    // The open connection is filed under its document's path, which is how it can be found again.
    EXPECT_EQ(app.connectionDict().at(dir + "/h@u@FTP.kwd"), doc);
    EXPECT_EQ(doc->remotePassword(), "typed");
    EXPECT_EQ(read("h@u@FTP.kwd")->string("Marker"), "from the document") << "the document itself is unchanged";

    // Same button as the document: its viewers stay.
    RecordingConnection::given.clear();
    app.connectionDict().clear();
    ASSERT_TRUE(app.initiateConnectionWithDict(login, false));
    // The stored value is NO and the button is off, so nothing has changed that the saved viewers
    // depend on.
    EXPECT_TRUE(RecordingConnection::given.at(0).contains("ViewerDisplayList"));
    EXPECT_EQ(RecordingConnection::given.at(0).string("LoadHomeOnly"), "NO");
}

// New connections read names as UTF-8; a stored document keeps the encoding it names, and
// one saved before there was a choice the ISO Latin-1 it was read with.
TEST_F(ConnectionDocumentsTest, TheEncodingOfNewAndStoredConnections) {
    struct Case {
        const char* stored;  // nullptr: no document; "": a document without the key
        const char* asked;   // nullptr: the login names none
        const char* given;   // nullptr: the document's own default
    } cases[] = {
        {nullptr, nullptr, nullptr}, {"", nullptr, "5"}, {"12", nullptr, "12"}, {"", "4", "4"}, {"12", "9", "9"},
    };
    // The login's encoding wins, then the one in the document. A document without the key is given
    // 5, and with no document at all no key is passed on, which leaves the choice to the new
    // connection.
    KWAppController& app = KWAppController::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "none") + "/" + (c.asked ? c.asked : "none"));
        // The fixture empties the directory once for each test and not for each row, so the
        // document of the row before has to go.
        kw::removeRecursively(dir + "/h@u@FTP.kwd");
        if (c.stored) {
            kw::PLDict stored = connectionDict("h", "u", "FTP");
            if (*c.stored) stored.set("KWCharacterEncoding", c.stored);
            write("h@u@FTP.kwd", stored);
        }
        kw::PLDict login = connectionDict("h", "u", "FTP");
        if (c.asked) login.set("KWCharacterEncoding", c.asked);
        RecordingConnection::given.clear();
        app.connectionDict().clear();
        auto doc = app.initiateConnectionWithDict(login, false);
        ASSERT_TRUE(doc);
        const kw::PLDict& given = RecordingConnection::given.at(0);
        if (c.given) {
            EXPECT_EQ(given.string("KWCharacterEncoding"), c.given);
        } else {
            // Reading the key would give an empty string whether it is absent or empty, so
            // contains() is used to show that none was passed. The UTF-8 checked next is then the
            // connection's own default.
            EXPECT_FALSE(given.contains("KWCharacterEncoding"));
            EXPECT_EQ(doc->characterEncoding(), KWEncodingUTF8);
        }
    }
}

// Opening a connection adds it to the known ones without the test reloading the menus, and files
// it under its document path.
TEST_F(ConnectionDocumentsTest, ANewConnectionBecomesKnownAndAHostileOneGetsNoDocument) {
    KWAppController& app = KWAppController::shared();
    ASSERT_TRUE(app.initiateConnectionWithDict(connectionDict("fresh", "u", "FTP"), false));
    bool listed = false;
    for (const auto& e : app.knownConnections().entries) listed = listed || e.host == "fresh";
    EXPECT_TRUE(listed);
    EXPECT_TRUE(app.connectionDict().count(dir + "/fresh@u@FTP.kwd"));

    size_t before = app.connectionDict().size();
    // The slashes in the user name leave this connection without a document name. It opens all the
    // same but is not entered in the map, whose keys are document paths, and its own path stays
    // empty.
    auto hostile = app.initiateConnectionWithDict(connectionDict("h", "../../../../tmp/evil", "FTP"), false);
    ASSERT_TRUE(hostile) << "it still connects";
    EXPECT_EQ(app.connectionDict().size(), before) << "but it has no document path";
    EXPECT_EQ(hostile->documentFilePath(), "");
    EXPECT_FALSE(kw::pathExists("/tmp/evil@FTP.kwd"));
}

// A refused dictionary gives back a null pointer, and a started document also appears in docArray.
// A missing user name is reported through an alert.
TEST_F(ConnectionDocumentsTest, LoadingADictionaryMakesAndStartsItsDocumentOrRefuses) {
    KWAppController& app = KWAppController::shared();
    EXPECT_FALSE(app.loadConnectionWithDict(connectionDict("Local File Viewer", "", "FTP")));
    auto doc = app.loadConnectionWithDict(connectionDict("h", "u", "FTP"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->remoteHostName(), "h");
    EXPECT_TRUE(std::find(app.docArray().begin(), app.docArray().end(), doc) != app.docArray().end());
    // Without a user name the document says why and is closed.
    EXPECT_FALSE(app.loadConnectionWithDict(connectionDict("h", "", "FTP")));
    // Guards the back() below, which must not be called on an empty list. Only the latest alert is
    // compared, so earlier ones do not matter.
    ASSERT_FALSE(alerts->shown().empty());
    EXPECT_EQ(alerts->shown().back().message, "No User Name!");
    EXPECT_FALSE(app.loadConnectionWithDict(connectionDict("h", "u", "NO-SUCH-PROTOCOL")));
}

// The application keeps one local viewer and returns it until localViewerDidRelease makes it
// forget it. The argument says whether the viewer is to be shown, and only then is its stored
// document read.
TEST_F(ConnectionDocumentsTest, TheLocalFileViewerHasOneDocument) {
    KWAppController& app = KWAppController::shared();
    auto first = app.getLocalViewer(false);
    ASSERT_TRUE(std::dynamic_pointer_cast<KWLocalFileSystemRep>(first));
    EXPECT_EQ(app.getLocalViewer(false), first);
    EXPECT_TRUE(app.isLocalViewerDocument(first.get()));
    EXPECT_EQ(first->protocolName(), "Local File Viewer");
    EXPECT_EQ(first->documentFilePath(), dir + "/Local File Viewer.kwd");
    ASSERT_TRUE(first->rootRep());
    // The root of the local tree carries the machine's host name as its file name.
    EXPECT_EQ(first->rootRep()->filename(), kw::hostName());
    app.localViewerDidRelease();
    auto second = app.getLocalViewer(false);
    // The first document is still held by this test, so the new one cannot have been given the
    // same address and the comparison means something.
    EXPECT_NE(second, first);

    // Shown, it takes its stored document.
    app.localViewerDidRelease();
    kw::PLDict stored = connectionDict("Local File Viewer", "", "Local File Viewer");
    stored.set("MemorySave", "YES");
    stored.set("KWCharacterEncoding", "5");  // as every earlier save wrote it
    write("Local File Viewer.kwd", stored);
    // MemorySave is taken from the file, YES reading as 1, but the stored encoding is passed over.
    auto shown = app.getLocalViewer(true);
    EXPECT_EQ(shown->memorySave(), 1);
    EXPECT_EQ(shown->characterEncoding(), KWEncodingUTF8) << "the local disks' names are UTF-8";
    // Without this release the next call would return the viewer just shown, whose memorySave is
    // 1.
    app.localViewerDidRelease();
    EXPECT_EQ(app.getLocalViewer(false)->memorySave(), 0) << "not shown, it reads no document";
}

}  // namespace
