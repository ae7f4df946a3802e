// The login panel: what a login hands over for each protocol, the refusals and questions
// on the way, the visible password of anonymous FTP, filling from stored connections and
// from the connection list, the sequence of connections to open at start, a failed
// connection coming back, and finding the ssh client.
#include "LoginPanelFixture.h"
#include "UiFixture.h"

#include "engine/KWProcessPanelManager.h"
#include "platform/FileManager.h"
#include "platform/Process.h"
#include "ui/KWSSHClientPanel.h"
#include "ui/PXAppController.h"

#include <QGroupBox>
#include <QMenu>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace kwuitest {
namespace {

using Strings = std::map<std::string, std::string>;

// The string values of a dictionary, for comparing whole dictionaries in one go.
Strings strings(const kw::PLDict& d) {
    Strings out;
    // Values that are not strings, such as the ViewerDisplayList array, are left out, so two equal
    // results say nothing about those keys.
    for (const auto& [key, value] : d)
        if (value.isString()) out[key] = value.str();
    return out;
}

// Goes the other way from strings(): a dictionary made here from string pairs gives the same pairs
// back.
kw::PLDict dictOf(const Strings& values) {
    kw::PLDict d;
    for (const auto& [key, value] : values) d.set(key, value);
    return d;
}

// The older stored form of a password, which stored documents may still hold.
std::string oldStoredForm(const std::string& password) {
    // The characters are taken last to first. Each is shifted left by two bits, its low byte is
    // put before its high byte, and the result is written as four hex digits. For "x", 0x78
    // becomes 0x01E0, then 0xE001, so the text is "e001"; "pa55" becomes "d400d4008401c001",
    // beginning with its last "5".
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (auto it = password.rbegin(); it != password.rend(); ++it) {
        // The step through unsigned char matters where plain char is signed: a byte above 0x7F
        // would otherwise be widened with its sign, and the shifted value would carry extra high
        // bits.
        unsigned shifted = static_cast<unsigned>(static_cast<unsigned char>(*it)) << 2;
        unsigned value = ((shifted & 0xFF) << 8) | (shifted >> 8);
        // Shifts of 12, 8, 4 and 0 write the high digit first and keep leading zeros, so a
        // character takes four digits whatever its value.
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
    }
    return out;
}

// Builds a ViewerDisplayList with one viewer in it. The path sits two dictionaries deep, under
// ViewerPath and then RepFullPath, and the tests expect the panel to show it as the directory.
kw::PLArray viewerAt(const std::string& path) {
    kw::PLDict viewerPath;
    viewerPath.set("RepFullPath", path);
    kw::PLDict viewer;
    viewer.set("ViewerPath", viewerPath);
    return {kw::PLValue(viewer)};
}

// A connection that opens, or fails with `failure`, without a network, and keeps what it
// was given. It stands for every protocol class the panel can reach.
class RecordingConnection : public KWFileSystemRep {
public:
    // Static because the connections are made by the factories registered in SetUp, where a test
    // has no hold on the single object. One entry is added for each setUserDict, so the size tells
    // how many logins got as far as a connection. The three statics outlive a test and are reset
    // in SetUp.
    static inline std::vector<kw::PLDict> given;
    // Empty means that the opening succeeds. It is a plain string with no lock, so a test sets it
    // before the login and leaves it alone while a connection opens.
    static inline std::string failure;
    static inline std::atomic<bool> held{false};  // the opening waits (10 s at most) while set

    explicit RecordingConnection(std::string protocol) : protocol_(std::move(protocol)) {}
    std::string protocolName() const override { return protocol_; }
    std::string setUserDict(const kw::PLDict& dict) override {
        // Recorded before anything is changed, so a test sees the dictionary just as it was handed
        // over, with an empty user still empty.
        given.push_back(dict);
        // As the ssh class does, an empty user leaves the name to the client.
        kw::PLDict named = dict;
        // The "-" is put into a copy, for the base class alone; the dictionary in `given` and the
        // one the caller holds keep the empty name.
        if (named.string("Username").empty()) named.set("Username", "-");
        std::string error = KWFileSystemRep::setUserDict(named);
        // Comes after the base class has worked on the copy, so that the user name that remains is
        // the one given, even when it is empty, and not the "-". The base class's error text is
        // passed on unchanged.
        setRemoteUserName(dict.string("Username"));
        return error;
    }
    int executeThreadCommand(const std::string&, int op, KWData& errors) override {
        // Other operations return 0 at once; they neither wait for `held` nor report `failure`.
        if (op != 30) return 0;
        // `held` is read again every 10 ms, so clearing it lets the opening go on almost at once.
        // The limit of 1000 rounds keeps a test that stops early, with the flag still set, from
        // blocking for good.
        for (int i = 0; held && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (failure.empty()) return 1;
        // The text goes out through `errors` and the 2 tells that there is one; a successful
        // opening returns 1 and leaves `errors` untouched.
        errors = failure;
        return 2;
    }
    void saveState() override {}

private:
    std::string protocol_;
};

// Answers the ssh client panel each time it comes up: types the next path and presses Set,
// or presses Cancel once the paths have run out.
class SSHPanelAnswerer {
public:
    // A timer does the answering because the panel comes up while the login click is still being
    // handled: the test's own code does not go on until the panel has been answered. The lambda
    // holds `this`, so the object has to stay where it is; the timer is a member and stops with
    // it.
    explicit SSHPanelAnswerer(std::vector<std::string> paths) : paths_(std::move(paths)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
        timer_.start();
    }
    int shown() const { return shown_; }

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* panel = dynamic_cast<KWSSHClientPanel*>(w);
            if (!panel || !panel->isVisible()) continue;
            // Counted before the answer is chosen, so a panel that gets Cancel counts as well.
            ++shown_;
            std::string button = "Cancel";
            // With the paths {plain, client}, the first panel gets plain, the second gets client
            // and a third would get Cancel. With no paths the first panel is cancelled already.
            if (next_ < paths_.size()) {
                // Key clicks add to what the field holds, so text from an earlier round has to go
                // first or the two paths would run together.
                panel->sshClientPath()->clear();
                QTest::keyClicks(panel->sshClientPath(), QString::fromStdString(paths_[next_++]));
                button = "Set";
            }
            // The button is found by its label, so a change to the words "Set" or "Cancel" in the
            // panel has to be made here too, or the panel stays up unanswered.
            for (QPushButton* b : panel->findChildren<QPushButton*>())
                if (b->text().toStdString() == button) QTest::mouseClick(b, Qt::LeftButton);
            // The click may close the panel or bring up other windows, which leaves the list being
            // walked out of date. One panel is answered per tick and the next tick starts from a
            // new list.
            return;
        }
    }
    std::vector<std::string> paths_;
    size_t next_ = 0;
    int shown_ = 0;
    QTimer timer_;
};

// Gives a test a new panel, an empty directory of stored connections and scripted answers to
// alerts, with RecordingConnection in place of the protocol classes. The application controller is
// shared by all tests of the process, so SetUp sets what it relies on there and TearDown takes the
// panel out again before destroying it.
class LoginPanelTest : public UiTest {
protected:
    KWAppController& app = KWAppController::shared();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::unique_ptr<KWLoginPanel> panel;
    std::string docs;

