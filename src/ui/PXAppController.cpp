/*
 * Builds the menus and carries out their commands on the viewer they belong to. buildMenus makes
 * one set for the application, from setUp, and one per main window, from installMenus, which does
 * nothing before setUp has run. Commands for a viewer look it up when chosen and do nothing if
 * there is none; validateMenus enables and titles the items to match each set's viewer. Cut and
 * Copy keep the files and a weak reference to their document here, for Paste to use. The panels
 * are made on first use and then kept.
 */
#include "ui/PXAppController.h"

#include "app/KWAppController.h"
#include "engine/KWProcessPanelManager.h"
#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "platform/ChildProcess.h"
#include "platform/NotificationCenter.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "local/KWLocalFileSystemRep.h"
#include "ui/KWBrowserView.h"
#include "ui/KWConnPrefsPanel.h"
#include "ui/KWConnectionMenus.h"
#include "ui/KWGlobalPrefManager.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWInspectorController.h"
#include "ui/KWLoginPanel.h"
#include "ui/KWProcessPanel.h"
#include "ui/PXKeyPanel.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

// Counts how many of the selected names have an extension from the list. Of two files, 2 matches
// offer Decompress and 0 enable the item under its initial title; 1 match is neither, so the state
// stays as constructed.
KWCompressMenuState kwCompressMenuState(const KWFileRep* current, bool onLocalViewer, const std::string& compressedExtensions) {
    KWCompressMenuState state;
    if (!current || onLocalViewer) return state;
    std::vector<std::string> extensions = kw::tokenizeStringWithDelimiters(compressedExtensions, ",;: ");
    std::vector<std::string> names;
    // A multiple selection is judged by its members' names, not by its own.
    if (const auto* selection = dynamic_cast<const KWMultipleRep*>(current))
        for (const auto& m : selection->selectedArray()) names.push_back(m->filename());
    else
        names.push_back(current->filename());
    size_t compressed = 0;
    for (const std::string& name : names) {
        std::string ext = kw::pathExtension(name);
        // A name without an extension counts as not compressed, whatever the list holds.
        if (!ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) ++compressed;
    }
    if (compressed == names.size()) {
        state.enabled = true;
        state.title = "Decompress";
    } else if (compressed == 0) {
        state.enabled = true;
    }
    return state;
}

PXAppController& PXAppController::shared() {
    // Made on first use and never deleted, so no destructor of it runs during static teardown,
    // when the QApplication may be gone.
    static PXAppController* controller = new PXAppController();
    return *controller;
}

// A null window stands for the active one. The window is only compared by address, so a pointer to
// one already closed does no harm here.
KWDisplayManager* PXAppController::viewerFor(QWidget* window) {
    if (!window) window = QApplication::activeWindow();
    for (KWDisplayManager* v : KWDisplayManager::allViewers())
        if (window && v->window() == window) return v;
    // The current viewer stands in only when no window is active at all; an active panel that
    // belongs to no viewer answers null.
    return window ? nullptr : KWDisplayManager::current();
}

QAction* PXAppController::action(const std::string& name, QWidget* window) const {
    const MenuSet* set = &application_;
    if (window) {
        auto w = windows_.find(window);
        // A window whose menus were not installed has no actions; it does not fall back on the
        // application's set.
        if (w == windows_.end()) return nullptr;
        set = &w->second;
    }
    auto it = set->actions.find(name);
    return it == set->actions.end() ? nullptr : it->second;
}

void PXAppController::setUp() {
    // A second call would build the application's menus again and register the observer twice.
    if (setUp_) return;
    setUp_ = true;
    application_ = buildMenus(nullptr);
    kw::privateNotificationCenter().addObserver(this, "KWCurrentViewerChanged", nullptr,
                                                [this](const kw::Notification&) { validateMenus(); });
    // The empty deleter lets the manager hold a shared pointer to a panel it does not own:
    // dropping the pointer leaves the widget alone.
    KWProcessPanelManager::shared().setPresenter(std::shared_ptr<KWProcessPanelPresenter>(processPanel(), [](auto*) {}));
    // One inspector on whichever screen asks: the panel is the program's only one.
    kwui::PXCommandView::setInspectorRequest([](int) {
        KWInspectorController::shared().getInspectorPanel();
        return true;
    });
}

