/*
 * Gathers host, user, password and options in a window and turns them into the dictionary from
 * which the controller opens a connection. The panel is filled in two ways: runLoginPanel takes
 * explicit values or the next connection to open at start, and controlTextDidEndEditing takes the
 * stored connection that matches what was typed. Both first let setPasswordVisible choose the
 * password field, because currentPasswordText_ decides where a password is written and read.
 * passwordSource_ and passwordLookup_ tie a filled password to its connection, so code that fills
 * or clears the field calls passwordFilled afterwards. currentAutoLoginEnum_ has a value just
 * while the start sequence runs.
 */
#include "ui/KWLoginPanel.h"

#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "remote/KWRemoteFileSystemRep.h"
#include "shell/KWSSHFileSystemRep.h"
#include "ui/KWConnectionMenus.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWSSHClientPanel.h"
#include "util/CollectionAdditions.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Switches travel in the connection dictionary as these words, not as booleans.
const char* yesNo(bool on) { return on ? "YES" : "NO"; }

std::string text(const QLineEdit* field) { return field->text().toStdString(); }
void setText(QLineEdit* field, const std::string& text) { field->setText(QString::fromStdString(text)); }

// The choices of "Use TLS" and the FTPUseTLS values they stand for; the first is the default.
constexpr std::pair<const char*, const char*> kTlsChoices[] = {
    {"if available", "IfAvailable"}, {"always", "Always"}, {"never", "Never"}};

std::string anonymousPassword() { return kw::UserDefaults::standard().stringForKey("KWAnonymousPasswd"); }

}  // namespace

// The elements are made without a parent; the build functions put them into layouts, which gives
// them one. currentPasswordText_ is a second pointer to one of the two password fields, never a
// field of its own.
KWLoginPanel::KWLoginPanel(QWidget* parent)
    : QDialog(parent),
      protocolPopup_(new QComboBox),
      remoteHostText_(new QLineEdit),
      remoteUserText_(new QLineEdit),
      remotePasswordText_(new QLineEdit),
      remoteVisiblePasswordText_(new QLineEdit),
      currentPasswordText_(remotePasswordText_),
      accountText_(new QLineEdit),
      directoryText_(new QLineEdit),
      savePassButton_(new QCheckBox("Save Password")),
      usePasvButton_(new QCheckBox("Passive FTP")),
      useTlsPopup_(new QComboBox),
      homeOnlyButton_(new QCheckBox("Home Directory Only")),
      sshClientCandidates_(KWSSHFileSystemRep::sshClientCandidates()) {
    setWindowTitle("Log In");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(buildAutoLoginBox());
    outer->addWidget(buildForm());
    outer->addWidget(buildButtons());

    // The title is what the user sees, the value is the item's data: selectTlsUse searches by it
    // and login() sends it.
    for (const auto& [title, value] : kTlsChoices) useTlsPopup_->addItem(title, QString(value));
    for (const auto& [name, cls] : KWAppController::shared().protocolMappings())
        protocolPopup_->addItem(QString::fromStdString(name));
    // Setting the index from code does not emit activated, so protocolChosen does not run here. A
    // default that names no known protocol leaves the selection as it is.
    selectProtocol(kw::UserDefaults::standard().stringForKey("KWDefaultProtocol"));
    remoteVisiblePasswordText_->hide();
    // Qt links the tab order only between widgets of one window, so this has to wait until the
    // three parts are in the layout.
    setTabOrder(protocolPopup_, skipAutoButton_);
    setTabOrder(skipAutoButton_, cancelAutoButton_);
    setTabOrder(cancelAutoButton_, remoteHostText_);
    setTabOrder(remoteHostText_, remoteUserText_);
    setTabOrder(remoteUserText_, remotePasswordText_);
    setTabOrder(remotePasswordText_, accountText_);

    connect(protocolPopup_, &QComboBox::activated, this, [this]() { protocolChosen(); });
    // textEdited comes from the user's typing, not from setText. Code that fills a field therefore
    // has to call controlTextDidChange itself to bring the login button up to date.
    for (QLineEdit* field : {remoteHostText_, remoteUserText_, remotePasswordText_, remoteVisiblePasswordText_,
                             accountText_, directoryText_})
        connect(field, &QLineEdit::textEdited, this, [this, field]() { controlTextDidChange(field); });
    // Only what the user typed ends an editing: a field that merely loses the focus (to a
    // fill of the panel, say) must not fill the panel again over it.
    for (QLineEdit* field : {remoteHostText_, remoteUserText_}) {
        connect(field, &QLineEdit::editingFinished, this, [this, field]() {
            if (!field->isModified()) return;
            // Return ends an editing and the later loss of focus ends it again; with the flag
            // cleared, the second signal does nothing until the user types once more.
            field->setModified(false);
            controlTextDidEndEditing(field);
        });
    }
    // With null as sender these two calls only set the state of the elements; no stored connection
    // is read.
    controlTextDidChange(nullptr);
    resetPassTextColor(nullptr);
}