    void SetUp() override {
        UiTest::SetUp();
        kw::setAlertPresenter(alerts);
        // The factory goes under the class name that the application's own mapping gives for the
        // protocol, so a login reaches RecordingConnection by the usual route. The name is copied
        // into the lambda because the factory is called long after this loop has ended.
        for (const char* protocol : {"UNIX", "SSH", "FTP"}) {
            std::string name = protocol;
            KWDocumentClassRegistry::registerClass(
                {app.protocolMappings().string(protocol), [name] { return std::make_shared<RecordingConnection>(name); }});
        }
        // These are statics, so what the test before left in them is still there.
        RecordingConnection::given.clear();
        RecordingConnection::failure.clear();
        RecordingConnection::held = false;
        docs = KWConnectionDocuments::documentDirectory().value_or("");
        // With an empty path, store() would write to names directly under the root of the file
        // system, so the test stops before docs is used for anything.
        ASSERT_FALSE(docs.empty());
        kw::removeRecursively(docs);
        // The removal clears out what an earlier test stored; the directory is then asked for
        // again, and the test goes on only if there still is one.
        ASSERT_TRUE(KWConnectionDocuments::documentDirectory());
        // A known client: the ssh logins below need no search unless a test wants one.
        app.setSshClientPathDefault("/usr/bin/ssh");
        freshPanel();
    }

    // The order counts. Connections go first, while the panel they may report to is still there.
    // Both controllers were given a bare pointer to the panel, so they have to let go of it before
    // the reset destroys it.
    void TearDown() override {
        closeConnections();
        app.setLoginPanelHost(nullptr);
        PXAppController::shared().setLoginPanel(nullptr);
        panel.reset();
        kw::removeRecursively(docs);
        UiTest::TearDown();
    }

    // Every connection the test opened, so that the next opens afresh.
    void closeConnections() {
        // Waits until the process panel has no rows left, so that no connection is closed in the
        // middle of being opened.
        EXPECT_TRUE(kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }));
        // A copy, because freeDoc takes documents out of the application's own list while the loop
        // is running.
        auto open = app.docArray();
        for (const auto& d : open) {
            // `doc` belongs to the fixture underneath and not to the logins of a test, so it stays
            // open.
            if (d == doc) continue;
            d->closeConnection();
            app.freeDoc(d.get());  // at once, not after the usual delay
        }
    }

    // May be called several times in a test, for a panel without any trace of what was typed or
    // filled before.
    void freshPanel() {
        app.setLoginPanelHost(nullptr);
        // The assignment builds the new panel first and destroys the old one afterwards. The
        // application was told to forget the old one above, so it never holds a pointer to a
        // destroyed panel.
        panel = std::make_unique<KWLoginPanel>();
        app.setLoginPanelHost(panel.get());
    }

    // A failed ASSERT leaves only this helper: the test is marked as failed but its next lines
    // still run. The path goes into the message to tell which document it was.
    void store(const std::string& relative, const kw::PLDict& d) {
        ASSERT_TRUE(kw::writePropertyListFile(docs + "/" + relative, kw::PLValue(d))) << relative;
    }
    static kw::PLDict stored(const std::string& host, const std::string& user, const std::string& protocol,
                             const Strings& more = {}) {
        // The extra values go in first and the three names after them, so a name given in `more`
        // as well is overwritten by the argument.
        kw::PLDict d = dictOf(more);
        d.set("RemoteHostName", host);
        d.set("Username", user);
        d.set("FSRepProtocolName", protocol);
        return d;
    }

    // ---- What a user does, on this test's panel
    void shown() { showForNewConnection(*panel); }
    void chooseProtocol(const std::string& name) { kwuitest::chooseProtocol(*panel, name); }
    void fill(const std::string& protocol, const std::string& host, const std::string& user, const std::string& password) {
        kwuitest::fill(*panel, protocol, host, user, password);
    }
    void clickLogIn() { kwuitest::clickLogIn(*panel); }
    // A new connection's names typed, up to leaving the user field.
    void typeNames(const std::string& protocol, const std::string& host, const std::string& user) {
        shown();
        // Protocol and host have to stand before the user field is left: leaving it completes the
        // names by which the stored connection is looked up.
        chooseProtocol(protocol);
        typeAndTab(panel->remoteHostText(), host);
        typeAndTab(panel->remoteUserText(), user);
    }
    std::vector<std::string> alertsShown() const {
        std::vector<std::string> out;
        // A button that an alert does not have leaves its place empty. An alert with two buttons
        // ends in "Cancel/Log In Anyway/", and one with no button names ends in "//".
        for (const auto& a : alerts->shown())
            out.push_back(a.title + " | " + a.message + " | " + a.defaultButton + "/" + a.alternateButton + "/" + a.otherButton);
        return out;
    }
    std::vector<std::string> menuTitles(QMenu* menu) const {
        std::vector<std::string> out;
        for (QAction* a : menu->actions()) out.push_back(a->text().toStdString());
        return out;
    }
    QMenu* openConnectionList() {
        // popup() returns at once, where exec() would wait for a choice, so the test can read the
        // entries and trigger one while the menu is up. The caller hides it afterwards.
        QMenu* menu = panel->knownConnectionsPopup()->menu();
        menu->popup(panel->knownConnectionsPopup()->mapToGlobal(QPoint(0, 0)));
        return menu;
    }
};