PXAppController::MenuSet PXAppController::buildMenus(QWidget* window) {
    MenuSet set;
    // A window's actions are its children and are deleted with it; the application's belong to
    // this controller.
    QObject* owner = window ? static_cast<QObject*>(window) : this;
    auto add = [&](QMenu* menu, const std::string& name, const QString& title, const QKeySequence& key,
                   std::function<void()> run) {
        auto* a = new QAction(title, owner);
        if (!key.isEmpty()) a->setShortcut(key);
        // Each window carries its own copy of the actions, so a key has to act within its window
        // only, or the copies would compete for it.
        a->setShortcutContext(Qt::WindowShortcut);
        // With the action itself as context, the connection ends when the action is deleted.
        connect(a, &QAction::triggered, a, [run = std::move(run)]() { run(); });
        menu->addAction(a);
        set.actions[name] = a;
        return a;
    };
    // Looked up when chosen: the window's viewer may have gone meanwhile.
    auto withViewer = [window](std::function<void(KWDisplayManager&)> f) {
        // With a null window the viewer is found from whichever window is active at the moment of
        // choosing.
        return [window, f = std::move(f)]() {
            if (KWDisplayManager* v = viewerFor(window)) f(*v);
        };
    };
    auto onViewer = [&](void (KWDisplayManager::*f)()) { return withViewer([f](KWDisplayManager& v) { (v.*f)(); }); };
    auto fileOp = [&](int op) { return withViewer([op](KWDisplayManager& v) { v.fileOp(op); }); };

    auto* file = new QMenu("&File");
    add(file, "newViewer", "New Viewer", QKeySequence::New,
        withViewer([](KWDisplayManager& v) { KWDisplayManager::duplicateViewer(&v); }));
    add(file, "open", "Open", QKeySequence::Open, withViewer([](KWDisplayManager& v) {
        if (v.currentFileRep()) v.currentFileRep()->openDocument();
    }));
    add(file, "openAsDirectory", "Open as Directory", {}, onViewer(&KWDisplayManager::openAsDirectory));
    file->addSeparator();
    add(file, "newFolder", "New Folder", QKeySequence("Ctrl+Shift+N"), fileOp(KWOpNewFolder));
    add(file, "newEmpty", "New Empty File", QKeySequence("Ctrl+Alt+N"), fileOp(KWOpNewFile));
    add(file, "duplicate", "Duplicate", QKeySequence("Ctrl+D"), fileOp(KWOpDuplicate));
    add(file, "rename", "Rename…", QKeySequence(Qt::Key_F2), withViewer([this](KWDisplayManager& v) { renameCurrent(&v); }));
    // The block needs the action that add has yet to return, so it captures a shared slot, filled
    // by the assignment below and read only when the item is chosen.
    auto compress = std::make_shared<QAction*>(nullptr);  // its title says which way it goes
    *compress = add(file, "compress", "Compress", {}, withViewer([compress](KWDisplayManager& v) {
        // The title is the only record of the direction, so this word must stay the same as the
        // one kwCompressMenuState sets.
        v.fileOp((*compress)->text() == "Decompress" ? KWOpDecompress : KWOpCompress);
    }));
    add(file, "destroy", "Destroy", QKeySequence::Delete, fileOp(KWOpDelete));
    add(file, "ejectMedia", "Eject", QKeySequence("Ctrl+E"), onViewer(&KWDisplayManager::ejectMedia));
    file->addSeparator();
    add(file, "closeWindow", "Close Window", QKeySequence::Close, withViewer([](KWDisplayManager& v) {
        if (v.window()) v.window()->close();
    }));
    add(file, "quit", "Quit", QKeySequence::Quit, [this]() { quit(); });

    auto* edit = new QMenu("&Edit");
    add(edit, "cut", "Cut", QKeySequence::Cut, withViewer([this](KWDisplayManager& v) { copySelection(&v, true); }));
    add(edit, "copy", "Copy", QKeySequence::Copy, withViewer([this](KWDisplayManager& v) { copySelection(&v, false); }));
    add(edit, "paste", "Paste", QKeySequence::Paste, withViewer([this](KWDisplayManager& v) { paste(&v); }));
    add(edit, "selectAll", "Select All", QKeySequence::SelectAll, withViewer([](KWDisplayManager& v) {
        if (v.browserView()) v.browserView()->selectAll();
    }));
    edit->addSeparator();
    add(edit, "getGlobalPrefsPanel", "Global Preferences…", QKeySequence::Preferences,
        [this]() { globalPrefManager()->getGlobalPrefsPanel(); });

    auto* view = new QMenu("&View");
    add(view, "sortName", "Sort by Name", QKeySequence("Ctrl+Alt+1"),
        withViewer([](KWDisplayManager& v) { v.sortSelectedDirectory(0); }));
    add(view, "sortDate", "Sort by Date", QKeySequence("Ctrl+Alt+2"),
        withViewer([](KWDisplayManager& v) { v.sortSelectedDirectory(1); }));
    add(view, "sortSize", "Sort by Size", QKeySequence("Ctrl+Alt+3"),
        withViewer([](KWDisplayManager& v) { v.sortSelectedDirectory(2); }));
    view->addSeparator();
    add(view, "selectPath", "Go to…", QKeySequence("Ctrl+L"), withViewer([this](KWDisplayManager& v) { showGoToPanel(&v); }));
    add(view, "updateCurrentDirectory", "Update Directory", QKeySequence::Refresh,
        onViewer(&KWDisplayManager::updateCurrentDirectory));
    add(view, "updateConnection", "Update Connection", {}, withViewer([](KWDisplayManager& v) {
        if (v.fileSystemRep()) v.fileSystemRep()->updateViewers();
    }));
    add(view, "updateAllConnections", "Update All Connections", {}, []() {
        for (const auto& doc : KWAppController::shared().docArray()) doc->updateViewers();
    });

    auto* connection = new QMenu("&Connection");
    add(connection, "newDocument", "New Connection…", QKeySequence("Ctrl+K"), [this]() {
        // Without a login panel the command does nothing; validate also disables the item then.
        if (loginPanel_) loginPanel_->newDocument();
    });
    QMenu* known = connection->addMenu("Known Connections");
    set.knownConnections = known;
    // Built afresh each time: connections opened since the last look are there too.
    connect(connection, &QMenu::aboutToShow, known, [this, known]() { rebuildKnownConnections(known); });
    add(connection, "localViewer", "Local File Viewer", QKeySequence("Ctrl+Shift+L"), []() {
        KWAppController::shared().getLocalViewer(true);
    });
    add(connection, "closeConnection", "Close Connection", {}, withViewer([](KWDisplayManager& v) {
        if (v.fileSystemRep()) v.fileSystemRep()->closeConnection();
    }));
    connection->addSeparator();
    add(connection, "showConnPrefs", "Connection Preferences…", QKeySequence("Ctrl+;"),
        withViewer([this](KWDisplayManager& v) { showConnPrefs(&v); }));
    QMenu* prefs = connection->addMenu("Stored Connection Preferences");
    set.connectionPrefs = prefs;
    // Refilled whenever the parent menu opens, like the known connections; prefs as context ends
    // the connection with the submenu.
    connect(connection, &QMenu::aboutToShow, prefs, [this, prefs]() { rebuildConnectionPrefs(prefs); });

    auto* windows = new QMenu("&Window");
    add(windows, "processPanel", "Processes", QKeySequence("Ctrl+Shift+P"), [this]() { showProcessPanel(); });
    add(windows, "inspector", "Inspector", QKeySequence("Ctrl+I"), []() { KWInspectorController::shared().getInspectorPanel(); });
    add(windows, "miniaturize", "Minimize", QKeySequence("Ctrl+M"), withViewer([](KWDisplayManager& v) {
        if (v.window()) v.window()->showMinimized();
    }));

    auto* help = new QMenu("&Help");
    // The block keeps the bare pointer, so page has to outlive the menus, as the string literals
    // passed below do.
    auto openHelp = [](const char* page) {
        return [page]() {
            std::string path = kw::resourcePath(std::string("HTMLDocs/") + page);
            kw::openInApplication({"xdg-open", path}, path);
        };
    };
    add(help, "getHelp", "Kelpwire Help", QKeySequence::HelpContents, openHelp("Kelpwire_main.html"));
    add(help, "getSSHHelp", "Secure Shell Help", {}, openHelp("SecureShell.html"));
    help->addSeparator();
    add(help, "info", "About Kelpwire", {}, [this, window]() { showInfoPanel(viewerFor(window)); });

    // This order is also the order in the menu bar, where installMenus adds them one by one.
    set.menus = {file, edit, view, connection, windows, help};
    for (QMenu* m : set.menus) {
        // setParent without flags would clear the popup type and turn the menu into an ordinary
        // child widget, so its own flags are passed back in.
        if (window) m->setParent(window, m->windowFlags());  // they go with their window
        // Checked once more just before the menu is seen, since the selection may have changed
        // without a notification.
        connect(m, &QMenu::aboutToShow, m, [this]() { validateMenus(); });
    }
    return set;
}

