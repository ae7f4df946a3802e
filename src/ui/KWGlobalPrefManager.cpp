/*
 * Builds the two settings panels and moves values between their controls and the user defaults. A
 * list of bindings ties keys to controls, and both panels loop over it to show stored values, to
 * test for changes and to store. refreshPrefsPanel fills the controls under a Filling guard,
 * isUpdated compares them with what is stored, and setPreferences writes them and synchronizes the
 * disk. The firewall panel checks its input before storing and keeps its list of unproxied domains
 * outside the bindings, so each of these steps handles that list separately. It runs modally from
 * the global panel, which owns it.
 */
#include "ui/KWGlobalPrefManager.h"

#include "app/KWAppController.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "prefs/KWConnPrefs.h"
#include "remote/KWRemoteFileSystemRep.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {

kw::UserDefaults& defaults() { return kw::UserDefaults::standard(); }

// The stored text of a key as the panels compare it: a flag as "YES"/"NO".
std::string storedValue(const KWPrefBinding& b) {
    std::string value = defaults().stringForKey(b.key);
    // Any stored form that boolForKey reads as true counts as YES, so a flag is compared by its
    // meaning.
    if (b.kind == KWPrefBinding::Flag) return defaults().boolForKey(b.key) ? "YES" : "NO";
    return value;
}

bool differs(const KWPrefBinding& b) { return !kwprefui::sameValue(b.kind, storedValue(b), kwprefui::controlValue(b)); }

// The order of the titles is part of the stored data: with Name, Date, Size a stored 2 means Size,
// and moving a title would change what saved numbers select.
void addItems(QComboBox* popup, std::initializer_list<const char*> titles) {
    int tag = 0;
    // Each item's tag is its index: the stored number selects it.
    for (const char* title : titles) popup->addItem(title, QString::number(tag++));
}

// Writes the controls' values into the persistent domain and onto the disk; the reason when
// the disk did not take them.
std::string store(const std::vector<KWPrefBinding>& bindings, const std::vector<std::pair<std::string, std::string>>& more = {}) {
    for (const KWPrefBinding& b : bindings) defaults().setObject(b.key, kw::PLValue(kwprefui::controlValue(b)));
    for (const auto& [key, value] : more) defaults().setObject(key, kw::PLValue(value));
    std::string error;
    // When synchronize gives no reason the path stands in for one, because callers read an empty
    // answer as success. The values set above are not taken back on failure.
    if (!defaults().synchronize(&error)) return error.empty() ? defaults().persistentPath() : error;
    return {};
}

// Creates the Set button into `set`, so a constructor can connect it only after this call. The
// other buttons lose autoDefault, which buttons in a dialog start with and which would let a
// focused one take Return from Set.
QPushButton* addButtons(QVBoxLayout* outer, QPushButton*& set, std::initializer_list<QPushButton*> others) {
    auto* row = new QHBoxLayout;
    outer->addLayout(row);
    row->addStretch(1);
    for (QPushButton* b : others) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    set = new QPushButton("Set");
    set->setDefault(true);
    row->addWidget(set);
    return set;
}

}  // namespace

// ---- SOCKS and FTP firewall ----------------------------------------------------------------