// Runs four logins through one panel, one after another, and compares the whole set of strings
// handed over. That catches a key too many as well as one missing: FTP keys must not turn up for
// UNIX or SSH, and KWInitialDirectory must be absent when no directory was typed.
TEST_F(LoginPanelTest, LogInHandsOverWhatWasTypedForEachProtocol) {
    struct Case {
        const char* protocol;
        const char* user;
        const char* password;
        const char* account;
        const char* directory;
        const char* tls;  // the "Use TLS" choice, or nothing
        bool savesPassword, passive, homeOnly;
        Strings expected;  // the controller adds LoadHomeOnly from the switch
    } cases[] = {
        {"UNIX", "me", "s3cret pass", "", "/srv/data", nullptr, true, false, true,
         {{"RemoteHostName", "zephyr"}, {"Username", "me"}, {"remotePassword", "s3cret pass"}, {"SavesPassword", "YES"},
          {"FSRepProtocolName", "UNIX"}, {"KWInitialDirectory", "/srv/data"}, {"LoadHomeOnly", "YES"}}},
        // ssh's client may pick the name and log in by key: neither is asked for
        {"SSH", "", "", "", "", nullptr, false, false, false,
         {{"RemoteHostName", "zephyr"}, {"Username", ""}, {"remotePassword", ""}, {"SavesPassword", "NO"},
          {"FSRepProtocolName", "SSH"}, {"LoadHomeOnly", "NO"}}},
        {"FTP", "me", "pw", "acct", "pub", "always", false, true, false,
         {{"RemoteHostName", "zephyr"}, {"Username", "me"}, {"remotePassword", "pw"}, {"SavesPassword", "NO"},
          {"FSRepProtocolName", "FTP"}, {"FTPAccount", "acct"}, {"FTPPassiveConnection", "YES"}, {"FTPUseTLS", "Always"},
          {"KWInitialDirectory", "pub"}, {"LoadHomeOnly", "NO"}}},
        // TLS where the server offers it, unless the user says otherwise
        {"FTP", "you", "pw", "", "", nullptr, false, false, false,
         {{"RemoteHostName", "zephyr"}, {"Username", "you"}, {"remotePassword", "pw"}, {"SavesPassword", "NO"},
          {"FSRepProtocolName", "FTP"}, {"FTPAccount", ""}, {"FTPPassiveConnection", "NO"}, {"FTPUseTLS", "IfAvailable"},
          {"LoadHomeOnly", "NO"}}},
    };
    // The cases share a panel, so their order tells something too: the third chooses "always" for
    // TLS and the fourth, which chooses nothing, still has to hand over IfAvailable. The choice
    // therefore goes back to its default for a new connection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        RecordingConnection::given.clear();
        shown();
        fill(c.protocol, "zephyr", c.user, c.password);
        // Typed only when the case has an account. For UNIX and SSH the field is disabled and
        // could not take the text.
        if (*c.account) type(panel->accountText(), c.account);
        if (c.tls) choose(panel->useTlsPopup(), c.tls);
        type(panel->directoryText(), c.directory);
        toggle(panel->savePassButton(), c.savesPassword);
        toggle(panel->usePasvButton(), c.passive);
        toggle(panel->homeOnlyButton(), c.homeOnly);
        clickLogIn();
        ASSERT_EQ(RecordingConnection::given.size(), 1u);
        EXPECT_EQ(strings(RecordingConnection::given[0]), c.expected);
        // A login with an empty user and password over ssh must pass without a question too, which
        // the second case shows.
        EXPECT_EQ(alertsShown(), std::vector<std::string>{});
        // Out of the way, not closed.
        EXPECT_TRUE(panel->isMinimized());
    }
    // The connections made here are offered from then on, those that name their user.
    QMenu* list = openConnectionList();
    EXPECT_EQ(menuTitles(list), (std::vector<std::string>{"zephyr me UNIX", "zephyr me FTP", "zephyr you FTP"}));
    list->hide();
}

// The fields must follow the protocol at once, when it is chosen, without a login or a new
// connection in between.
TEST_F(LoginPanelTest, AccountPassiveAndTlsBelongToFtpAlone) {
    shown();
    chooseProtocol("FTP");
    // Turned on first so that the last check means something: changing to UNIX has to clear the
    // switch and not merely disable it.
    toggle(panel->usePasvButton(), true);
    EXPECT_TRUE(panel->accountText()->isEnabled());
    EXPECT_TRUE(panel->useTlsPopup()->isEnabled());
    chooseProtocol("UNIX");
    EXPECT_FALSE(panel->accountText()->isEnabled());
    EXPECT_FALSE(panel->useTlsPopup()->isEnabled());
    EXPECT_FALSE(panel->usePasvButton()->isEnabled());
    EXPECT_FALSE(panel->usePasvButton()->isChecked());
}