void PXAppController::rebuildKnownConnections(QMenu* menu) {
    const KWConnectionMenu& known = KWAppController::shared().knownConnections();
    kwui::fillKnownConnectionsMenu(menu, known);
    // An empty submenu is disabled, and a disabled one cannot be opened. That is why the parent's
    // aboutToShow triggers the refill: the submenu's own signal would not come again to enable it.
    menu->setEnabled(!known.entries.empty() || !known.groups.empty());
}

void PXAppController::rebuildConnectionPrefs(QMenu* menu) {
    // The block makes a choice here open that connection's preferences, told apart by host, user
    // and protocol.
    kwui::fillKnownConnectionsMenu(menu, KWAppController::shared().knownConnections(), [this](const KWKnownConnection& c) {
        connPrefsPanel()->openConnectionPrefs(c.host, c.user, c.protocol);
    });
    menu->addSeparator();
    QAction* local = menu->addAction(KWLocalFileSystemRep::kLocalViewerName);
    connect(local, &QAction::triggered, menu, [this]() {
        auto doc = KWAppController::shared().getLocalViewer(true);
        if (doc && doc->mainViewer()) {
            // The viewer comes forward first and the panel is raised last, so that the panel ends
            // up on top.
            doc->mainViewer()->bringToFront();
            connPrefsPanel()->resetConnPrefsPanel(doc, {});
            connPrefsPanel()->show();
            connPrefsPanel()->raise();
        }
    });
}