QWidget* KWLoginPanel::buildAutoLoginBox() {
    autoLoginBox_ = new QGroupBox("Opening saved connections");
    auto* row = new QHBoxLayout(autoLoginBox_);
    row->addWidget(new QLabel("Log in to each, or skip it."), 1);
    skipAutoButton_ = new QPushButton("Skip");
    cancelAutoButton_ = new QPushButton("Cancel");
    for (QPushButton* b : {skipAutoButton_, cancelAutoButton_}) {
        // Buttons in a dialog are auto-default unless told otherwise, and Return in a field could
        // then press Skip or Cancel instead of Log In.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    connect(skipAutoButton_, &QPushButton::clicked, this, [this]() { skipAutoLogin(); });
    connect(cancelAutoButton_, &QPushButton::clicked, this, [this]() { cancelAutoLogin(); });
    return autoLoginBox_;
}

QWidget* KWLoginPanel::buildForm() {
    auto* form = new QWidget;
    auto* layout = new QFormLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    remotePasswordText_->setEchoMode(QLineEdit::Password);
    remoteVisiblePasswordText_->setToolTip("Anonymous FTP: your e-mail address");
    // Both password fields share one row; only one of them shows at a time.
    auto* passwords = new QWidget;
    auto* passwordRow = new QHBoxLayout(passwords);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    passwordRow->addWidget(remotePasswordText_);
    passwordRow->addWidget(remoteVisiblePasswordText_);
    remoteHostText_->setMinimumWidth(260);
    layout->addRow("Protocol:", protocolPopup_);
    layout->addRow("Host:", remoteHostText_);
    layout->addRow("User:", remoteUserText_);
    layout->addRow("Password:", passwords);
    layout->addRow("Account:", accountText_);
    layout->addRow("Directory:", directoryText_);
    layout->addRow(savePassButton_);
    layout->addRow(usePasvButton_);
    layout->addRow("Use TLS:", useTlsPopup_);
    layout->addRow(homeOnlyButton_);
    return form;
}

QWidget* KWLoginPanel::buildButtons() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    // A pull-down: its title stays, its items open the known connections.
    knownConnectionsPopup_ = new QPushButton("Connection List");
    knownConnectionsPopup_->setAutoDefault(false);
    // setMenu does not take ownership, so the button is made the menu's parent to have it deleted
    // along with it.
    auto* menu = new QMenu(knownConnectionsPopup_);
    // The controller is asked at each opening, so the menu follows the connections known at that
    // moment.
    connect(menu, &QMenu::aboutToShow, this,
            [menu]() { kwui::fillKnownConnectionsMenu(menu, KWAppController::shared().knownConnections()); });
    knownConnectionsPopup_->setMenu(menu);
    loginButton_ = new QPushButton("Log In");
    loginButton_->setDefault(true);
    connect(loginButton_, &QPushButton::clicked, this, [this]() { login(); });
    row->addWidget(knownConnectionsPopup_);
    row->addStretch(1);
    row->addWidget(loginButton_);
    return box;
}

// ---- Protocols -----------------------------------------------------------------------------

std::string KWLoginPanel::protocol() const { return protocolPopup_->currentText().toStdString(); }

// The match is exact, including case. A name that is not in the popup leaves the current protocol
// selected.
void KWLoginPanel::selectProtocol(const std::string& name) {
    int index = protocolPopup_->findText(QString::fromStdString(name));
    if (index >= 0) protocolPopup_->setCurrentIndex(index);
}

void KWLoginPanel::selectTlsUse(const std::string& value) {
    // MatchFixedString ignores case, so "always" finds "Always". An empty or unknown value gives
    // -1, which the next line raises to 0, the first choice.
    int index = useTlsPopup_->findData(QString::fromStdString(value), Qt::UserRole, Qt::MatchFixedString);
    useTlsPopup_->setCurrentIndex(std::max(index, 0));
}