TEST_F(LoginPanelTest, RefusalsAndQuestionsBeforeAConnectionOpens) {
    const std::string self = kw::hostName(), me = kw::loginName();
    // The tests may run as root. The cases that log in under the user's own name then get the root
    // question ahead of whatever else they ask, and the expectations have to allow for it.
    const bool root = me == "root";
    // The buttons are listed as default, alternate and other. AlertDefault therefore means Cancel
    // here and for the empty password, but Local Viewer in the question about the local host,
    // where AlertAlternate is Cancel and AlertOther opens anyway.
    const std::string rootQuestion =
        "Alert | Root login may or may not work — and if it does work, the damage you can do is enormous! | Cancel/Log In Anyway/";
    const std::string localQuestion =
        "Alert | You are connecting to the local host, you should use the Local Viewer | Local Viewer/Cancel/Open Anyway";
    const std::string emptyPassword = "Alert | Password Field is Empty! | Cancel/Log In Anyway/";
    struct Case {
        std::string what, protocol, host, user, password;
        bool firewall;
        std::vector<int> answers;
        std::vector<std::string> asked;
        bool opens;
        bool userEmptied = false, passwordFocused = false;  // where a cancel leaves the panel
    };
    // The one extra answer, "Log In Anyway", that gets a root user past the first question; empty
    // for anyone else.
    std::vector<int> pastRoot = root ? std::vector<int>{kw::AlertAlternate} : std::vector<int>{};
    // Puts the root answer in front of a case's own. As root, {AlertOther} becomes
    // {AlertAlternate, AlertOther}; for another user it stays as it is.
    auto withRoot = [&](std::vector<int> answers) {
        answers.insert(answers.begin(), pastRoot.begin(), pastRoot.end());
        return answers;
    };
    // The counterpart for the expected alerts. Answers and questions have to grow together, or
    // each answer would go to the wrong question.
    auto askedWithRoot = [&](std::vector<std::string> asked) {
        if (root) asked.insert(asked.begin(), rootQuestion);
        return asked;
    };
    // The values after the expected alerts are whether a connection opens, whether the user field
    // ends up empty and whether the password field has the focus. Cancelling the root question
    // empties the user, while cancelling the empty password question keeps the user and goes to
    // the password. "Root" shows that case counts in the name, and root over ssh that an empty
    // password is no question there.
    std::vector<Case> cases = {
        {"root, cancelled", "UNIX", "zephyr", "root", "pw", false, {kw::AlertDefault}, {rootQuestion}, false, true},
        {"root over ssh too", "SSH", "zephyr", "root", "", false, {kw::AlertAlternate}, {rootQuestion}, true},
        {"Root is another user", "UNIX", "zephyr", "Root", "pw", false, {}, {}, true},
        {"empty password, cancelled", "UNIX", "zephyr", "me", "", false, {kw::AlertDefault}, {emptyPassword}, false, false, true},
        {"empty password, logged in anyway", "UNIX", "zephyr", "me", "", false, {kw::AlertAlternate}, {emptyPassword}, true},
        {"own host, cancelled", "UNIX", self, me, "pw", false, withRoot({kw::AlertAlternate}), askedWithRoot({localQuestion}), false},
        {"own host, opened anyway", "UNIX", self, me, "pw", false, withRoot({kw::AlertOther}), askedWithRoot({localQuestion}), true},
        {"own user elsewhere", "UNIX", "zephyr", me, "pw", false, pastRoot, askedWithRoot({}), true},
        {"numeric host through the FTP firewall", "FTP", "10.1.2.3", "me", "pw", true, {},
         {"FTP Firewall Alert | You must enter a textual name for the remote host | //"}, false},
        {"numeric host over UNIX with the firewall on", "UNIX", "10.1.2.3", "me", "pw", true, {}, {}, true},
        {"numeric host over FTP without the firewall", "FTP", "10.1.2.3", "me", "pw", false, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->clear();
        alerts->script(c.answers);
        RecordingConnection::given.clear();
        // Written for both values, because a YES from one case would still hold in the next.
        setDefault("KWUseFirewallToolkit", c.firewall ? "YES" : "NO");
        shown();
        fill(c.protocol, c.host, c.user, c.password);
        clickLogIn();
        // Compares the order of the alerts as well as their text, which matters where the root
        // question has to come first.
        EXPECT_EQ(alertsShown(), c.asked);
        EXPECT_EQ(RecordingConnection::given.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(RecordingConnection::given[0].string("remotePassword"), c.password);
        }
        // A login that was refused or cancelled leaves the panel open for another try; one that
        // went through puts it away.
        EXPECT_EQ(panel->isMinimized(), c.opens);
        EXPECT_EQ(panel->remoteUserText()->text().isEmpty(), c.userEmptied);
        if (c.passwordFocused) {
            EXPECT_EQ(panel->focusWidget(), panel->currentPasswordText());
        }
    }
}

// Each case leaves out one name and has the other, so exactly one alert is expected and it has to
// name the missing field.
TEST_F(LoginPanelTest, MissingHostOrUserIsRefused) {
    struct Case {
        const char *host, *user, *says;
    } cases[] = {
        {"", "me", "You must enter a Remote Host Name"},
        {"zephyr", "", "You must enter a Remote User Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        alerts->clear();
        shown();
        fill("UNIX", c.host, c.user, "pw");
        // The button waits for both, so only Return on a disabled default or a script gets here.
        EXPECT_FALSE(panel->loginButton()->isEnabled());
        // Called directly because a disabled button ignores mouse clicks, and the refusal inside
        // login() would not be reached.
        panel->login();
        ASSERT_EQ(alerts->shown().size(), 1u);
        EXPECT_EQ(alerts->shown()[0].message, c.says);
        EXPECT_TRUE(RecordingConnection::given.empty());
    }
}

TEST_F(LoginPanelTest, TheLocalViewerInsteadOfTheOwnHost) {
    // For root two questions come up, so the first answer gets past the root warning and the
    // second picks Local Viewer. Other users see only the second question.
    alerts->script(kw::loginName() == "root" ? std::vector<int>{kw::AlertAlternate, kw::AlertDefault}
                                             : std::vector<int>{kw::AlertDefault});
    shown();
    fill("UNIX", kw::hostName(), kw::loginName(), "pw");
    clickLogIn();
    EXPECT_TRUE(RecordingConnection::given.empty());
    // The viewer belongs to the fixture's own document, and nothing was handed to a
    // RecordingConnection, so no remote connection was made. The panel is put away just as after a
    // login.
    EXPECT_TRUE(doc->mainViewer());
    EXPECT_TRUE(panel->isMinimized());
}

// There are two password fields, and currentPasswordText() names the one in use. The test goes
// back and forth between named and anonymous users and checks that field, its text and the Tab
// order.
TEST_F(LoginPanelTest, AnonymousFtpShowsItsAddress) {
    setDefault("KWAnonymousPasswd", "guest@example.org");
    shown();
    chooseProtocol("FTP");
    typeAndTab(panel->remoteHostText(), "ftp.example.org");
    typeAndTab(panel->remoteUserText(), "me");
    // Typed so that the checks below can tell whether the hidden field keeps its text while the
    // visible one is in use.
    type(panel->currentPasswordText(), "secret");
    ASSERT_EQ(panel->currentPasswordText(), panel->remotePasswordText());

    typeAndTab(panel->remoteUserText(), "anonymous");
    EXPECT_EQ(panel->currentPasswordText(), panel->remoteVisiblePasswordText());
    EXPECT_TRUE(panel->remoteVisiblePasswordText()->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->remotePasswordText()->isVisibleTo(panel.get()));
    // The Tab order has to be changed along with the fields, or Tab from the user would lead to
    // the password field that is hidden.
    EXPECT_EQ(panel->remoteUserText()->nextInFocusChain(), panel->remoteVisiblePasswordText());
    EXPECT_EQ(panel->remoteVisiblePasswordText()->text(), "guest@example.org");

    // Back to a named user: the hidden field with what was typed into it.
    typeAndTab(panel->remoteUserText(), "me");
    EXPECT_EQ(panel->currentPasswordText(), panel->remotePasswordText());
    EXPECT_EQ(panel->remotePasswordText()->text(), "secret");
    EXPECT_EQ(panel->remoteUserText()->nextInFocusChain(), panel->remotePasswordText());

    // Case counts, and only FTP has anonymous logins.
    typeAndTab(panel->remoteUserText(), "Anonymous");
    EXPECT_EQ(panel->currentPasswordText(), panel->remotePasswordText());
    chooseProtocol("UNIX");
    typeAndTab(panel->remoteUserText(), "anonymous");
    EXPECT_EQ(panel->currentPasswordText(), panel->remotePasswordText());

    chooseProtocol("FTP");
    // The user is "anonymous" already, so the change of protocol alone has to bring the visible
    // field back, without the user field being left again.
    EXPECT_EQ(panel->currentPasswordText(), panel->remoteVisiblePasswordText());
    clickLogIn();
    ASSERT_EQ(RecordingConnection::given.size(), 1u);
    // The hidden field had "secret" typed into it earlier, so this also shows that the password is
    // read from the field in use.
    EXPECT_EQ(RecordingConnection::given[0].string("remotePassword"), "guest@example.org");
}

// The default address is set to something else, so the stored one has to win over it. It is
// offered although SavesPassword is NO; for a named user the same setting keeps a password from
// being offered, as a later test checks.
TEST_F(LoginPanelTest, AStoredAnonymousAddressIsOfferedWhateverTheSaveSwitch) {
    setDefault("KWAnonymousPasswd", "guest@example.org");
    store("ftp.example.org@anonymous@FTP.kwd", stored("ftp.example.org", "anonymous", "FTP",
                                                      {{"remotePassword", "me@example.net"}, {"SavesPassword", "NO"}}));
    shown();
    chooseProtocol("FTP");
    typeAndTab(panel->remoteHostText(), "ftp.example.org");
    typeAndTab(panel->remoteUserText(), "anonymous");
    EXPECT_EQ(panel->remoteVisiblePasswordText()->text(), "me@example.net");
    EXPECT_FALSE(panel->savePassButton()->isChecked());
}

// Each case puts known values into the panel, leaves the user field and looks at which values were
// replaced, which were switched off and which stayed.
TEST_F(LoginPanelTest, TypingAHostAndUserFillsFromTheStoredConnection) {
    struct Case {
        const char* what;
        kw::PLDict document;  // none: no stored connection
        bool homeOnly, passive, savesPassword;
        const char *password, *directory, *tls;
    };
    kw::PLDict full = stored("zephyr", "me", "FTP",
                             {{"LoadHomeOnly", "YES"}, {"FTPPassiveConnection", "YES"}, {"SavesPassword", "YES"},
                              {"FTPUseTLS", "Never"}, {"remotePassword", oldStoredForm("pa55")}});
    full.set("ViewerDisplayList", viewerAt("/srv/a"));
    kw::PLDict emptyViewers = stored("zephyr", "me", "FTP", {{"SavesPassword", "NO"}, {"remotePassword", oldStoredForm("x")}});
    // A list that is there but empty is different from no list: here the typed directory stays,
    // while a document without the key empties it.
    emptyViewers.set("ViewerDisplayList", kw::PLArray{});
    // The first two results after the document start from switches that were turned on. Home only
    // stays on when its key is missing, but passive goes off, and so does the save switch. A typed
    // password stays if no document says otherwise and is emptied by SavesPassword NO. Having no
    // document gives the same result as one with nothing but the names.
    const std::vector<Case> cases = {
        {"everything stored", full, true, true, true, "pa55", "/srv/a", "never"},
        // Keys that are missing: passive goes off, TLS goes back to its default, the directory
        // is emptied, the rest stays.
        {"nothing stored but the names", stored("zephyr", "me", "FTP"), true, false, false, "typed", "", "if available"},
        {"no saved viewers and no saved password", emptyViewers, true, false, false, "", "/typed", "if available"},
        {"no stored connection", kw::PLDict(), true, false, false, "typed", "", "if available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The document of the case before would otherwise still be found, above all in the last
        // case, which needs there to be none.
        kw::removeRecursively(docs + "/zephyr@me@FTP.kwd");
        if (!c.document.empty()) store("zephyr@me@FTP.kwd", c.document);
        shown();
        chooseProtocol("FTP");
        typeAndTab(panel->remoteHostText(), "zephyr");
        // What the panel holds before the user's name completes the connection's names.
        type(panel->currentPasswordText(), "typed");
        // The values set from here on differ from what at least one case expects, so a value that
        // was kept can be told from one that was filled. "always" is the result of no case at all.
        type(panel->directoryText(), "/typed");
        toggle(panel->homeOnlyButton(), true);
        toggle(panel->usePasvButton(), true);
        toggle(panel->savePassButton(), true);
        choose(panel->useTlsPopup(), "always");
        typeAndTab(panel->remoteUserText(), "me");
        // A saved password may come from the keyring, which answers later.
        kwtest::runUntil([&] { return panel->currentPasswordText()->text().toStdString() == c.password; }, 5);
        EXPECT_EQ(panel->homeOnlyButton()->isChecked(), c.homeOnly);
        EXPECT_EQ(panel->usePasvButton()->isChecked(), c.passive);
        EXPECT_EQ(panel->savePassButton()->isChecked(), c.savesPassword);
        // The wait above does not check its own result. If the password never arrives, this is
        // where it shows, with both texts.
        EXPECT_EQ(panel->currentPasswordText()->text().toStdString(), c.password);
        EXPECT_EQ(panel->directoryText()->text().toStdString(), c.directory);
        EXPECT_EQ(panel->useTlsPopup()->currentText().toStdString(), c.tls);
        EXPECT_EQ(panel->currentPasswordText()->echoMode(), QLineEdit::Password);
    }
}

// A password taken from a stored connection has to disappear as soon as the panel names another
// connection, or Log In would send it to the wrong host. The test tries both ways of filling
// against six changes, twelve runs in all, and checks the field as well as what is sent.
TEST_F(LoginPanelTest, AFilledPasswordGoesOnlyToTheConnectionItCameFrom) {
    store("zephyr@me@UNIX.kwd", stored("zephyr", "me", "UNIX", {{"SavesPassword", "YES"}, {"remotePassword", oldStoredForm("pa55")}}));
    alerts->setFallback(kw::AlertAlternate);  // "Log In Anyway" with an empty password
    auto password = [&] { return panel->remotePasswordText()->text().toStdString(); };
    struct Fill {
        const char* what;
        std::function<void()> run;
    } fills[] = {
        {"from the connection list",
         [&] {
             app.openKnownConnectionFor("zephyr", "me", "UNIX");
             // The changes type into fields and leave them with Tab, and keyboard focus moves
             // between fields properly only once the window is active.
             ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), 2000));
         }},
        {"from typing its names",
         [&] {
             typeNames("UNIX", "zephyr", "me");
             ASSERT_TRUE(kwtest::runUntil([&] { return password() == "pa55"; }));
         }},
    };
    // The second change presses one key and does not leave the field: the password has to go with
    // the first edit, not when the host is complete. The last two changes still name the same
    // connection, so the password must be there at the login.
    struct Change {
        const char* what;
        std::function<void()> run;
        const char* sent;  // the password Log In sends afterwards
    } changes[] = {
        {"another host", [&] { typeAndTab(panel->remoteHostText(), "elsewhere"); }, ""},
        {"the host being edited", [&] { QTest::keyClick(panel->remoteHostText(), Qt::Key_X); }, ""},
        {"another user", [&] { typeAndTab(panel->remoteUserText(), "you"); }, ""},
        {"another protocol", [&] { chooseProtocol("SSH"); }, ""},
        {"the same names typed again", [&] { typeAndTab(panel->remoteHostText(), "zephyr"); }, "pa55"},
        {"only the directory", [&] { type(panel->directoryText(), "/srv"); }, "pa55"},
    };
    for (const Fill& f : fills) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(f.what) + ", then " + c.what);
            closeConnections();
            RecordingConnection::given.clear();
            // A new panel for each run, so that neither the change nor the password of the run
            // before can be what the checks see.
            freshPanel();
            f.run();
            // Without this an expected empty password would prove nothing, since the field might
            // never have been filled.
            ASSERT_EQ(password(), "pa55");
            c.run();
            // Gives the field up to two seconds to settle. The result is not looked at here,
            // because the check below reports a wrong text.
            kwtest::runUntil([&] { return password() == c.sent; }, 2);
            kwtest::spinFor(0.05);  // a late answer from the keyring would show now
            EXPECT_EQ(password(), c.sent);
            clickLogIn();
            // The login goes through even with the password gone: over UNIX the question about the
            // empty field gets the fallback answer, "Log In Anyway".
            ASSERT_EQ(RecordingConnection::given.size(), 1u);
            EXPECT_EQ(RecordingConnection::given[0].string("remotePassword"), c.sent);
        }
    }
    // A password the user typed is theirs to send wherever they like.
    RecordingConnection::given.clear();
    freshPanel();
    shown();
    fill("UNIX", "zephyr", "me", "mine");
    typeAndTab(panel->remoteHostText(), "elsewhere");
    kwtest::spinFor(0.05);
    // The same change of host that clears a filled password leaves this one, so the panel has to
    // know where its password came from.
    EXPECT_EQ(password(), "mine");
}