KWConnPrefsPanel* PXAppController::connPrefsPanel() {
    if (!connPrefsPanel_) {
        connPrefsPanel_ = new KWConnPrefsPanel;
        // loginPanel_ is read when a change arrives, not when the panel is made, so a login panel
        // set later is still told.
        connPrefsPanel_->setPrefsChangedHandler([this](const std::string& host, const std::string& user,
                                                       const std::string& protocol, bool passive, bool homeOnly) {
            if (loginPanel_) loginPanel_->prefsChangedFor(host, user, protocol, passive, homeOnly);
        });
    }
    return connPrefsPanel_;
}

KWGlobalPrefManager* PXAppController::globalPrefManager() {
    if (!globalPrefManager_) globalPrefManager_ = new KWGlobalPrefManager;
    return globalPrefManager_;
}

void PXAppController::showConnPrefs(KWDisplayManager* viewer) {
    if (!viewer || !viewer->fileSystemRep()) return;
    KWConnPrefsPanel* panel = connPrefsPanel();
    // shared_from_this requires the document to be owned by a shared pointer already. The panel is
    // filled before it is shown, so it does not appear with another connection's values.
    panel->resetConnPrefsPanel(viewer->fileSystemRep()->shared_from_this(), {});
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void PXAppController::installMenus(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    // Refuses a widget that is no main window, a call before setUp, and a window that has its
    // menus already, which would otherwise get every menu twice.
    if (!main || !setUp_ || windows_.count(window)) return;
    MenuSet& set = windows_[window] = buildMenus(window);
    QMenuBar* bar = main->menuBar();
    for (QMenu* m : set.menus) bar->addMenu(m);
    for (const auto& [name, a] : set.actions) window->addAction(a);  // the shortcuts work in the window
    // The window's menus and actions are deleted with it, so its entry must go too, or
    // validateMenus would touch dead actions. The window is half destroyed by now and serves only
    // as a key.
    connect(window, &QObject::destroyed, this, [this, window]() { windows_.erase(window); });
    validateMenus();
}

KWProcessPanel* PXAppController::processPanel() {
    if (!processPanel_) processPanel_ = new KWProcessPanel();
    return processPanel_;
}

void PXAppController::showProcessPanel() {
    KWProcessPanel* panel = processPanel();
    // The panel is placed once per run; after that it reopens where the user left it. The flag is
    // set even if no viewer was there to stand beside.
    static bool placed = false;
    if (!placed) {
        // Beside the first viewer rather than over it.
        placed = true;
        if (KWDisplayManager* v = viewerFor(nullptr); v && v->window())
            panel->move(v->window()->frameGeometry().right() + 16, v->window()->y());
    }
    // The cast selects QWidget's own show, whatever KWProcessPanel declares under that name.
    static_cast<QWidget*>(panel)->show();
    panel->raise();
}

// The application's set follows the active window, while each window's set follows its own viewer,
// active or not.
void PXAppController::validateMenus() {
    validate(application_, viewerFor(nullptr));
    for (const auto& [window, set] : windows_) validate(set, viewerFor(window));
}

void PXAppController::validate(const MenuSet& set, KWDisplayManager* v) {
    // Answers null for a name the set lacks, so each use tests the action first.
    auto item = [&](const char* name) {
        auto it = set.actions.find(name);
        return it == set.actions.end() ? nullptr : it->second;
    };
    // Null without a viewer, which disables the items below that depend on a file.
    KWFileRepPtr current = v ? v->currentFileRep() : nullptr;
    bool onLocal = v && v->fileSystemRep() && v->fileSystemRep()->isLocal();
    // The general rule, that a viewer is enough, comes first; rename is in this list and is
    // narrowed further down, so the order matters.
    for (const char* name : {"newViewer", "open", "newFolder", "newEmpty", "duplicate", "rename", "destroy", "closeWindow",
                             "cut", "copy", "selectAll", "sortName", "sortDate", "sortSize", "selectPath",
                             "updateCurrentDirectory", "updateConnection", "closeConnection", "miniaturize"})
        if (QAction* a = item(name)) a->setEnabled(v != nullptr);
    if (QAction* a = item("openAsDirectory")) a->setEnabled(current && current->isDirectory() && current->filePackage() == 1);
    if (QAction* a = item("ejectMedia")) a->setEnabled(current && current->isRemovable());
    if (QAction* a = item("paste")) a->setEnabled(v && canPaste());
    if (QAction* a = item("newDocument")) a->setEnabled(loginPanel_ != nullptr);
    if (QAction* a = item("rename")) a->setEnabled(current && !current->isMultiple() && !current->isRoot());
    if (QAction* a = item("compress")) {
        KWCompressMenuState s = kwCompressMenuState(current.get(), onLocal,
                                                    kw::UserDefaults::standard().stringForKey("KWCompressedExtensions"));
        a->setEnabled(s.enabled);
        // Set even when the item is disabled, because the compress command reads its direction
        // from this title.
        a->setText(QString::fromStdString(s.title));
    }
}

void PXAppController::copySelection(KWDisplayManager* v, bool cut) {
    if (!v || !v->currentFileRep() || !v->fileSystemRep()) return;
    KWFileRepPtr current = v->currentFileRep();
    // A multiple selection is taken apart into its files; paste joins them again if there are
    // several.
    clipboard_ = current->isMultiple() ? current->assembleFiles() : std::vector<KWFileRepPtr>{current};
    // Kept weakly: the clipboard does not hold a connection open, and once its document is gone
    // paste does nothing.
    clipboardDoc_ = v->fileSystemRep()->shared_from_this();
    // Cut only marks the files; nothing moves until paste.
    clipboardCut_ = cut;
    // Other programs get the local files as file URLs.
    if (v->fileSystemRep()->isLocal()) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const auto& r : clipboard_) urls << QUrl::fromLocalFile(QString::fromUtf8(r->fullPath().c_str()));
        data->setUrls(urls);
        // The system clipboard takes ownership of data.
        QApplication::clipboard()->setMimeData(data);
    }
    // Makes Paste available at once in every set of menus.
    validateMenus();
}