void KWLoginPanel::protocolChosen() {
    // This comes first, while the password still belongs to the protocol chosen before. Passing
    // the popup as sender then makes the stored connection be read for the new protocol, and the
    // last call updates the login button, since SSH needs no user name.
    forgetPasswordOfOtherConnection();
    resetPassTextColor(protocolPopup_);
    controlTextDidChange(nullptr);
}

bool KWLoginPanel::hasLoginTarget() const {
    return !remoteHostText_->text().isEmpty() && (!remoteUserText_->text().isEmpty() || isSSH());
}

// ---- Logging in ----------------------------------------------------------------------------

void KWLoginPanel::login() {
    KWAppController& controller = KWAppController::shared();
    bool ftp = isFTP(), ssh = isSSH();
    // SSH cannot start without a client. With no path in the defaults, the usual places are
    // searched and then the user is asked; an empty answer means the user gave up, and login ends
    // before anything else is checked.
    if (ssh && controller.sshClientPathDefault().empty() && validSSHClientPath().empty()) return;
    std::string host = text(remoteHostText_), directory = text(directoryText_);
    if (ftp && controller.usesFirewallToolkit() && KWRemoteFileSystemRep::isIPMask(host)) {
        kw::runAlert("FTP Firewall Alert", "You must enter a textual name for the remote host");
        return;
    }
    controlTextDidChange(nullptr);
    remoteHostText_->selectAll();
    if (host.empty()) {
        kw::runAlert("Alert", "You must enter a Remote Host Name");
        return;
    }
    std::string user = text(remoteUserText_);
    if (!ssh && user.empty()) {
        kw::runAlert("Alert", "You must enter a Remote User Name");
        return;
    }
    // The first button, Cancel, is the default answer, so a hasty Return does not log in as root.
    // Cancelling also empties the user field.
    if (user == "root" &&
        kw::runAlert("Alert", "Root login may or may not work — and if it does work, the damage you can do is enormous!",
                     "Cancel", "Log In Anyway") == kw::AlertDefault) {
        remoteUserText_->clear();
        return;
    }
    if (host == kw::hostName() && user == kw::loginName()) {
        // Three ways out: the default opens the Local Viewer instead, the alternate returns to the
        // panel, and "Open Anyway" matches neither test and carries on with the connection.
        int answer = kw::runAlert("Alert", "You are connecting to the local host, you should use the Local Viewer",
                                  "Local Viewer", "Cancel", "Open Anyway");
        if (answer == kw::AlertAlternate) return;
        if (answer == kw::AlertDefault) {
            controller.getLocalViewer(true);
            miniaturize();
            return;
        }
    }
    // Read through currentPasswordText_, so anonymous FTP sends the address in the visible field
    // and other logins send the hidden one.
    std::string password = text(currentPasswordText_);
    if (!ssh && password.empty() &&
        kw::runAlert("Alert", "Password Field is Empty!", "Cancel", "Log In Anyway") == kw::AlertDefault) {
        bringToFront();
        currentPasswordText_->setFocus();
        currentPasswordText_->selectAll();
        // The host and directory go back to the values read at the start of login().
        setText(remoteHostText_, host);
        setText(directoryText_, directory);
        controlTextDidChange(nullptr);
        return;
    }
    kw::PLDict dict;
    dict.set("RemoteHostName", host);
    dict.set("Username", user);
    dict.set("remotePassword", password);
    dict.set("SavesPassword", yesNo(savePassButton_->isChecked()));
    dict.set("FSRepProtocolName", protocol());
    if (ftp) {
        dict.set("FTPAccount", text(accountText_));
        dict.set("FTPPassiveConnection", yesNo(usePasvButton_->isChecked()));
        // The item's data goes into the dictionary, such as "IfAvailable", not the title "if
        // available".
        dict.set("FTPUseTLS", useTlsPopup_->currentData().toString().toStdString());
    } else {
        usePasvButton_->setChecked(false);
    }
    if (!directory.empty()) dict.set("KWInitialDirectory", directory);
    controller.initiateConnectionWithDict(dict, homeOnlyButton_->isChecked());
    // An empty Fill makes runLoginPanel move on to the next connection to open at start, or end
    // the sequence when there is none. Outside a sequence the panel just gets out of the way.
    if (autoLoginRuns())
        runLoginPanel({});
    else
        miniaturize();
}