// The stored document does hold a password, but SavesPassword is NO. None of the three ways into
// the panel may show it. AutoOpen is there for the third one, which takes up only connections
// marked with it.
TEST_F(LoginPanelTest, APasswordThatIsNotToBeSavedIsNeverOffered) {
    store("zephyr@me@UNIX.kwd", stored("zephyr", "me", "UNIX",
                                       {{"SavesPassword", "NO"}, {"remotePassword", oldStoredForm("pa55")}, {"AutoOpen", "YES"}}));
    struct Fill {
        const char* what;
        std::function<void()> run;
    } fills[] = {
        {"from the connection list", [&] { app.openKnownConnectionFor("zephyr", "me", "UNIX"); }},
        {"from typing its names", [&] { typeNames("UNIX", "zephyr", "me"); }},
        {"at start", [&] { app.loadConnections(); }},
    };
    for (const Fill& f : fills) {
        SCOPED_TRACE(f.what);
        freshPanel();
        f.run();
        kwtest::spinFor(0.05);
        // Shows that the connection was really filled in; without it the empty password below
        // could come from a panel that nothing had reached.
        ASSERT_EQ(panel->remoteHostText()->text(), "zephyr");
        EXPECT_EQ(panel->currentPasswordText()->text(), "");
        EXPECT_FALSE(panel->savePassButton()->isChecked());
    }
}