KWFirewallManager::KWFirewallManager(QWidget* parent)
    : QDialog(parent),
      socksProxyServerText_(new QLineEdit),
      ftpProxyServerText_(new QLineEdit),
      localAddressesText_(new QLineEdit),
      socksPortText_(new QLineEdit),
      ftpPortText_(new QLineEdit),
      firewallButton_(new QCheckBox("Log in through an FTP firewall proxy (USER user@host)")),
      useSocksButton_(new QCheckBox("Use a SOCKS 4 proxy")),
      noProxyText_(new QPlainTextEdit),
      addressPopup_(new QComboBox),
      cancelButton_(new QPushButton("Cancel")) {
    setObjectName("Firewall");
    setWindowTitle("SOCKS and FTP Firewall");
    setModal(true);
    // The controls were made without a parent; adding them to layouts of this dialog makes the
    // dialog their owner.
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    addItems(addressPopup_, {"Here, else by the proxy", "Here only", "By the proxy (SOCKS 4A)"});
    localAddressesText_->setReadOnly(true);
    noProxyText_->setTabChangesFocus(true);
    noProxyText_->setMaximumHeight(80);
    form->addRow(useSocksButton_);
    form->addRow("SOCKS server:", socksProxyServerText_);
    form->addRow("SOCKS port:", socksPortText_);
    form->addRow("Resolve host names:", addressPopup_);
    form->addRow("No proxy for:", noProxyText_);
    form->addRow("Local networks:", localAddressesText_);
    form->addRow(firewallButton_);
    form->addRow("FTP proxy server:", ftpProxyServerText_);
    form->addRow("FTP proxy port:", ftpPortText_);
    addButtons(outer, setPrefsButton_, {cancelButton_});
    // The domain list and the local networks have no entry here: the first is stored as an array,
    // the second is only displayed.
    bindings_ = {{"KWUseSocksProxy", KWPrefBinding::Flag, useSocksButton_},
                 {"KWSocksProxyServer", KWPrefBinding::Text, socksProxyServerText_},
                 {"KWDefaultSocksPort", KWPrefBinding::Integer, socksPortText_},
                 {"KWUseFirewallToolkit", KWPrefBinding::Flag, firewallButton_},
                 {"KWFTPProxyServer", KWPrefBinding::Text, ftpProxyServerText_},
                 {"KWDefaultFTPFirewallPort", KWPrefBinding::Integer, ftpPortText_},
                 {"KWNameResolution", KWPrefBinding::Integer, addressPopup_}};
    watch(bindings_);
    // The domain list has no binding for watch to follow, so its edits are reported here;
    // filling() keeps the text that refreshPrefsPanel puts in from counting as one.
    connect(noProxyText_, &QPlainTextEdit::textChanged, this, [this]() {
        if (!filling()) dataChanged();
    });
    connect(setPrefsButton_, &QPushButton::clicked, this, [this]() { setPreferences(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this]() { done(0); });
}

std::vector<std::string> KWFirewallManager::noSocksDomains() const {
    return kwprefs::noSocksDomains(noProxyText_->toPlainText().toStdString());
}

// Answers 1 for unsaved changes, else 0, and on the way enables the fields of each proxy by its
// checkbox. That comes before the comparisons because they return at the first difference.
int KWFirewallManager::isUpdated() {
    bool socks = useSocksButton_->isChecked(), firewall = firewallButton_->isChecked();
    addressPopup_->setEnabled(socks);
    kwprefui::setFieldEnabled(socksPortText_, socks);
    kwprefui::setFieldEnabled(socksProxyServerText_, socks);
    kwprefui::setFieldEnabled(ftpPortText_, firewall);
    kwprefui::setFieldEnabled(ftpProxyServerText_, firewall);
    for (const KWPrefBinding& b : bindings_)
        if (differs(b)) return 1;
    std::vector<std::string> stored;
    for (const kw::PLValue& v : defaults().arrayForKey("KWNoSocksDomains"))
        if (v.isString()) stored.push_back(v.str());
    // The lists are compared in order, so the same names rearranged count as a change.
    return stored != noSocksDomains() ? 1 : 0;
}

void KWFirewallManager::refreshPrefsPanel() {
    {
        Filling filling(*this);
        std::string networks;
        for (const KWNetworkAddress& a : KWRemoteFileSystemRep::localAddressMasks())
            networks += (networks.empty() ? "" : ",") + a.ipAddress();
        kwprefui::showText(localAddressesText_, networks);
        for (const KWPrefBinding& b : bindings_) kwprefui::showValue(b, storedValue(b));
        // Stored a.org and b.org become the text a.org,b.org; entries that are not strings are
        // left out.
        std::string names;
        for (const kw::PLValue& v : defaults().arrayForKey("KWNoSocksDomains"))
            if (v.isString()) names += (names.empty() ? "" : ",") + v.str();
        noProxyText_->setPlainText(QString::fromStdString(names));
    }
    KWPrefManager::refreshPrefsPanel();
}

// `key` is read only with a field, so the two are passed together or not at all. Without them the
// controls keep what the user typed.
void KWFirewallManager::refuse(const std::string& message, QLineEdit* field, const char* key) {
    kw::runAlert("Alert", message);
    if (field) kwprefui::showText(field, defaults().stringForKey(key));
}

void KWFirewallManager::setPreferences() {
    bool socks = useSocksButton_->isChecked(), firewall = firewallButton_->isChecked();
    auto empty = [](QLineEdit* f) { return f->text().trimmed().isEmpty(); };
    // Empty fields are tested before port ranges, so a missing number gets its own message. Each
    // refusal up to the store call returns with nothing stored and the panel open.
    if (socks && empty(socksPortText_))
        return refuse("If SOCKS is enabled, you must enter a port number", socksPortText_, "KWDefaultSocksPort");
    if (socks && empty(socksProxyServerText_))
        return refuse("If SOCKS is enabled, you must enter the name of the proxy server");
    if (firewall && empty(ftpPortText_))
        return refuse("If the FTP Firewall Toolkit is enabled, you must enter a port number", ftpPortText_,
                            "KWDefaultFTPFirewallPort");
    if (firewall && empty(ftpProxyServerText_))
        return refuse("If FTP Firewall Toolkit is enabled, you must enter the name of the proxy server");
    // A port is 1 to 65535: 65536 would wrap round to port 0 on the wire.
    if (!kwprefs::portNumber(socksPortText_->text().toStdString()))
        return refuse(kwprefs::invalidPortMessage("SOCKS"), socksPortText_, "KWDefaultSocksPort");
    // With the firewall off an empty port passes, but one that is filled in must still be valid,
    // because it is stored either way.
    if ((firewall || !empty(ftpPortText_)) && !kwprefs::portNumber(ftpPortText_->text().toStdString()))
        return refuse(kwprefs::invalidPortMessage("FTP firewall"), ftpPortText_, "KWDefaultFTPFirewallPort");
    kw::PLArray names;
    for (const std::string& n : noSocksDomains()) names.emplace_back(n);
    // The array travels as property-list text, and one store call writes it along with the
    // bindings, followed by a single synchronize.
    std::string error = store(bindings_, {{"KWNoSocksDomains", kw::writePropertyList(kw::PLValue(names))}});
    if (!error.empty()) return refuse("The settings were not saved: " + error);
    KWPrefManager::setPreferences();
    // Reading the values back leaves the panel showing what is stored; done then ends the loop
    // that runModal waits in.
    refreshPrefsPanel();
    hide();
    done(0);
}

int KWFirewallManager::runModal() {
    int code = 0;
    // A std::exception that leaves the dialog's loop is logged here and goes no further; the
    // answer is then 0.
    try {
        code = exec();
    } catch (const std::exception& e) {
        kw::logFailure("KWGlobalPrefManager", "configureFirewall:", e.what());
    }
    hide();
    return code;
}

void KWFirewallManager::closeEvent(QCloseEvent* e) {
    // Closing ends the run without a question.
    e->accept();
    done(0);
}

// ---- Global preferences --------------------------------------------------------------------

KWGlobalPrefManager::KWGlobalPrefManager(QWidget* parent)
    : QDialog(parent),
      columnWidthText_(new QLineEdit),
      defaultAppText_(new QLineEdit),
      defaultHiddenAppText_(new QLineEdit),
      ftpPassText_(new QLineEdit),
      needsLoginPanelButton_(new QCheckBox("Show the login panel at start")),
      returnOpensButton_(new QCheckBox("Return opens files")),
      openLocalButton_(new QCheckBox("Open the Local File Viewer at start")),
      beepButton_(new QCheckBox("Beep after file operations")),
      highPortButton_(new QCheckBox("Use high TCP ports")),
      sortPopup_(new QComboBox),
      debugLevelPopup_(new QComboBox),
      animPopup_(new QComboBox),
      firewallButtonOpen_(new QPushButton("SOCKS and Firewall…")),
      firewallManager_(new KWFirewallManager(this)) {
    setObjectName("GlobalPrefs");
    // The [*] is where Qt puts the mark of unsaved changes while setWindowModified is on.
    setWindowTitle("Global Preferences[*]");
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    addItems(sortPopup_, {"Name", "Date", "Size"});
    addItems(debugLevelPopup_, {"Off", "1", "2", "3", "4", "5", "6"});
    addItems(animPopup_, {"Off", "On"});
    columnWidthText_->setMaximumWidth(80);
    form->addRow("Column width:", columnWidthText_);
    form->addRow("Sort by:", sortPopup_);
    form->addRow("Logging:", debugLevelPopup_);
    form->addRow("Animate the icon:", animPopup_);
    form->addRow("Open documents with:", defaultAppText_);
    form->addRow("Open hidden files with:", defaultHiddenAppText_);
    form->addRow("Anonymous FTP password:", ftpPassText_);
    for (QCheckBox* b : {needsLoginPanelButton_, returnOpensButton_, beepButton_, openLocalButton_, highPortButton_})
        form->addRow(b);
    addButtons(outer, setPrefsButton_, {firewallButtonOpen_});
    // Shown, not changed here.
    highPortButton_->setEnabled(false);
    animPopup_->setEnabled(false);
    // The two disabled controls are bound as well: they show their stored values, and storing
    // writes those back.
    bindings_ = {{"KWBrowserColumnWidth", KWPrefBinding::Integer, columnWidthText_},
                 {"DefaultSortTag", KWPrefBinding::Integer, sortPopup_},
                 {"KWAnimateAppIcon", KWPrefBinding::Integer, animPopup_},
                 {"KWLoggingLevel", KWPrefBinding::Integer, debugLevelPopup_},
                 {"KWDefaultOpenApp", KWPrefBinding::Text, defaultAppText_},
                 {"KWAnonymousPasswd", KWPrefBinding::Text, ftpPassText_},
                 {"KWAppForHiddenFiles", KWPrefBinding::Text, defaultHiddenAppText_},
                 {"KWDisplayLoginAtStartup", KWPrefBinding::Flag, needsLoginPanelButton_},
                 {"KWReturnOpensFiles", KWPrefBinding::Flag, returnOpensButton_},
                 {"BeepAfterFileOp", KWPrefBinding::Flag, beepButton_},
                 {"ShowLocalBrowser", KWPrefBinding::Flag, openLocalButton_},
                 {"KWUseHighTCPPort", KWPrefBinding::Flag, highPortButton_}};
    watch(bindings_);
    connect(setPrefsButton_, &QPushButton::clicked, this, [this]() { setPreferences(); });
    connect(firewallButtonOpen_, &QPushButton::clicked, this, [this]() { configureFirewall(); });
}

void KWGlobalPrefManager::getGlobalPrefsPanel() {
    // Refreshing discards edits not yet stored, also when the panel is already open.
    refreshPrefsPanel();
    show();
    raise();
    activateWindow();
}

void KWGlobalPrefManager::configureFirewall() {
    // The firewall panel lives on between runs, so edits left from a cancelled one are replaced
    // first.
    firewallManager_->refreshPrefsPanel();
    firewallManager_->runModal();
}

// Answers 2 when a setting that needs a restart differs, 1 for other changes, 0 for none. The
// first loop goes through the bindings before the second starts, so a changed sort order together
// with a changed column width gives 2.
int KWGlobalPrefManager::isUpdated() {
    // These two are read only when the program starts.
    for (const KWPrefBinding& b : bindings_)
        if ((b.control == columnWidthText_ || b.control == needsLoginPanelButton_) && differs(b)) return 2;
    for (const KWPrefBinding& b : bindings_)
        if (differs(b)) return 1;
    return 0;
}

void KWGlobalPrefManager::refreshPrefsPanel() {
    {
        Filling filling(*this);
        for (const KWPrefBinding& b : bindings_) kwprefui::showValue(b, storedValue(b));
    }
    KWPrefManager::refreshPrefsPanel();
    setWindowModified(false);
}

void KWGlobalPrefManager::setPreferences() {
    // Asked before storing: afterwards the controls and the stored values agree, and the 2 would
    // be lost.
    if (isUpdated() == 2) kw::runAlert("Alert", "These changes will take effect next time you start Kelpwire");
    std::string error = store(bindings_);
    // A failed save is reported, but the steps below still apply the chosen values to the running
    // program.
    if (!error.empty()) kw::runAlert("Alert", "The preferences were not saved: " + error);
    kw::setLoggingLevel(static_cast<int>(kw::integerValue(kwprefui::selectedData(debugLevelPopup_))));
    KWAppController::shared().setAnimateAppIcon(static_cast<int>(kw::integerValue(kwprefui::selectedData(animPopup_))));
    KWAppController::shared().checkLogFile();
    KWPrefManager::setPreferences();
}

void KWGlobalPrefManager::closeEvent(QCloseEvent* e) {
    // windowShouldClose gets its turn first; the event is accepted once it returns, whatever it
    // did.
    windowShouldClose();
    e->accept();
}
