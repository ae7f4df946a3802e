// Saved passwords in a real Secret Service (gnome-keyring in a private D-Bus session, see
// run_keyring_test.sh), and what happens to them when there is none.
#include "app/KWAppController.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/Keyring.h"
#include "platform/PropertyList.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellProtocols.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// A connection document of a protocol with a name, so that its keyring entry has one.
class SavedConnection : public KWFileSystemRep {
public:
    // The protocol member is initialised before the body runs, so protocolName() can already
    // answer if it is called while the home directory rep is being made.
    explicit SavedConnection(std::string protocol) : protocol_(std::move(protocol)) {
        setHomeDirectoryRep(KWFileRep::newWithType(KWTypeHome, "home", this));
    }
    std::string protocolName() const override { return protocol_; }

private:
    std::string protocol_;
};

// Whether any file below `dir` holds `text`.
bool anyFileHolds(const std::string& dir, const std::string& text) {
    // Searches depth first. A directory that cannot be opened counts as holding nothing.
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Following either of these entries would make the recursion endless.
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow links, so a link that points back up the tree cannot cause a loop,
        // and linked files are not searched.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            found = found || anyFileHolds(path, text);
        else if (S_ISREG(st.st_mode))
            found = found || kwtest::readFile(path).find(text) != std::string::npos;
    }
    ::closedir(d);
    // After a hit the short-circuit conditions skip further reading, but the loop still runs to
    // its end so that the directory is closed on a single path.
    return found;
}

// Shared set-up for the keyring tests. Alerts are caught by a scripted presenter, connection()
// builds a document holding a password in clear, saveState() on it does the writing, and stored()
// reads the file back to show what reached the disk. Tests use different host names, so an entry
// made by one does not meet another's look-ups.
class KeyringTest : public ::testing::Test {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    void SetUp() override {
        // Installed before the controller starts, so an alert raised during its set-up is caught
        // too.
        kw::setAlertPresenter(alerts);
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
    }
    void TearDown() override {
        // The controller is reset while the scripted presenter is still in place, so an alert
        // raised here would go to it.
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
    }
    // An empty string from setUserDict means the dictionary was accepted. The check is an EXPECT
    // because ASSERT macros only work in functions returning void.
    std::shared_ptr<SavedConnection> connection(const std::string& host, const std::string& user,
                                                const std::string& protocol, const std::string& password) {
        auto doc = std::make_shared<SavedConnection>(protocol);
        kw::PLDict d;
        d.set("RemoteHostName", host);
        d.set("Username", user);
        d.set("remotePassword", password);
        d.set("SavesPassword", "YES");
        d.set("FSRepProtocolName", protocol);
        EXPECT_EQ(doc->setUserDict(d), "");
        return doc;
    }
    // A file that is missing or is not a dictionary gives an empty dictionary instead of failing.
    kw::PLDict stored(const std::shared_ptr<KWFileSystemRep>& doc) {
        auto v = kw::readPropertyListFile(doc->documentFilePath());
        return v && v->isDict() ? v->dict() : kw::PLDict();
    }
};

// One entry goes through its whole life: absent, stored, replaced, deleted. The first read must
// come before any store under this key.
TEST_F(KeyringTest, StoreReadAndDelete) {
    const std::string key = kw::keyringKey("host.example", "alice", "FTP");
    std::string error;
    EXPECT_FALSE(kw::readPassword(key, &error));
    EXPECT_EQ(error, "") << "no entry is not an error";
    // The value has a non-ASCII character and double quotes, to show that the bytes come back
    // unchanged.
    ASSERT_TRUE(kw::storePassword(key, "s3cret \xc3\xa9 \"quoted\"", &error)) << error;
    // value_or turns a missing entry into an ordinary mismatch with readable output.
    EXPECT_EQ(kw::readPassword(key).value_or("none"), "s3cret \xc3\xa9 \"quoted\"");
    ASSERT_TRUE(kw::storePassword(key, "replaced", &error)) << error;
    EXPECT_EQ(kw::readPassword(key).value_or("none"), "replaced");
    // Keys differ by host, user and protocol.
    EXPECT_FALSE(kw::readPassword(kw::keyringKey("host.example", "alice", "SSH")));
    EXPECT_FALSE(kw::readPassword(kw::keyringKey("host.example", "bob", "FTP")));
    EXPECT_FALSE(kw::readPassword(kw::keyringKey("other.example", "alice", "FTP")));
    EXPECT_TRUE(kw::deletePassword(key, &error)) << error;
    EXPECT_FALSE(kw::readPassword(key));
}