// Both documents have "zephyr" as RemoteHostName and differ in KWCustomPort and in the file name.
// The panel writes the second as "zephyr:2222", and that is also what a user types to get it.
// Marker is a key of the test's own that tells the two documents apart after a login.
TEST_F(LoginPanelTest, EachPortHasAStoredConnectionOfItsOwn) {
    store("zephyr@me@UNIX.kwd", stored("zephyr", "me", "UNIX",
                                       {{"SavesPassword", "YES"}, {"remotePassword", oldStoredForm("one")}, {"Marker", "default"}}));
    store("zephyr:2222@me@UNIX.kwd", stored("zephyr", "me", "UNIX",
                                            {{"KWCustomPort", "2222"}, {"SavesPassword", "YES"},
                                             {"remotePassword", oldStoredForm("two")}, {"Marker", "2222"}}));
    // The files were written behind the application's back, so the list has to be read again
    // before it can offer them.
    app.reloadConnectionMenus();
    auto password = [&] { return panel->currentPasswordText()->text().toStdString(); };
    // The host with the port comes first and the plain one after it, so the second round also has
    // to replace a password that was filled in.
    for (auto [host, expected] : {std::pair{"zephyr:2222", "two"}, std::pair{"zephyr", "one"}}) {
        SCOPED_TRACE(host);
        typeNames("UNIX", host, "me");
        EXPECT_TRUE(kwtest::runUntil([&] { return password() == expected; }));
    }

    QMenu* list = openConnectionList();
    // An ASSERT, because the next line takes the first entry and relies on which one it is.
    ASSERT_EQ(menuTitles(list), (std::vector<std::string>{"zephyr:2222 me UNIX", "zephyr me UNIX"}));
    list->actions()[0]->trigger();
    list->hide();
    EXPECT_EQ(panel->remoteHostText()->text(), "zephyr:2222");
    EXPECT_EQ(password(), "two");
    clickLogIn();
    ASSERT_EQ(RecordingConnection::given.size(), 1u);
    // Marker is on no field of the panel, so it can only have come from the stored document. It
    // shows that the login found the one for port 2222.
    EXPECT_EQ(RecordingConnection::given[0].string("Marker"), "2222");
    EXPECT_EQ(RecordingConnection::given[0].string("remotePassword"), "two");
}

// With host and user incomplete there is no connection for the switches to belong to, so leaving
// the empty user field has to turn off the two that were just turned on.
TEST_F(LoginPanelTest, EmptyNamesSwitchTheConnectionsSettingsOff) {
    shown();
    chooseProtocol("FTP");
    typeAndTab(panel->remoteHostText(), "zephyr");
    toggle(panel->homeOnlyButton(), true);
    toggle(panel->usePasvButton(), true);
    typeAndTab(panel->remoteUserText(), "");
    EXPECT_FALSE(panel->loginButton()->isEnabled());
    EXPECT_FALSE(panel->homeOnlyButton()->isChecked());
    EXPECT_FALSE(panel->usePasvButton()->isChecked());
    // ssh needs no user: the button comes back when the protocol changes.
    chooseProtocol("SSH");
    EXPECT_TRUE(panel->loginButton()->isEnabled());
    // ssh does without a user but not without a host, so the button goes off again.
    typeAndTab(panel->remoteHostText(), "");
    EXPECT_FALSE(panel->loginButton()->isEnabled());
}

// Goes from the files to the list, from the list to the panel and from the panel to the
// connection, checking the values at each stop.
TEST_F(LoginPanelTest, TheConnectionListFillsThePanel) {
    kw::PLDict zephyr = stored("zephyr", "me", "UNIX",
                               {{"SavesPassword", "YES"}, {"remotePassword", oldStoredForm("pa55")}, {"LoadHomeOnly", "YES"}});
    zephyr.set("ViewerDisplayList", viewerAt("/srv/a"));
    store("zephyr@me@UNIX.kwd", zephyr);
    // A directory among the documents becomes a submenu of the same name, here "work" with one
    // entry, and its connection is not listed at the top level.
    ASSERT_TRUE(kw::makePrivateDirectories(docs + "/work"));
    store("work/alpha@ann@SSH.kwd", stored("alpha", "ann", "SSH"));
    app.reloadConnectionMenus();

    QMenu* list = openConnectionList();
    ASSERT_EQ(menuTitles(list), (std::vector<std::string>{"work", "zephyr me UNIX"}));
    // The next line goes through this pointer, so a plain entry in this place has to end the test
    // here.
    ASSERT_TRUE(list->actions()[0]->menu());
    EXPECT_EQ(menuTitles(list->actions()[0]->menu()), std::vector<std::string>{"alpha ann SSH"});
    list->actions()[1]->trigger();
    list->hide();

    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->protocolPopup()->currentText(), "UNIX");
    EXPECT_EQ(panel->remoteHostText()->text(), "zephyr");
    EXPECT_EQ(panel->remoteUserText()->text(), "me");
    EXPECT_EQ(panel->currentPasswordText()->text(), "pa55");
    EXPECT_EQ(panel->directoryText()->text(), "/srv/a");
    EXPECT_TRUE(panel->homeOnlyButton()->isChecked());
    EXPECT_TRUE(panel->savePassButton()->isChecked());
    // All named: Return logs in, but nothing happens by itself.
    EXPECT_EQ(panel->focusWidget(), panel->loginButton());
    EXPECT_TRUE(RecordingConnection::given.empty());

    clickLogIn();
    ASSERT_EQ(RecordingConnection::given.size(), 1u);
    // The stored connection lies under what the panel says; its saved viewers still fit.
    const kw::PLDict& opened = RecordingConnection::given[0];
    EXPECT_EQ(opened.string("remotePassword"), "pa55");
    EXPECT_EQ(opened.string("KWInitialDirectory"), "/srv/a");
    // The directory was not edited after the filling, so the list of viewers still belongs to it.
    // strings() would not show this key, since its value is an array.
    EXPECT_TRUE(opened.contains("ViewerDisplayList"));
}

