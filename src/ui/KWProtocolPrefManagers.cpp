/*
 * Adds the settings of FTP, shell and local connections to the common connection panel.
 * Constructors build the rows and bind controls to keys; the same keys then carry the values
 * through storedFallbacks and documentSettings on the way to the panel and through applyToDocument
 * on the way back. Shell connections apply in two steps: link following at once, shell and search
 * path after a worker thread has asked the host and handed its result to the main thread.
 * Resetting changes only the controls, not the document.
 */
#include "ui/KWProtocolPrefManagers.h"

#include "app/KWAppController.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "prefs/KWConnPrefs.h"
#include "shell/KWRexecFileSystemRep.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>

namespace {

// The same two texts that kwprefui::controlValue gives for a check box.
const char* yesNo(bool on) { return on ? "YES" : "NO"; }

// Serves as the pop-up's item data, as the stored text and as the fallback, which must all agree
// for the item to be found.
constexpr const char* kTlsIfAvailable = "IfAvailable";

// The MacBinary choices go by their stored numbers (KWMacBinaryMode); "N/A" for servers it
// does not apply to.
bool macBinaryApplies(long long mode) { return mode >= KWMacBinaryAsk && mode <= KWMacBinaryNever; }

// The TLS choice of an open connection is kept in its document until the connection itself
// carries it.
std::string storedTlsUse(const KWFileSystemRep& doc) {
    // A file that cannot be read, holds no dictionary or has no choice in it counts as
    // "IfAvailable".
    auto stored = kw::readPropertyListFile(doc.documentFilePath());
    std::string use = stored && stored->isDict() ? stored->dict().string("FTPUseTLS") : std::string();
    return use.empty() ? kTlsIfAvailable : use;
}

const kw::PLDict& shellDefaults() {
    // The static empty dictionary lets callers keep a reference and look up keys without a null
    // test when the templates or their DEFAULT entry are missing.
    static const kw::PLDict empty;
    const kw::PLDict* templates = KWRexecFileSystemRep::loadCommandTemplates();
    const kw::PLDict* defaults = templates ? templates->dict("DEFAULT") : nullptr;
    return defaults ? *defaults : empty;
}

}  // namespace

// ---- FTP -----------------------------------------------------------------------------------

KWFTPConnPrefManager::KWFTPConnPrefManager()
    : copyLinkButton_(new QCheckBox("Copy the targets of links")),
      ftpPortText_(new QLineEdit),
      macbPopup_(new QComboBox),
      tlsPopup_(new QComboBox) {
    buildView("FTPPrefs", {});
    pasvButton_ = new QCheckBox("Passive data connections");
    ftpPortText_->setMaximumWidth(80);
    // The item data is the stored number as text, which is what selectData looks for and
    // selectedData returns.
    macbPopup_->addItem("Ask", QString::number(KWMacBinaryAsk));
    macbPopup_->addItem("Always Use MacBinary", QString::number(KWMacBinaryAlways));
    macbPopup_->addItem("Never Use MacBinary", QString::number(KWMacBinaryNever));
    // Not a choice for the user: refreshPrefsPanel selects it and disables the pop-up when the
    // mode does not apply.
    macbPopup_->addItem("N/A", QString::number(KWMacBinaryNotApplicable));
    tlsPopup_->addItem("If available", kTlsIfAvailable);
    tlsPopup_->addItem("Always", "Always");
    tlsPopup_->addItem("Never", "Never");
    form()->addRow(pasvButton_);
    form()->addRow(copyLinkButton_);
    form()->addRow("Port:", ftpPortText_);
    form()->addRow("MacBinary:", macbPopup_);
    form()->addRow("Use TLS:", tlsPopup_);
    // Each key bound here also has its entry in storedFallbacks, documentSettings and
    // applyToDocument; a new one needs all three, or it is shown without a value or not applied.
    bind("FTPPassiveConnection", KWPrefBinding::Flag, pasvButton_);
    bind("FTPCopiesLinks", KWPrefBinding::Flag, copyLinkButton_);
    bind("FTPPort", KWPrefBinding::Integer, ftpPortText_);
    bind("FTPMacBinaryMode", KWPrefBinding::Integer, macbPopup_);
    bind("FTPUseTLS", KWPrefBinding::Text, tlsPopup_);
    // "Always" answered in a transfer of the connection on show: the pop-up follows, and the
    // panel's other edits stay.
    kw::privateNotificationCenter().addObserver(this, KWFTPFileSystemRep::macBinaryModeChangedNotification(), nullptr,
                                                [this](const kw::Notification& n) {
                                                    auto doc = currentFsRep();
                                                    auto* ftp = dynamic_cast<KWFTPFileSystemRep*>(doc.get());
                                                    // Notices from connections other than the one on
                                                    // show are ignored, as is a pop-up that stands
                                                    // disabled at "N/A".
                                                    if (!ftp || ftp != n.object || !macbPopup_->isEnabled()) return;
                                                    kwprefui::selectData(macbPopup_, std::to_string(ftp->macBinaryMode()));
                                                    // Selecting the item already on show emits no
                                                    // currentIndexChanged, so the Set button is brought
                                                    // up to date here.
                                                    dataChanged();
                                                });
}