std::string KWLoginPanel::validSSHClientPath() {
    for (const std::string& candidate : sshClientCandidates_)
        if (kw::isExecutableFile(candidate)) return candidate;
    // Made at the first need and kept for later calls; the panel is its parent and deletes it.
    if (!sshClientPanel_) sshClientPanel_ = new KWSSHClientPanel(this);
    // Asks again until the path names an executable file or the user cancels; these are the two
    // ways out of the loop.
    for (;;) {
        if (sshClientPanel_->exec() == KWSSHClientPanel::Cancelled) {
            kw::runAlert("Alert", "Cannot find ssh client, connection aborted");
            return {};
        }
        std::string path = sshClientPanel_->path();
        if (kw::isExecutableFile(path)) {
            // A failure to save is only logged. The path is still handed to the controller below
            // and returned, so the current login can go on.
            if (!kw::writePersistentDefaults("SSHClientPath", path))
                kw::logFailure("KWLoginPanel", "validSSHClientPath", "Cannot save the ssh client path in the defaults");
            KWAppController::shared().setSshClientPathDefault(path);
            return path;
        }
        kw::runAlert("Alert", "No executable file found at " + path);
    }
}

// ---- Filling the panel ---------------------------------------------------------------------

void KWLoginPanel::runLoginPanel(const Fill& fill) {
    // The switches are set from the Fill before an entry is looked for, because an entry overrides
    // only those it has a key for.
    savePassButton_->setChecked(fill.savesPassword);
    homeOnlyButton_->setChecked(fill.homeOnly);
    usePasvButton_->setChecked(fill.isPassive);
    selectTlsUse(fill.tlsUse);
    currentPasswordText_->clear();
    std::optional<kw::PLDict> entry;
    // Host, user and password must all be empty for an entry to be taken; the other members of the
    // Fill do not count.
    if (fill.host.empty() && fill.user.empty() && fill.password.empty()) entry = nextAutoLoginEntry();
    std::string password;
    if (entry) {
        fillFromAutoLoginEntry(*entry);
        password = KWAppController::shared().storedPasswordFor(*entry);
    } else {
        // Empty members leave their fields as they are. Only the user has a fallback, the login
        // name, and only when its field is empty too.
        if (!fill.protocol.empty()) selectProtocol(fill.protocol);
        if (!fill.host.empty()) setText(remoteHostText_, fill.host);
        if (!fill.user.empty())
            setText(remoteUserText_, fill.user);
        else if (remoteUserText_->text().isEmpty())
            setText(remoteUserText_, kw::loginName());
        if (!fill.account.empty()) setText(accountText_, fill.account);
        password = fill.password;
        if (!fill.dirPath.empty()) setText(directoryText_, fill.dirPath);
        // Explicit values end the sequence of connections to open at start.
        if (autoLoginRuns()) {
            // An empty Fill also gets here once the last entry has been used, and that is how the
            // sequence normally ends.
            finishAutoLogin(true);
            return;
        }
    }
    bringToFront();
    controlTextDidChange(nullptr);
    resetPassTextColor(nullptr);
    // This must run before the password is written, since it picks the field that
    // currentPasswordText_ stands for from the protocol and user just filled in.
    if (setPasswordVisible()) {
        // Anonymous "passwords" are e-mail addresses, stored as they are.
        if (entry) password = entry->string("remotePassword");
        if (password.empty()) password = anonymousPassword();
    }
    setText(currentPasswordText_, password);
    // Has to follow setText: it looks at the field's content to decide whether the password has a
    // source connection.
    passwordFilled();
    focusFirstEmptyField();
}

void KWLoginPanel::fillFromAutoLoginEntry(const kw::PLDict& entry) {
    if (!entry.string("FTPAccount").empty()) setText(accountText_, entry.string("FTPAccount"));
    if (entry.contains("RemoteHostName"))
        setText(remoteHostText_, KWAppController::shared().documents().connectionHost(entry));
    if (entry.contains("Username")) setText(remoteUserText_, entry.string("Username"));
    if (entry.contains("FSRepProtocolName")) selectProtocol(entry.string("FSRepProtocolName"));
    // A key the entry lacks keeps the switch that runLoginPanel set from the Fill.
    auto flag = [&](const char* key, QCheckBox* button) {
        if (entry.contains(key)) button->setChecked(kw::flagValue(entry.string(key)));
    };
    flag("LoadHomeOnly", homeOnlyButton_);
    flag("FTPPassiveConnection", usePasvButton_);
    flag("SavesPassword", savePassButton_);
    if (entry.contains("FTPUseTLS")) selectTlsUse(entry.string("FTPUseTLS"));
}