// Looks at the application's menu and not at the panel's own list, which the other tests open. The
// panel is handed to the menu controller here and taken away from it in TearDown.
TEST_F(LoginPanelTest, TheConnectionMenuOffersNewAndKnownConnections) {
    PXAppController& menus = PXAppController::shared();
    menus.setUp();
    menus.setLoginPanel(panel.get());
    QAction* newConnection = menus.action("newDocument");
    ASSERT_TRUE(newConnection);
    EXPECT_EQ(newConnection->shortcut(), QKeySequence("Ctrl+K"));
    QMenu* connection = nullptr;
    // Finds the menu from the action that sits in it, so the test does not depend on where that
    // menu is in the menu bar.
    for (QObject* o : newConnection->associatedObjects())
        if (auto* m = qobject_cast<QMenu*>(o)) connection = m;
    ASSERT_TRUE(connection);
    QMenu* known = nullptr;
    for (QAction* a : connection->actions())
        if (a->menu() && a->text() == "Known Connections") known = a->menu();
    ASSERT_TRUE(known);
    // The submenu is looked at after the menu has been opened, as a user would see it. Opening and
    // hiding it is enough, and popup() does not wait for a choice.
    auto look = [&]() {
        connection->popup(QPoint(0, 0));
        connection->hide();
    };
    look();
    // There are no stored connections yet, since SetUp cleared the directory, so the submenu has
    // to be disabled and not open empty.
    EXPECT_FALSE(known->menuAction()->isEnabled());

    // A connection stored since the last look is there at the next.
    store("zephyr@me@UNIX.kwd", stored("zephyr", "me", "UNIX"));
    app.reloadConnectionMenus();
    look();
    EXPECT_TRUE(known->menuAction()->isEnabled());
    ASSERT_EQ(menuTitles(known), std::vector<std::string>{"zephyr me UNIX"});

    newConnection->trigger();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->remoteHostText()->text(), "");
    known->actions()[0]->trigger();
    EXPECT_EQ(panel->remoteHostText()->text(), "zephyr");
    EXPECT_EQ(panel->remoteUserText()->text(), "me");
}

// The entries marked AutoOpen are shown in the panel one by one, and each is logged in or skipped.
// The first part walks through to the end, the second breaks off in three ways and checks that
// nothing of the sequence is left.
TEST_F(LoginPanelTest, TheConnectionsToOpenAtStartOneAfterAnother) {
    for (const char* host : {"alpha", "beta", "gamma"})
        store(std::string(host) + "@u@UNIX.kwd",
              stored(host, "u", "UNIX", {{"AutoOpen", "YES"}, {"SavesPassword", "YES"}, {"remotePassword", oldStoredForm("pw")}}));
    // Has no AutoOpen and must never show up in the sequence; otherwise the second skip would lead
    // to another entry and not to the end.
    store("delta@u@UNIX.kwd", stored("delta", "u", "UNIX"));
    auto host = [&]() { return panel->remoteHostText()->text().toStdString(); };

    {
        SCOPED_TRACE("skip, log in, skip past the end");
        app.loadConnections();
        ASSERT_TRUE(panel->isVisible());
        ASSERT_TRUE(panel->autoLoginBox());
        EXPECT_TRUE(panel->autoLoginBox()->isVisibleTo(panel.get()));
        EXPECT_EQ(host(), "alpha");
        QTest::mouseClick(panel->skipAutoButton(), Qt::LeftButton);
        EXPECT_EQ(host(), "beta");
        EXPECT_EQ(panel->currentPasswordText()->text(), "pw");
        clickLogIn();
        // While the sequence runs, a login brings up the next entry where it would otherwise put
        // the panel away.
        EXPECT_EQ(host(), "gamma");
        EXPECT_FALSE(panel->isMinimized());
        QTest::mouseClick(panel->skipAutoButton(), Qt::LeftButton);
        // Past the last entry the panel is closed altogether, not minimized.
        EXPECT_FALSE(panel->isVisible());
        EXPECT_FALSE(panel->autoLoginRuns());
        EXPECT_FALSE(panel->autoLoginBox());
        EXPECT_TRUE(app.autoLoginArray().empty());
        // Of the three entries one was logged in and two were skipped, so skipping must not hand
        // anything over.
        ASSERT_EQ(RecordingConnection::given.size(), 1u);
        EXPECT_EQ(RecordingConnection::given[0].string("RemoteHostName"), "beta");
        EXPECT_EQ(RecordingConnection::given[0].string("remotePassword"), "pw");
    }
    // Qt counts a minimized window as visible, so the first two endings expect both values to be
    // true and only the closed panel expects neither.
    struct Ending {
        const char* what;
        std::function<void()> end;
        bool visible, minimized;
    } endings[] = {
        {"cancel", [&] { QTest::mouseClick(panel->cancelAutoButton(), Qt::LeftButton); }, true, true},
        {"miniaturize", [&] { panel->showMinimized(); }, true, true},
        {"close", [&] { panel->close(); }, false, false},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        freshPanel();
        app.loadConnections();
        ASSERT_TRUE(panel->autoLoginRuns());
        e.end();
        // The sequence has to be over as soon as the action returns, while the box with its
        // buttons may take a little longer to go.
        EXPECT_FALSE(panel->autoLoginRuns());
        EXPECT_TRUE(app.autoLoginArray().empty());
        EXPECT_EQ(panel->isVisible(), e.visible);
        EXPECT_EQ(panel->isMinimized(), e.minimized);
        kwtest::spinFor(0.02);  // the box goes once the click is over
        EXPECT_FALSE(panel->autoLoginBox());
        // Later logins put the panel away rather than showing another entry.
        RecordingConnection::given.clear();
        shown();
        fill("UNIX", "epsilon", "u", "pw");
        clickLogIn();
        EXPECT_TRUE(panel->isMinimized());
        // If anything of the sequence were left, the login would have put one of the stored hosts
        // into the panel.
        EXPECT_EQ(host(), "epsilon");
        EXPECT_EQ(RecordingConnection::given.size(), 1u);
    }
}

// The one stored connection is not marked AutoOpen, so loading must neither show the panel nor
// start a sequence.
TEST_F(LoginPanelTest, NothingToOpenAtStartLeavesThePanelAlone) {
    store("delta@u@UNIX.kwd", stored("delta", "u", "UNIX"));
    app.loadConnections();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->autoLoginRuns());
    kwtest::spinFor(0.02);
    EXPECT_FALSE(panel->autoLoginBox());
}

// A login that fails late has to bring back what was entered for it, switches and password
// included, even though the panel has been emptied for something else by then.
TEST_F(LoginPanelTest, AFailedConnectionComesBackToThePanel) {
    RecordingConnection::failure = "connection refused";
    // Keeps the opening from failing until the panel has been put to other use. Both statics are
    // set before the login, so the connection finds them from the start.
    RecordingConnection::held = true;
    alerts->setFallback(kw::AlertAlternate);  // "Close Connection"
    shown();
    fill("UNIX", "zephyr", "me", "pw");
    toggle(panel->homeOnlyButton(), true);
    toggle(panel->savePassButton(), true);
    clickLogIn();
    EXPECT_TRUE(panel->isMinimized());
    // Meanwhile the user starts on another connection.
    panel->newDocument();
    // Makes sure that the panel was emptied, so that "zephyr" below can only come from the failed
    // connection.
    ASSERT_EQ(panel->remoteHostText()->text(), "");
    RecordingConnection::held = false;
    // Fifteen seconds is more than the ten an opening can be held, so the wait does not run out
    // before the failure can arrive.
    ASSERT_TRUE(kwtest::runUntil([&] { return panel->remoteHostText()->text() == "zephyr"; }, 15));
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].title, "Connection Error");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isMinimized());
    EXPECT_EQ(panel->protocolPopup()->currentText(), "UNIX");
    EXPECT_EQ(panel->remoteHostText()->text(), "zephyr");
    EXPECT_EQ(panel->remoteUserText()->text(), "me");
    EXPECT_EQ(panel->currentPasswordText()->text(), "pw");
    EXPECT_TRUE(panel->homeOnlyButton()->isChecked());
    EXPECT_TRUE(panel->savePassButton()->isChecked());
}