// The observer's callback holds this, so it must be gone before the manager is.
KWFTPConnPrefManager::~KWFTPConnPrefManager() { kw::privateNotificationCenter().removeObserver(this); }

void KWFTPConnPrefManager::followFirewall() {
    // With the firewall toolkit in use the port cannot be edited, and setPreferences then skips
    // its check of the field.
    kwprefui::setFieldEnabled(ftpPortText_, !KWAppController::shared().usesFirewallToolkit());
}

int KWFTPConnPrefManager::isUpdated() {
    // Done at each comparison, so the port field follows a changed firewall setting whenever
    // dataChanged runs.
    followFirewall();
    return KWConnPrefManager::isUpdated();
}

kw::PLDict KWFTPConnPrefManager::storedFallbacks() const {
    // The common keys come first and the FTP ones are added to them; these values stand in where
    // nothing is stored.
    kw::PLDict d = KWConnPrefManager::storedFallbacks();
    d.set("FTPCopiesLinks", "YES");
    d.set("FTPPassiveConnection", "NO");
    d.set("FTPPort", std::to_string(KWFTPFileSystemRep::defaultProtocolPort()));
    d.set("FTPMacBinaryMode", std::to_string(KWMacBinaryAsk));
    d.set("FTPUseTLS", kTlsIfAvailable);
    return d;
}

kw::PLDict KWFTPConnPrefManager::documentSettings(KWFileSystemRep& doc) const {
    kw::PLDict d = KWConnPrefManager::documentSettings(doc);
    // A document of another kind gets the common settings alone.
    if (auto* ftp = dynamic_cast<KWFTPFileSystemRep*>(&doc)) {
        d.set("FTPCopiesLinks", yesNo(ftp->shouldCopyLinks()));
        d.set("FTPPassiveConnection", yesNo(ftp->isPassive()));
        d.set("FTPPort", std::to_string(ftp->ftpPort()));
        d.set("FTPMacBinaryMode", std::to_string(ftp->macBinaryMode()));
        // Read from the document's file and not from the connection, which is also where
        // applyToDocument writes it.
        d.set("FTPUseTLS", storedTlsUse(doc));
    }
    return d;
}

void KWFTPConnPrefManager::completeStoredDict(kw::PLDict& dict) {
    // Fills in a port only when the key is absent; an entry that is there stays as it is, even if
    // empty.
    if (!dict.contains("FTPPort")) dict.set("FTPPort", std::to_string(KWFTPFileSystemRep::defaultProtocolPort()));
}

void KWFTPConnPrefManager::refreshPrefsPanel() {
    KWConnPrefManager::refreshPrefsPanel();
    // The base class has filled the pop-up by now, so its selection tells whether the mode
    // applies. The enabled state set below is what applyToDocument, the reset and the notification
    // callback go by.
    bool applies = macBinaryApplies(kw::integerValue(kwprefui::selectedData(macbPopup_)));
    if (!applies) kwprefui::selectData(macbPopup_, std::to_string(KWMacBinaryNotApplicable));
    macbPopup_->setEnabled(applies);
    // The pop-up may have moved to "N/A" after the base class refreshed, so the Set button is
    // worked out again.
    dataChanged();
}

void KWFTPConnPrefManager::setPreferences() {
    // The server's port is refused as typed, before anything is applied or stored.
    if (ftpPortText_->isEnabled() && !kwprefs::portNumber(ftpPortText_->text().toStdString())) {
        kw::runAlert("Alert", kwprefs::invalidPortMessage("FTP"));
        const kw::PLDict settings = targetSettings();
        // The field goes back to the target's stored port, or to empty when there is none stored
        // as text. The early return leaves the other edits in their controls, still unsaved.
        const kw::PLValue* stored = settings.find("FTPPort");
        ftpPortText_->setText(stored && stored->isString() ? QString::fromStdString(stored->str()) : QString());
        return;
    }
    KWConnPrefManager::setPreferences();
}