void KWLoginPanel::focusFirstEmptyField() {
    for (QLineEdit* field : {remoteHostText_, remoteUserText_, currentPasswordText_}) {
        if (field->text().isEmpty()) {
            field->setFocus();
            field->selectAll();
            return;
        }
    }
    // Everything is there: Return logs in, but the panel never does so by itself.
    loginButton_->setFocus();
}

void KWLoginPanel::reRunLoginPanelFor(KWFileSystemRep* doc) {
    Fill fill;
    fill.host = doc->remoteHostName();
    fill.user = doc->remoteUserName();
    fill.password = doc->remotePassword();
    fill.protocol = doc->protocolName();
    // A main viewer of another class, or one without an initial rep, leaves dirPath empty, and the
    // directory field then keeps its text.
    if (auto viewer = std::dynamic_pointer_cast<KWDisplayManager>(doc->mainViewer()); viewer && viewer->initRep())
        fill.dirPath = viewer->initRep()->fullPath();
    // The connection never opened: what it was to open with is still in the dictionary it
    // was given, not yet in its settings.
    const kw::PLDict& given = doc->userDict();
    fill.account = given.string("FTPAccount");
    fill.isPassive = kw::flagValue(given.string("FTPPassiveConnection"));
    fill.tlsUse = given.string("FTPUseTLS");
    fill.homeOnly = kw::flagValue(given.string("LoadHomeOnly"));
    fill.savesPassword = doc->savesPassword();
    runLoginPanel(fill);
}

void KWLoginPanel::newDocument() {
    for (QLineEdit* field : {remoteHostText_, remotePasswordText_, remoteVisiblePasswordText_, directoryText_, accountText_})
        field->clear();
    // With the field now empty this drops the password's source and voids any keyring look-up
    // still under way.
    passwordFilled();
    setText(remoteUserText_, kw::loginName());
    usePasvButton_->setChecked(false);
    selectTlsUse({});
    homeOnlyButton_->setChecked(false);
    if (!isVisible() || isMinimized()) {
        Fill fill;
        // A named user keeps runLoginPanel from treating the Fill as empty and taking the next
        // connection to open at start.
        fill.user = kw::loginName();
        runLoginPanel(fill);
    } else {
        // The panel is already in front, so the sequence ends without minimizing it.
        finishAutoLogin(false);
        remoteHostText_->setFocus();
        remoteHostText_->selectAll();
    }
    resetPassTextColor(nullptr);
}

void KWLoginPanel::prefsChangedFor(const std::string& host, const std::string& user, const std::string& protocolName,
                                   bool isPassive, bool homeOnly) {
    // All three names must equal what the panel shows; otherwise the change concerns another
    // connection and the switches stay.
    if (protocol() != protocolName || text(remoteUserText_) != user || text(remoteHostText_) != host) return;
    homeOnlyButton_->setChecked(homeOnly);
    usePasvButton_->setChecked(isPassive);
}

// ---- Typing --------------------------------------------------------------------------------

bool KWLoginPanel::setPasswordVisible() {
    // The user name must be exactly "anonymous", in lower case, and the protocol FTP.
    bool visible = isFTP() && text(remoteUserText_) == "anonymous";
    QLineEdit* now = visible ? remoteVisiblePasswordText_ : remotePasswordText_;
    QLineEdit* gone = visible ? remotePasswordText_ : remoteVisiblePasswordText_;
    // The field that goes keeps its text; the two are never copied into each other.
    gone->hide();
    now->show();
    // The field shown has changed, so Tab from the user field must lead to the new one.
    setTabOrder(remoteUserText_, now);
    currentPasswordText_ = now;
    return visible;
}

void KWLoginPanel::resetPassTextColor(QObject* sender) {
    bool ftp = isFTP();
    setPasswordVisible();
    // A disabled field is drawn greyed by the style.
    accountText_->setEnabled(ftp);
    usePasvButton_->setEnabled(ftp);
    useTlsPopup_->setEnabled(ftp);
    // Passive mode is for FTP alone, so its tick goes with the protocol. The TLS choice is merely
    // disabled and keeps its value.
    if (!ftp) usePasvButton_->setChecked(false);
    // The null sender passes the field check in controlTextDidEndEditing, so the stored connection
    // is read whatever element was the cause.
    if (sender) controlTextDidEndEditing(nullptr);
}