TEST_F(KeyringTest, ASavedPasswordGoesToTheKeyringAndNeverIntoTheDocument) {
    auto doc = connection("saved.example", "carol", "SSH", "pa55-in-clear");
    doc->saveState();
    kw::PLDict file = stored(doc);
    // Shows that the file was really written; an empty dictionary would also pass the check that
    // remotePassword is absent.
    ASSERT_EQ(file.string("RemoteHostName"), "saved.example");
    EXPECT_EQ(file.string("SavesPassword"), "YES");
    EXPECT_FALSE(file.contains("remotePassword"));
    EXPECT_FALSE(anyFileHolds(kw::environment("HOME"), "pa55-in-clear"));
    EXPECT_FALSE(anyFileHolds(kw::environment("XDG_CONFIG_HOME"), "pa55-in-clear"));
    EXPECT_EQ(kw::readPassword(kw::keyringKey("saved.example", "carol", "SSH")).value_or("none"), "pa55-in-clear");
    // The dictionary read back has no password in it, so this answer can only have come from the
    // keyring.
    EXPECT_EQ(KWAppController::shared().storedPasswordFor(file), "pa55-in-clear");
    EXPECT_TRUE(alerts->shown().empty());

    // Without SavesPassword the keyring is left as it is and the document holds nothing.
    auto unsaved = connection("unsaved.example", "carol", "SSH", "not-kept");
    // Overrides the YES that connection() put into the dictionary.
    unsaved->setSavesPassword(0);
    unsaved->saveState();
    EXPECT_FALSE(stored(unsaved).contains("remotePassword"));
    EXPECT_FALSE(kw::readPassword(kw::keyringKey("unsaved.example", "carol", "SSH")));
}

TEST_F(KeyringTest, AnOlderStoredPasswordIsReadAndMovedIntoTheKeyringOnTheNextSave) {
    // "ab" in the older form: each character a byte-swapped group, the last group first.
    const std::string path = KWAppController::shared().docPathForHost("old.example", "dave", "FTP");
    kw::PLDict old;
    old.set("RemoteHostName", "old.example");
    old.set("Username", "dave");
    old.set("FSRepProtocolName", "FTP");
    old.set("SavesPassword", "YES");
    old.set("remotePassword", "88018401");
    old.set("UnknownKeyOfTheUser", "kept");
    ASSERT_TRUE(kw::writePropertyListFile(path, kw::PLValue(old)));
    // Nothing has been saved for this host yet, so the answer is read from the older form in the
    // dictionary itself.
    EXPECT_EQ(KWAppController::shared().storedPasswordFor(old), "ab");

    // The login gives the document the password in clear; saving moves it.
    kw::PLDict login = old;
    // Only the password differs from the stored dictionary, so the other keys, the unknown one
    // included, pass through the save.
    login.set("remotePassword", "ab");
    auto doc = std::make_shared<SavedConnection>("FTP");
    ASSERT_EQ(doc->setUserDict(login), "");
    doc->saveState();
    kw::PLDict file = stored(doc);
    EXPECT_FALSE(file.contains("remotePassword")) << "the older form is gone from the file";
    EXPECT_EQ(file.string("UnknownKeyOfTheUser"), "kept");
    EXPECT_EQ(kw::readPassword(kw::keyringKey("old.example", "dave", "FTP")).value_or("none"), "ab");
    // With the older form gone from the file, the same question must now be answered from the
    // keyring.
    EXPECT_EQ(KWAppController::shared().storedPasswordFor(file), "ab");
}

TEST_F(KeyringTest, AnonymousFtpKeepsItsAddressInTheDocument) {
    auto doc = connection("ftp.example", "anonymous", "FTP", "me@example.org");
    // This flag decides where the password goes: with it set, the document keeps the value and the
    // keyring gets no entry, although SavesPassword is YES.
    doc->setIsAnonymous(1);
    doc->saveState();
    kw::PLDict file = stored(doc);
    EXPECT_EQ(file.string("remotePassword"), "me@example.org");
    EXPECT_FALSE(kw::readPassword(kw::keyringKey("ftp.example", "anonymous", "FTP")));
    EXPECT_EQ(KWAppController::shared().storedPasswordFor(file), "me@example.org");
}

