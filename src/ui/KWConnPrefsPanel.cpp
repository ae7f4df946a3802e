/*
 * Keeps a manager for each of three kinds of connection, with their views in one layout where one
 * view, or a label in its place, is visible. resetConnPrefsPanel picks the manager by the class of
 * an open document or by the protocol named in a stored file, settles the edits of the one shown
 * before, then sets the new target and refreshes. openConnectionPrefs starts from names instead:
 * it finds the open document or makes sure a file exists, then calls resetConnPrefsPanel. A
 * manager has a single target, so questions about its edits must come before a new target is set.
 */
#include "ui/KWConnPrefsPanel.h"

#include "app/KWAppController.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "local/KWLocalFileSystemRep.h"
#include "model/KWFileSystemRep.h"
#include "model/KWViewer.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "prefs/KWConnPrefs.h"
#include "shell/KWRexecFileSystemRep.h"
#include "ui/KWProtocolPrefManagers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

KWConnPrefsPanel::KWConnPrefsPanel(QWidget* parent)
    : QDialog(parent),
      ftp_(std::make_unique<KWFTPConnPrefManager>()),
      rexec_(std::make_unique<KWRexecConnPrefManager>()),
      local_(std::make_unique<KWLocalConnPrefManager>()),
      noSelectionBox_(new QLabel("No connection is chosen")) {
    setObjectName("ConnPrefs");
    // Qt shows the modified mark at "[*]", so each title set later has to contain it too, or
    // setWindowModified has nothing to show.
    setWindowTitle("Connection Preferences Panel[*]");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(noSelectionBox_);
    // The managers must have built their views by the end of their constructors, since
    // connPrefView() is used here at once.
    for (KWConnPrefManager* m : managers()) {
        layout->addWidget(m->connPrefView());
        m->connPrefView()->hide();
    }
}

KWConnPrefsPanel::~KWConnPrefsPanel() {
    // The views' signals reach their managers: they go first.
    for (KWConnPrefManager* m : managers()) delete m->connPrefView();
}

std::vector<KWConnPrefManager*> KWConnPrefsPanel::managers() const { return {ftp_.get(), rexec_.get(), local_.get()}; }

void KWConnPrefsPanel::setPrefsChangedHandler(const KWConnPrefManager::PrefsChanged& handler) {
    for (KWConnPrefManager* m : managers()) m->setPrefsChangedHandler(handler);
}

KWConnPrefManager* KWConnPrefsPanel::managerForProtocol(const std::string& protocol) const {
    if (protocol == "FTP") return ftp_.get();
    if (kwprefs::isShellProtocol(protocol)) return rexec_.get();
    if (protocol == KWLocalFileSystemRep::kLocalViewerName) return local_.get();
    return nullptr;
}

KWConnPrefManager* KWConnPrefsPanel::managerForDocument(const KWFileSystemRep& doc) const {
    // FTP documents are shell documents too: the most particular class first.
    if (dynamic_cast<const KWFTPFileSystemRep*>(&doc)) return ftp_.get();
    if (dynamic_cast<const KWRexecFileSystemRep*>(&doc)) return rexec_.get();
    if (dynamic_cast<const KWLocalFileSystemRep*>(&doc)) return local_.get();
    return nullptr;
}

void KWConnPrefsPanel::showManager(KWConnPrefManager* manager) {
    // A null current_ stands for the label. The old widget is hidden before the new one is shown,
    // so adjustSize fits the window to a single view.
    if (manager == current_) return;
    (current_ ? current_->connPrefView() : static_cast<QWidget*>(noSelectionBox_))->hide();
    current_ = manager;
    (current_ ? current_->connPrefView() : static_cast<QWidget*>(noSelectionBox_))->show();
    adjustSize();
}