void PXAppController::paste(KWDisplayManager* v) {
    // The locked pointer also keeps the source document alive until the paste has been handed
    // over.
    auto sourceDoc = clipboardDoc_.lock();
    if (!v || !v->currentFileRep() || clipboard_.empty() || !sourceDoc) return;
    KWFileRepPtr current = v->currentFileRep();
    // A single selected directory receives the files itself; for a plain file or a multiple
    // selection they go to the directory above it.
    KWFileRep* targetDir = current->isDirectory() && !current->isMultiple() ? current.get() : current->directoryAncestor();
    if (!targetDir) return;
    KWFileRepPtr target = targetDir->self();
    // Several files travel as one multiple rep, so one paste is one operation.
    KWFileRepPtr source = clipboard_.size() == 1 ? clipboard_.front() : sourceDoc->newMultipleRep(clipboard_);
    if (!source) return;
    int code = clipboardCut_ ? KWOpMove : KWOpCopy;
    // Within one document the target performs the operation itself; files of another document go
    // in as a remote drop. The two calls take their arguments in opposite order.
    if (sourceDoc.get() == v->fileSystemRep())
        target->fileOp(code, source);
    else
        target->remoteFileDropped(source, code);
    // After a copy the files stay, so they can be pasted again elsewhere.
    if (clipboardCut_) clipboard_.clear();  // what was moved is not moved twice
    validateMenus();
}