void KWLoginPanel::controlTextDidChange(QLineEdit* sender) {
    if (sender == remoteHostText_ || sender == remoteUserText_) forgetPasswordOfOtherConnection();
    if (sender == remotePasswordText_) {
        // Typed by the user: it is theirs to send wherever they like.
        passwordSource_.reset();
        // Voids a look-up still under way, so that a late keyring answer cannot touch what the
        // user is typing, even if the field is emptied again.
        ++passwordLookup_;
    }
    // Typing may turn the name into "anonymous" or away from it, which swaps the password fields
    // at that keystroke.
    if (sender == remoteUserText_) resetPassTextColor(nullptr);
    loginButton_->setEnabled(hasLoginTarget());
}

KWLoginPanel::ConnectionNames KWLoginPanel::typedConnection() const {
    return {KWAppController::shared().documents().connectionHost(text(remoteHostText_), protocol()),
            text(remoteUserText_), protocol()};
}

void KWLoginPanel::passwordFilled() {
    // Counts even when the field ends up empty, so answers to look-ups begun before this fill are
    // dropped.
    ++passwordLookup_;
    if (currentPasswordText_ == remotePasswordText_ && !remotePasswordText_->text().isEmpty())
        passwordSource_ = typedConnection();
    else
        passwordSource_.reset();
}

void KWLoginPanel::forgetPasswordOfOtherConnection() {
    // Without a source the password was typed or there is none, and it stays. A password filled in
    // for user "ann" is cleared at the keystroke that makes the name "anna", because the typed
    // connection no longer equals the source.
    if (!passwordSource_ || *passwordSource_ == typedConnection()) return;
    remotePasswordText_->clear();
    passwordSource_.reset();
    ++passwordLookup_;
}

void KWLoginPanel::lookUpSavedPassword(const kw::PLDict& stored) {
    // The number identifies this look-up. If it is 5 and the user then types a password, the
    // counter goes to 6 and the answer to 5 is ignored.
    const uint64_t lookup = ++passwordLookup_;
    const ConnectionNames names = typedConnection();
    // The answer may come after the panel is gone; the QPointer is then null and the callback
    // returns at its first test.
    QPointer<KWLoginPanel> panel(this);
    KWAppController::shared().storedPasswordFor(stored, [panel, lookup, names](const std::string& password) {
        if (!panel || panel->passwordLookup_ != lookup || panel->typedConnection() != names) return;
        QLineEdit* field = panel->remotePasswordText_;
        // The password goes only into the hidden field, only while that is the one in use, and
        // never over text already there.
        if (panel->currentPasswordText_ != field || !field->text().isEmpty() || password.empty()) return;
        setText(field, password);
        panel->passwordSource_ = names;
    });
}

std::optional<kw::PLDict> KWLoginPanel::storedConnection() const {
    std::string user = text(remoteUserText_);
    // Stored connections always name their user.
    if (user.empty()) return std::nullopt;
    std::string path = KWAppController::shared().docPathForHost(text(remoteHostText_), user, protocol());
    // No document, an unreadable file and a file that holds no dictionary all count as no stored
    // connection.
    auto v = path.empty() ? std::nullopt : kw::readPropertyListFile(path);
    if (!v || !v->isDict()) return std::nullopt;
    return v->dict();
}