TEST_F(KeyringTest, SwitchingSavingOffRemovesTheSavedPassword) {
    auto doc = connection("off.example", "frank", "SSH", "was-saved");
    doc->saveState();
    const std::string key = kw::keyringKey("off.example", "frank", "SSH");
    // Confirms the entry exists first; otherwise its absence after the second save would prove
    // nothing.
    ASSERT_EQ(kw::readPassword(key).value_or("none"), "was-saved");
    doc->setSavesPassword(0);
    doc->saveState();
    EXPECT_FALSE(kw::readPassword(key)) << "the keyring keeps nothing once saving is off";
    EXPECT_EQ(stored(doc).string("SavesPassword"), "NO");
    EXPECT_TRUE(alerts->shown().empty());

    // A document that says so is never offered a password the keyring may still hold.
    ASSERT_TRUE(kw::storePassword(key, "left-behind"));
    kw::PLDict file = stored(doc);
    EXPECT_EQ(KWAppController::shared().storedPasswordFor(file), "");
    // Changes only the copy in memory. The same entry is now returned, which shows that the flag
    // alone withheld it above.
    file.set("SavesPassword", "YES");
    EXPECT_EQ(KWAppController::shared().storedPasswordFor(file), "left-behind");
}

// A shell connection as the program makes it, with a home directory so that it saves.
class ShellConnection : public KWRexecFileSystemRep {
public:
    ShellConnection() { setHomeDirectoryRep(KWFileRep::newWithType(KWTypeHome, "home", this)); }
};