void KWFTPConnPrefManager::applyToDocument(KWFileSystemRep& doc, const kw::PLDict& values) {
    KWConnPrefManager::applyToDocument(doc, values);
    // The common settings are applied to any document, those below to FTP connections alone.
    auto* ftp = dynamic_cast<KWFTPFileSystemRep*>(&doc);
    if (!ftp) return;
    ftp->setShouldCopyLinks(kw::flagValue(values.string("FTPCopiesLinks")) ? 1 : 0);
    ftp->setIsPassive(kw::flagValue(values.string("FTPPassiveConnection")) ? 1 : 0);
    // A text that is no port number leaves the connection's port as it was.
    if (auto port = kwprefs::portNumber(values.string("FTPPort"))) ftp->setFtpPort(*port);
    // While the pop-up shows "N/A" the connection keeps its own mode; the placeholder must not be
    // written into it.
    if (macbPopup_->isEnabled()) ftp->setMacBinaryMode(static_cast<int>(kw::integerValue(values.string("FTPMacBinaryMode"))));
    // The saved state keeps the keys of the document it does not know itself.
    std::string path = doc.documentFilePath();
    // A document without a file has nowhere to keep the TLS choice, and the step is skipped.
    auto stored = path.empty() ? std::nullopt : kw::readPropertyListFile(path);
    // The file is rewritten only when the choice differs, from a copy of its dictionary with that
    // one key replaced.
    if (stored && stored->isDict() && stored->dict().string("FTPUseTLS") != values.string("FTPUseTLS")) {
        kw::PLDict d = stored->dict();
        d.set("FTPUseTLS", values.string("FTPUseTLS"));
        std::string error = kwprefs::writeStoredConnection(path, d);
        // The other settings are in effect by now and stay so; the message concerns the TLS choice
        // alone.
        if (!error.empty()) kw::runAlert("Alert", "The TLS choice of " + doc.remoteHostName() + " was not saved: " + error);
    }
}

void KWFTPConnPrefManager::resetProtocolControls() {
    copyLinkButton_->setChecked(true);
    pasvButton_->setChecked(false);
    ftpPortText_->setText(QString::number(KWFTPFileSystemRep::defaultProtocolPort()));
    // A pop-up disabled at "N/A" stays there, since "Ask" would claim a mode that does not apply.
    if (macbPopup_->isEnabled()) kwprefui::selectData(macbPopup_, std::to_string(KWMacBinaryAsk));
    kwprefui::selectData(tlsPopup_, kTlsIfAvailable);
}

// ---- Shell connections ---------------------------------------------------------------------

KWRexecConnPrefManager::KWRexecConnPrefManager()
    : remoteShellText_(new QLineEdit), pathText_(new QLineEdit), followLinksButton_(new QCheckBox("Follow symbolic links")) {
    buildView("RexecPrefs", {});
    remoteShellText_->setMinimumWidth(240);
    form()->addRow(followLinksButton_);
    form()->addRow("Shell:", remoteShellText_);
    form()->addRow("Search path:", pathText_);
    bind("ChaseLinks", KWPrefBinding::Flag, followLinksButton_);
    bind("RemoteShell", KWPrefBinding::Text, remoteShellText_);
    bind("DefaultSearchPath", KWPrefBinding::Text, pathText_);
}

KWRexecConnPrefManager::~KWRexecConnPrefManager() {
    // The worker uses this manager, and destroying a std::thread that is still joinable ends the
    // program. Closing down can therefore wait for the host's answer.
    if (checker_.joinable()) checker_.join();
}

kw::PLDict KWRexecConnPrefManager::storedFallbacks() const {
    kw::PLDict d = KWConnPrefManager::storedFallbacks();
    const kw::PLDict& defaults = shellDefaults();
    d.set("ChaseLinks", yesNo(kw::flagValue(defaults.string("ChaseLinks"))));
    // The templates call the shell "DefaultShell", while the panel and the document settings use
    // "RemoteShell".
    d.set("RemoteShell", defaults.string("DefaultShell"));
    d.set("DefaultSearchPath", defaults.string("DefaultSearchPath"));
    return d;
}

void KWRexecConnPrefManager::completeStoredDict(kw::PLDict& dict) {
    // An empty entry stands for the program's own choice, which is what the panel shows.
    if (dict.string("RemoteShell").empty()) {
        // The dictionary's own "DefaultShell" goes before the templates' one: with "RemoteShell"
        // empty and "DefaultShell" set to "/bin/csh", the panel shows "/bin/csh".
        std::string shell = dict.string("DefaultShell");
        if (shell.empty()) shell = shellDefaults().string("DefaultShell");
        dict.set("RemoteShell", shell);
    }
    if (dict.string("DefaultSearchPath").empty()) dict.set("DefaultSearchPath", shellDefaults().string("DefaultSearchPath"));
}