void KWLoginPanel::controlTextDidEndEditing(QLineEdit* sender) {
    // A panel that is not shown is not filled from stored connections.
    if (!isVisible()) return;
    if (!hasLoginTarget()) {
        disableEverything();
        return;
    }
    // A null sender stands for a change of protocol and goes on like the host and user fields.
    if (sender && sender != remoteHostText_ && sender != remoteUserText_) return;
    std::optional<kw::PLDict> stored = storedConnection();
    bool anonymous = setPasswordVisible();
    if (anonymous) {
        // The fallback address serves only connections that are not stored. A stored one without
        // an address leaves the field as it is.
        std::string address = stored ? stored->string("remotePassword") : anonymousPassword();
        if (!address.empty()) setText(currentPasswordText_, address);
    }
    if (stored && stored->contains("LoadHomeOnly")) homeOnlyButton_->setChecked(kw::flagValue(stored->string("LoadHomeOnly")));
    // With no stored connection passive mode is switched off and TLS returns to its first choice,
    // while "Home Directory Only" changes only when a stored value exists.
    usePasvButton_->setChecked(stored && kw::flagValue(stored->string("FTPPassiveConnection")));
    selectTlsUse(stored ? stored->string("FTPUseTLS") : std::string());
    if (stored && stored->contains("SavesPassword")) {
        bool saves = kw::flagValue(stored->string("SavesPassword"));
        savePassButton_->setChecked(saves);
        // An anonymous address is kept whatever the switch says: it is stored in any case.
        if (!anonymous) {
            // The keyring may take seconds: its answer comes later, and only if still wanted.
            currentPasswordText_->clear();
            // Must come before lookUpSavedPassword: it raises the counter, and called afterwards
            // it would void the look-up just started.
            passwordFilled();
            if (saves) lookUpSavedPassword(*stored);
        }
    } else {
        savePassButton_->setChecked(false);
    }
    const kw::PLValue* viewers = stored ? stored->find("ViewerDisplayList") : nullptr;
    // A stored but empty list of viewers leaves the directory field alone. A missing list goes on
    // to the next line, which also empties the field when nothing is stored.
    if (viewers && viewers->array().empty()) return;
    setText(directoryText_, stored ? KWConnectionDocuments::firstViewerPath(*stored) : std::string());
}

void KWLoginPanel::disableEverything() {
    // Only the login button is disabled; the two switches are unticked but can still be used.
    loginButton_->setEnabled(false);
    homeOnlyButton_->setChecked(false);
    usePasvButton_->setChecked(false);
}

// ---- The connections to open at start -------------------------------------------------------

void KWLoginPanel::startAutoLogin() {
    // Giving the index a value is what makes the sequence run; the empty Fill below then takes
    // entry 0.
    currentAutoLoginEnum_ = 0;
    runLoginPanel({});
    resetPassTextColor(nullptr);
}

std::optional<kw::PLDict> KWLoginPanel::nextAutoLoginEntry() {
    if (!currentAutoLoginEnum_) return std::nullopt;
    const auto& entries = KWAppController::shared().autoLoginArray();
    if (*currentAutoLoginEnum_ >= entries.size()) return std::nullopt;
    // Returns the entry and moves the index past it. With two entries the calls give 0 and 1, and
    // the third finds 2 >= 2 and returns nothing.
    return entries[(*currentAutoLoginEnum_)++];
}

void KWLoginPanel::skipAutoLogin() {
    runLoginPanel({});
    // When no entry was left, runLoginPanel has already ended the sequence, and the panel is
    // hidden rather than left minimized.
    if (!autoLoginRuns()) hide();
}

void KWLoginPanel::finishAutoLogin(bool miniaturizeVisible) {
    // The index goes before the array it points into is released. Minimizing below comes back here
    // through changeEvent, and by then the sequence has ended.
    currentAutoLoginEnum_.reset();
    KWAppController::shared().releaseAutoLoginArray();
    if (autoLoginBox_) {
        // Its own buttons call here: it goes once their click is over.
        autoLoginBox_->hide();
        autoLoginBox_->deleteLater();
        // Cleared pointers make a later call skip this block; closing or minimizing the panel
        // calls here even when no sequence runs.
        autoLoginBox_ = nullptr;
        skipAutoButton_ = cancelAutoButton_ = nullptr;
        // The two buttons stood between these elements in the tab order, so the gap is closed.
        setTabOrder(protocolPopup_, remoteHostText_);
        adjustSize();
    }
    if (miniaturizeVisible && isVisible() && !isMinimized()) miniaturize();
}

// ---- The window ----------------------------------------------------------------------------

void KWLoginPanel::bringToFront() {
    // Only the minimized bit is removed, so a maximized panel comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void KWLoginPanel::closeEvent(QCloseEvent* e) {
    // Closing the panel gives up the remaining connections to open at start; there is no window
    // left to minimize.
    finishAutoLogin(false);
    e->accept();
}

void KWLoginPanel::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    // Events of type WindowStateChange are of this class, so the type test above makes the cast
    // valid.
    auto* change = static_cast<QWindowStateChangeEvent*>(e);
    // Comparing with the old state picks out the step into the minimized state; maximizing or
    // restoring the window does not end the sequence.
    if (isMinimized() && !(change->oldState() & Qt::WindowMinimized)) finishAutoLogin(false);
}