TEST_F(KeyringTest, EachPortKeepsItsOwnPasswordAndDocument) {
    kw::registerShellProtocols();
    // Taken from the class, so that the last case can spell out the standard port whatever its
    // number is.
    const std::string own = std::to_string(KWRexecFileSystemRep::standardPort());
    // An entry saved before ports were part of the names is still the protocol's own port's.
    ASSERT_TRUE(kw::storePassword("UNIX://alice@127.0.0.1", "own-port"));
    // A port can come from the host name or from KWCustomPort, and either way it must appear as
    // host:port in the document name. The last case names the standard port explicitly and must
    // end up with the same document and password as the first, which names none.
    struct Case {
        std::string host, customPort, password, document;
    } cases[] = {
        {"127.0.0.1", "", "own-port", "127.0.0.1@alice@UNIX.kwd"},
        {"127.0.0.1:2222", "", "port-2222", "127.0.0.1:2222@alice@UNIX.kwd"},
        {"127.0.0.1", "2323", "port-2323", "127.0.0.1:2323@alice@UNIX.kwd"},
        {"127.0.0.1:" + own, "", "own-port", "127.0.0.1@alice@UNIX.kwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.customPort);
        auto doc = std::make_shared<ShellConnection>();
        kw::PLDict d;
        d.set("RemoteHostName", c.host);
        d.set("Username", "alice");
        d.set("remotePassword", c.password);
        d.set("SavesPassword", "YES");
        if (!c.customPort.empty()) d.set("KWCustomPort", c.customPort);
        ASSERT_EQ(doc->setUserDict(d), "");
        doc->saveState();
        EXPECT_EQ(doc->documentFilePath(), KWConnectionDocuments::documentDirectory().value_or("") + "/" + c.document);
        // Reads the file just written and looks the password up from it, so a document name and a
        // keyring key that disagreed on the port would show here.
        EXPECT_EQ(KWAppController::shared().storedPasswordFor(stored(doc)), c.password);
    }
    // Read after all the cases have saved, so an entry overwritten by a later case would be
    // noticed.
    EXPECT_EQ(kw::readPassword("UNIX://alice@127.0.0.1").value_or("none"), "own-port");
    EXPECT_EQ(kw::readPassword("UNIX://alice@127.0.0.1:2222").value_or("none"), "port-2222");
    EXPECT_EQ(kw::readPassword("UNIX://alice@127.0.0.1:2323").value_or("none"), "port-2323");
}

TEST_F(KeyringTest, ALookUpThatDoesNotWaitAnswersLaterOnTheMainThread) {
    ASSERT_TRUE(kw::storePassword(kw::keyringKey("later.example", "gina", "SSH"), "in-time"));
    struct Case {
        std::string host;
        std::optional<std::string> answer;
    } cases[] = {{"later.example", "in-time"}, {"nothing.example", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Both variables are captured by reference; runUntil below keeps the test in this scope
        // until the callback has run.
        bool answered = false;
        std::optional<std::string> answer;
        kw::readPasswordLater(kw::keyringKey(c.host, "gina", "SSH"), [&](std::optional<std::string> p) {
            EXPECT_TRUE(kw::isMainThread());
            EXPECT_FALSE(answered) << "answered once";
            answered = true;
            answer = std::move(p);
        });
        // The callback must not run inside the call itself, even when the answer is that there is
        // no entry.
        EXPECT_FALSE(answered) << "nothing waits for the keyring";
        ASSERT_TRUE(kwtest::runUntil([&] { return answered; }, 15));
        // For the unknown host the expected answer is nullopt; the answered flag is what tells
        // that apart from no answer at all.
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(KeyringTest, AKeyringThatDoesNotAnswerInTimeIsGivenUpAndItsLateAnswerIsHarmless) {
    const std::string daemon = kw::environment("KW_KEYRING_DAEMON_PID");
    // The daemon can only be paused when its process id is passed in through the environment;
    // otherwise the test is skipped.
    if (daemon.empty()) GTEST_SKIP() << "the keyring daemon is not this test's to pause";
    const pid_t pid = static_cast<pid_t>(std::stol(daemon));
    const std::string key = kw::keyringKey("slow.example", "hana", "SSH");
    ASSERT_TRUE(kw::storePassword(key, "eventually"));
    // SIGSTOP freezes the daemon without ending it, so requests stay unanswered until SIGCONT. The
    // password has to be stored before this.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    std::string error;
    // Starts with a placeholder so that nullopt later proves the callback ran and reported no
    // password.
    std::optional<std::string> late = std::string("not answered yet");
    // Started before the blocking read, so both look-ups are pending while the daemon is stopped.
    kw::readPasswordLater(key, [&](std::optional<std::string> p) { late = std::move(p); });
    // A steady clock is not moved by changes to the system time.
    auto start = std::chrono::steady_clock::now();
    std::optional<std::string> read = kw::readPassword(key, &error);
    // Taken before the daemon is woken, and the checks wait until after SIGCONT, so a failed
    // expectation does not leave it stopped.
    double waited = kwtest::secondsSince(start);
    ::kill(pid, SIGCONT);
    EXPECT_FALSE(read);
    EXPECT_EQ(error, "the keyring did not answer");
    EXPECT_LT(waited, 30.0) << "the wait has an end";
    EXPECT_EQ(late, std::nullopt) << "the look-up that does not wait was given up too";
    // The answers that come now find their jobs still there, and change nothing.
    kwtest::spinFor(2);
    // A late answer that still reached the callback would have put "eventually" here.
    EXPECT_EQ(late, std::nullopt);
    // A fresh look-up works again, so giving up did not damage the stored entry or later requests.
    EXPECT_EQ(kw::readPassword(key).value_or("none"), "eventually");
}

}  // namespace

// The keyring cases need a running Secret Service; the wrapper script picks them.
class NoSecretService : public KeyringTest {};
// Uses the same fixture under a suite name of its own, so that it can be selected separately from
// the cases that need a service.
TEST_F(NoSecretService, SavingIsRefusedAndNothingIsWrittenInClear) {
    std::string error;
    // The store must both return false and fill in the reason.
    EXPECT_FALSE(kw::storePassword(kw::keyringKey("h", "u", "FTP"), "x", &error));
    EXPECT_FALSE(error.empty());
    auto doc = connection("nokeyring.example", "erin", "SSH", "never-in-clear");
    doc->saveState();
    // The second save fails in the same way and must not raise a second alert.
    doc->saveState();
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(alerts->shown().size(), 1u) << "one alert, not one per save";
    const std::string message = alerts->shown()[0].message;
    EXPECT_NE(message.find("The password for nokeyring.example was not saved"), std::string::npos) << message;
    EXPECT_NE(message.find("never in a file"), std::string::npos) << message;
    EXPECT_EQ(message.find("never-in-clear"), std::string::npos) << "the alert does not show the password";
    kw::PLDict file = stored(doc);
    // Also shows the file exists, which gives the check for the absent password below its meaning.
    EXPECT_EQ(file.string("RemoteHostName"), "nokeyring.example") << "the rest of the document is saved";
    EXPECT_FALSE(file.contains("remotePassword"));
    // Both directory trees are searched, so a password written to some file other than the
    // document would be found too.
    EXPECT_FALSE(anyFileHolds(kw::environment("HOME"), "never-in-clear"));
    EXPECT_FALSE(anyFileHolds(kw::environment("XDG_CONFIG_HOME"), "never-in-clear"));
}