kw::PLDict KWRexecConnPrefManager::documentSettings(KWFileSystemRep& doc) const {
    kw::PLDict d = KWConnPrefManager::documentSettings(doc);
    if (auto* shell = dynamic_cast<KWRexecFileSystemRep*>(&doc)) {
        d.set("ChaseLinks", yesNo(shell->chaseLinks()));
        d.set("RemoteShell", shell->remoteShell());
        d.set("DefaultSearchPath", shell->shellSearchPath());
    }
    return d;
}

void KWRexecConnPrefManager::applyToDocument(KWFileSystemRep& doc, const kw::PLDict& values) {
    KWConnPrefManager::applyToDocument(doc, values);
    int follow = kw::flagValue(values.string("ChaseLinks")) ? 1 : 0;
    // Compared before the setter overwrites the old value. finishApplying needs the result to
    // decide whether the viewers must be read again.
    linksChanged_ = follow != doc.chaseLinks();
    doc.setChaseLinks(follow);
}

void KWRexecConnPrefManager::finishApplying(const std::shared_ptr<KWFileSystemRep>& doc) {
    auto shellDoc = std::dynamic_pointer_cast<KWRexecFileSystemRep>(doc);
    if (!shellDoc || checking_) return;
    // An earlier worker that has delivered its result is still joinable, and assigning a new
    // thread over it would end the program.
    if (checker_.joinable()) checker_.join();
    // The texts and the flag are copied here because widgets may be used on the main thread only,
    // and the user can go on typing during the check.
    const std::string shell = remoteShellText_->text().toStdString();
    const std::string path = pathText_->text().toStdString();
    const bool linksChanged = linksChanged_;
    checking_ = true;
    // The host answers in its own time: the panel goes on meanwhile.
    QPointer<QWidget> view(connPrefView());
    // Mutable, so that the document can be moved on into the main thread's callback; the worker
    // then no longer holds it.
    checker_ = std::thread([this, view, shellDoc, shell, path, linksChanged]() mutable {
        // The one call that waits for the host. Its result is shared, so copying the callback does
        // not copy it.
        auto check = std::make_shared<KWRexecFileSystemRep::ShellToolsCheck>(shellDoc->checkShellTools(shell));
        kw::runOnMain([this, view, doc = std::move(shellDoc), check, shell, path, linksChanged]() {
            if (!view) return;
            // Cleared before the error is looked at, so that a failed check does not block the
            // next attempt.
            checking_ = false;
            if (!check->error.empty()) {
                kw::logFailure("KWRexecConnPrefManager", "setPreferences:", check->error);
                // After an error the document keeps its shell and search path and is not saved;
                // the Set button is compared afresh.
                dataChanged();
                return;
            }
            bool reload = linksChanged;
            // A refused shell leaves the old one in the document, but the search path below is
            // still taken over. A new shell makes the viewers read again.
            if (!check->refused.empty()) {
                kw::runAlert("Alert", check->refused);
            } else if (shell != doc->remoteShell()) {
                doc->setRemoteShell(shell);
                reload = true;
            }
            if (!check->lsFlags.empty()) doc->setLsFlags(check->lsFlags);
            doc->setShellSearchPath(path);
            // The user may have turned to another connection meanwhile, whose values must not be
            // disturbed.
            if (currentFsRep() == doc) refreshPrefsPanel();
            // Saved after all the setters, so that the stored state has the shell, flags and path
            // together.
            doc->saveState();
            // Needed when link following or the shell changed; a new search path alone does not
            // reload the viewers.
            if (reload) doc->updateViewers();
        });
    });
}

void KWRexecConnPrefManager::resetProtocolControls() {
    const kw::PLDict& defaults = shellDefaults();
    followLinksButton_->setChecked(kw::flagValue(defaults.string("ChaseLinks")));
    // showText and not setText, so that a long path is shown from its beginning.
    kwprefui::showText(remoteShellText_, defaults.string("DefaultShell"));
    kwprefui::showText(pathText_, defaults.string("DefaultSearchPath"));
}

// ---- The local disks -----------------------------------------------------------------------

KWLocalConnPrefManager::KWLocalConnPrefManager() {
    // Local names are the system's UTF-8, and the disks need no connections.
    buildView("LocalPrefs", {false, false, false});
}