TEST_F(LoginPanelTest, NewConnectionEmptiesThePanel) {
    shown();
    fill("UNIX", "zephyr", "me", "pw");
    type(panel->directoryText(), "/srv");
    toggle(panel->homeOnlyButton(), true);
    panel->newDocument();
    EXPECT_EQ(panel->remoteHostText()->text(), "");
    // The user is not emptied like the rest but set to the name of the account that runs the
    // program, so the host is what is left to type. That is also where the focus goes.
    EXPECT_EQ(panel->remoteUserText()->text().toStdString(), kw::loginName());
    EXPECT_EQ(panel->currentPasswordText()->text(), "");
    EXPECT_EQ(panel->directoryText()->text(), "");
    EXPECT_FALSE(panel->homeOnlyButton()->isChecked());
    EXPECT_EQ(panel->focusWidget(), panel->remoteHostText());
    // A put-away panel comes back.
    panel->showMinimized();
    panel->newDocument();
    EXPECT_FALSE(panel->isMinimized());
    EXPECT_TRUE(panel->isVisible());
}

// The two flags go to the panel's passive and home only switches, but only when host, user and
// protocol all match. The last three cases are each wrong in one of them.
TEST_F(LoginPanelTest, PreferencesChangedElsewhereReachTheSameConnection) {
    struct Case {
        const char *host, *user, *protocol;
        bool follows;
    } cases[] = {
        {"zephyr", "me", "FTP", true},
        {"other", "me", "FTP", false},
        {"zephyr", "you", "FTP", false},
        {"zephyr", "me", "UNIX", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.user + " " + c.protocol);
        // The first case leaves both switches on, so the later ones also rely on a new connection
        // turning them off.
        shown();
        fill("FTP", "zephyr", "me", "pw");
        panel->prefsChangedFor(c.host, c.user, c.protocol, true, true);
        EXPECT_EQ(panel->usePasvButton()->isChecked(), c.follows);
        EXPECT_EQ(panel->homeOnlyButton()->isChecked(), c.follows);
    }
}

// Here the search for the ssh client is the subject, so these tests start with no client known.
// The executable is a small script in the test's own directory, and its presence, its permissions
// and the places searched are all under the test's control.
class SSHClientTest : public LoginPanelTest {
protected:
    std::string client;  // an executable stand-in for the ssh client

    void SetUp() override {
        LoginPanelTest::SetUp();
        // Has to follow the base class's SetUp, which names a client so that the other tests need
        // no search.
        app.setSshClientPathDefault("");
        client = tmp.file("ssh");
        kwtest::writeFile(client, "#!/bin/sh\nexit 0\n");
        ::chmod(client.c_str(), 0755);
        // An ordinary file without execute permission, for the cases where a path exists but is
        // not a program.
        kwtest::writeFile(tmp.file("plain"), "not a program\n");
        // The application writes this key itself when a client has been named, without the test
        // calling setDefault, so it is noted here by hand.
        changedDefaults_.push_back("SSHClientPath");
    }
    void logInOverSSH() {
        shown();
        fill("SSH", "zephyr", "me", "");
        clickLogIn();
    }
};

TEST_F(SSHClientTest, AClientInTheUsualPlacesIsUsedAndNotRemembered) {
    // Three places that must be passed over come before the right one: no file, a file that is not
    // executable and a directory. Directories usually have their execute bits set, so a look at
    // the permissions alone would accept the third.
    panel->setSSHClientCandidates({tmp.file("missing"), tmp.file("plain"), tmp.path(), client});
    EXPECT_EQ(panel->validSSHClientPath(), client);
    // With no paths to type it would cancel the panel. In the first login it only shows that the
    // panel never came up.
    SSHPanelAnswerer answerer({});
    logInOverSSH();
    EXPECT_EQ(RecordingConnection::given.size(), 1u);
    EXPECT_EQ(answerer.shown(), 0);
    // A client found by searching is not written down, either in the stored defaults or in the
    // application's own setting. The next login therefore searches afresh, which the second half
    // relies on.
    EXPECT_EQ(kw::UserDefaults::standard().stringForKey("SSHClientPath"), "");
    EXPECT_EQ(app.sshClientPathDefault(), "");

    // The next login looks again: now there is none, and the user gives up.
    ::unlink(client.c_str());
    logInOverSSH();
    EXPECT_EQ(answerer.shown(), 1);
    // Still the one from the first login: giving up on the client ends the login before a
    // connection is handed anything.
    EXPECT_EQ(RecordingConnection::given.size(), 1u);
    EXPECT_EQ(alertsShown(), std::vector<std::string>{"Alert | Cannot find ssh client, connection aborted | //"});
    EXPECT_EQ(app.sshClientPathDefault(), "");
}

TEST_F(SSHClientTest, TheUserNamesTheClientUntilItIsAProgram) {
    // An empty list keeps an ssh client that is installed on the machine from being found, which
    // would leave nothing to ask.
    panel->setSSHClientCandidates({});
    SSHPanelAnswerer answerer({tmp.file("plain"), client});
    logInOverSSH();
    // Both rounds belong to a single login. The path that is no program brings an alert and then
    // the panel again, and the second path lets the login go on.
    EXPECT_EQ(answerer.shown(), 2);
    EXPECT_EQ(alertsShown(), std::vector<std::string>{"Alert | No executable file found at " + tmp.file("plain") + " | //"});
    ASSERT_EQ(RecordingConnection::given.size(), 1u);
    EXPECT_EQ(app.sshClientPathDefault(), client);
    EXPECT_EQ(kw::UserDefaults::standard().stringForKey("SSHClientPath"), client);
    // Read from the file itself, because the two checks above would also pass if the path were
    // kept in memory and lost at the end of the program.
    auto written = kw::readPropertyListFile(kw::UserDefaults::standard().persistentPath());
    ASSERT_TRUE(written && written->isDict());
    EXPECT_EQ(written->dict().string("SSHClientPath"), client);

    // Known from then on.
    logInOverSSH();
    // The count stays at two while the logins go up to two: the remembered path is used without
    // asking.
    EXPECT_EQ(answerer.shown(), 2);
    EXPECT_EQ(RecordingConnection::given.size(), 2u);
}

}  // namespace
}  // namespace kwuitest