void PXAppController::renameCurrent(KWDisplayManager* v) {
    if (!v || !v->currentFileRep()) return;
    // Held across the dialog, which runs its own event loop: the selection may change meanwhile,
    // but the rename still applies to the file whose name was shown.
    KWFileRepPtr rep = v->currentFileRep();
    bool ok = false;
    QString name = QInputDialog::getText(v->window(), "Rename", "New name:", QLineEdit::Normal,
                                         QString::fromStdString(rep->displayName()), &ok);
    // Left as shown, the name stays: a name shown with replacement marks is not renamed to them.
    if (!ok || name.isEmpty() || name.toStdString() == rep->displayName() || !rep->fsRep()) return;
    // The typed text is turned into the host's bytes before it is compared, since filename holds
    // the raw name and not the displayed one. No result means no rename.
    auto bytes = rep->fsRep()->externalBytesForTyped(name.toStdString());
    if (bytes && *bytes != rep->filename()) rep->changeNameTo(*bytes);
}

void PXAppController::showInfoPanel(KWDisplayManager* v) {
    // Without a viewer the box is shown with no parent window.
    QWidget* parent = v ? v->window() : nullptr;
    QMessageBox::about(parent, "About Kelpwire",
                       QString("<b>Kelpwire</b><br>%1<br><br>A file manager for remote UNIX hosts.")
                           .arg(QString::fromStdString(KWAppController::shared().appVersion())));
}

void PXAppController::showGoToPanel(KWDisplayManager* v) {
    if (!v) return;
    bool ok = false;
    QString current = v->currentFileRep() ? QString::fromStdString(v->currentFileRep()->displayPath()) : QString();
    QString path = QInputDialog::getText(v->window(), "Go to", "Path:", QLineEdit::Normal, current, &ok);
    // Confirming the path unchanged does nothing, so the present selection is not loaded again.
    if (ok && path != current) v->selectPathWithString(path.toStdString());
}

void PXAppController::quit() {
    // The application controller may refuse, and the program then keeps running.
    if (KWAppController::shared().applicationShouldTerminate()) QApplication::quit();
}