void KWConnPrefsPanel::resetConnPrefsPanel(const std::shared_ptr<KWFileSystemRep>& doc, const std::string& path) {
    // A call without a document does not displace a stored connection on show. Whoever wants to
    // replace one must first call windowWillClose on its manager, as openConnectionPrefs does.
    if (!doc && current_ && current_->unopenedConnDict()) return;
    std::optional<kw::PLDict> stored;
    KWConnPrefManager* manager = nullptr;
    if (!doc && !path.empty()) {
        std::string reason;
        auto read = kw::readPropertyListFile(path, &reason);
        if (!read && kw::pathExists(path)) {
            // Its owner may want it back as it was: it is neither shown nor replaced.
            kw::runAlert("Alert", "Cannot read " + path + ": " + reason + "\nThe file is kept as it is.");
            return;
        }
        // A missing file, or one whose content is not a dictionary, starts from a new dictionary.
        stored = read && read->isDict() ? read->dict() : kwprefs::newPrefDict({});
        manager = managerForProtocol(stored->string("FSRepProtocolName"));
    } else if (doc) {
        manager = managerForDocument(*doc);
    }
    // The tests run from left to right, so the question comes up only for edits to a target other
    // than `doc` that is not closing. For a stored target currentFsRep() is null, so going from it
    // to an open document asks as well.
    if (current_ && current_->currentFsRep() != doc && !current_->aboutToClose() && current_->isUpdated() &&
        kw::runAlert("Alert",
                     "Connection Preferences for " + current_->remoteHostName() + " - " + current_->remoteUserName() +
                         " Have Been Edited",
                     "Save Changes", "Discard Changes") == kw::AlertDefault)
        current_->setPreferences();
    if (!doc && current_) current_->setCurrentFsRep(nullptr);
    showManager(manager);
    if (!manager) {
        setWindowTitle("Connection Preferences Panel[*]");
        return;
    }
    if (stored) {
        manager->setStoredConnection(path, *stored);
        setWindowTitle(QString::fromStdString("Connection Preferences (unopened) for " + stored->string("RemoteHostName") +
                                              " - " + stored->string("Username") + "[*]"));
        // Only a stored connection brings up the window here; for an open one that is left to the
        // caller.
        show();
        raise();
    } else {
        // `doc` is not null here: without `stored`, a manager can only have come from
        // managerForDocument.
        manager->setCurrentFsRep(doc);
        setWindowTitle(QString::fromStdString(doc->protocolName() + " Connection Preferences for " +
                                              doc->remoteHostName() + " - " + doc->remoteUserName() + "[*]"));
    }
    // The refresh comes last because it reads the target set above.
    manager->refreshPrefsPanel();
}

void KWConnPrefsPanel::openConnectionPrefs(const std::string& host, const std::string& user, const std::string& protocol) {
    KWAppController& controller = KWAppController::shared();
    std::string path = controller.docPathForHost(host, user, protocol);
    if (auto it = controller.connectionDict().find(path); !path.empty() && it != controller.connectionDict().end()) {
        // An open document counts only if it has a main viewer; otherwise the stored file is used.
        if (auto viewer = it->second->mainViewer()) {
            viewer->bringToFront();
            resetConnPrefsPanel(it->second, {});
            show();
            raise();
            return;
        }
    }
    if (path.empty()) {
        kw::runAlert("Alert", "Cannot save new preference file for " + host);
        return;
    }
    if (!kw::pathExists(path)) {
        // The protocol is checked before writing, so no file is made for a connection the panel
        // could not show.
        if (!managerForProtocol(protocol)) {
            kw::runAlert("Alert", "Cannot find preference manager for " + protocol + " protocol");
            return;
        }
        kw::PLDict fresh = kwprefs::newPrefDict(protocol);
        fresh.set("RemoteHostName", host);
        fresh.set("Username", user);
        // The same rule as in storedFallbacks, written out so that the new file has its own entry.
        fresh.set("MonitoresDocs", user == "anonymous" ? "NO" : "YES");
        fresh.set("FSRepProtocolName", protocol);
        // An empty string means the write succeeded.
        if (!kwprefs::writeStoredConnection(path, fresh).empty()) {
            kw::runAlert("Alert", "Cannot save new preference file " + path);
            return;
        }
        controller.reloadConnectionMenus();
    }
    if (current_) {
        // Another stored connection is asked for: the one shown asks about its edits first.
        if (current_->unopenedConnDict() && current_->dictPath() != path && current_->isUpdated() &&
            kw::runAlert("Alert",
                         "Connection Preferences for " + current_->remoteHostName() + " - " + current_->remoteUserName() +
                             " Have Been Edited",
                         "Save Changes", "Discard Changes") == kw::AlertDefault)
            current_->setPreferences();
        // This clears the stored target; otherwise resetConnPrefsPanel would return at its first
        // line and the old connection would stay on show.
        current_->windowWillClose();
    }
    resetConnPrefsPanel(nullptr, path);
}

void KWConnPrefsPanel::closeEvent(QCloseEvent* e) {
    if (current_) {
        // windowShouldClose comes first, while the target is still set; windowWillClose then drops
        // it.
        current_->windowShouldClose();
        current_->windowWillClose();
    }
    e->accept();
}
