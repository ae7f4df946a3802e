// The application's side of connections: the documents of known connections, the menus
// built from them, opening and freeing connections, and the Local File Viewer.
#include "app/KWAppController.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "local/KWLocalFileSystemRep.h"
#include "model/KWFileSystemRep.h"
#include "model/KWViewer.h"
#include "platform/Alert.h"
#include "platform/Keyring.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "util/CollectionAdditions.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <cstdlib>

namespace {
const char* kLocalViewer = KWLocalFileSystemRep::kLocalViewerName;
}

// An empty answer means there is no usable path: either the names are refused or the documents
// directory cannot be made. A path that is returned may still name a file that does not exist yet.
std::string KWAppController::docPathForHost(const std::string& host, const std::string& user, const std::string& protocol) {
    return documents_.docPathForHost(host, user, protocol).value_or(std::string());
}

// Passing false collects no connections to open at start, so rebuilding the menus leaves
// autoLoginArray_ alone and opens nothing.
void KWAppController::reloadConnectionMenus() {
    auto loaded = documents_.loadMenus(false);
    knownConnections_ = std::move(loaded.menu);
}

// Runs after openFile() when a document started the application: that call leaves launchDocPath_
// set and normalLaunch_ false, so the documents marked to open at start are passed over and just
// the requested one is queued.
void KWAppController::loadConnections() {
    autoLoginArray_.clear();
    std::string error;
    // A missing directory is only reported. loadMenus() then answers an empty result and the
    // application goes on without known connections.
    if (!KWConnectionDocuments::documentDirectory(&error))
        kw::runAlert("Alert", "Cannot create " + kw::configDirectory() + ", cannot save documents");
    auto loaded = documents_.loadMenus(normalLaunch_);
    if (!loaded.fatalError.empty()) {
        kw::runAlert("Alert", loaded.fatalError);
        // Older documents that could not be converted end the process here, before any menu is
        // replaced or connection opened.
        std::exit(1);
    }
    knownConnections_ = std::move(loaded.menu);
    autoLoginArray_ = std::move(loaded.autoOpen);
    // The path is used once and then cleared, so a later call does not queue the same document
    // again. A file that cannot be read as a dictionary queues nothing.
    if (!launchDocPath_.empty()) {
        if (auto v = kw::readPropertyListFile(launchDocPath_); v && v->isDict()) autoLoginArray_.push_back(v->dict());
        launchDocPath_.clear();
    }
    // Without a login panel nobody steps through autoLoginArray_, which stays filled for whoever
    // reads it through autoLoginArray().
    if (!loginPanel_) return;
    if (autoLoginArray_.empty())
        loginPanel_->finishAutoLogin(true);
    else
        loginPanel_->startAutoLogin();
}

namespace {

// Where a stored connection's password is: known without the keyring, or under its key
// there, with the older stored form for when the keyring has none.
struct PasswordPlace {
    // When set, even to an empty string, this is the final answer and the keyring must not be
    // asked; key and olderForm are then empty.
    std::optional<std::string> known;
    std::string key, olderForm;
};

PasswordPlace passwordPlace(const KWConnectionDocuments& documents, const kw::PLDict& stored) {
    std::string user = stored.string("Username"), protocol = stored.string("FSRepProtocolName");
    // Anonymous FTP "passwords" are e-mail addresses, kept in the document as they are.
    if (user == "anonymous" && protocol == "FTP") return {stored.string("remotePassword"), {}, {}};
    // A password that is not to be saved is never offered, whatever an earlier save left.
    if (!kw::flagValue(stored.string("SavesPassword"))) return {std::string(), {}, {}};
    // The key is built from connectionHost(), so the same host on two ports has two keyring
    // entries. A malformed older form counts as an empty password.
    return {std::nullopt, kw::keyringKey(documents.connectionHost(stored), user, protocol),
            KWConnectionDocuments::decPass(stored.string("remotePassword")).value_or(std::string())};
}

}  // namespace

// Waits for the keyring on the calling thread. The older form is used only when the keyring
// answers nothing; an empty password saved there still counts as an answer.
std::string KWAppController::storedPasswordFor(const kw::PLDict& stored) const {
    PasswordPlace place = passwordPlace(documents_, stored);
    if (place.known) return *place.known;
    return kw::readPassword(place.key).value_or(place.olderForm);
}

void KWAppController::storedPasswordFor(const kw::PLDict& stored, std::function<void(const std::string&)> done) const {
    PasswordPlace place = passwordPlace(documents_, stored);
    if (place.known) {
        done(*place.known);
        return;
    }
    // The callback owns copies of `done` and the older form, because `place` is gone by the time
    // the keyring answers.
    kw::readPasswordLater(place.key, [done = std::move(done), olderForm = place.olderForm](std::optional<std::string> saved) {
        done(saved.value_or(olderForm));
    });
}

// Does not connect by itself: the stored values go into the login panel, and the connection is
// made when initiateConnectionWithDict() is called with the panel's dictionary.
void KWAppController::openKnownConnectionFor(const std::string& host, const std::string& user, const std::string& protocol) {
    std::string path = docPathForHost(host, user, protocol);
    if (path.empty()) {
        kw::logFailure("KWAppController", "openKnownConnectionFor:::", "Cannot find config path for " + host);
        return;
    }
    // connectionDict_ is keyed by document path, so one stored connection is matched however its
    // host was typed. If it is open but has no main viewer, nothing more happens and no second
    // login is offered.
    if (auto it = connectionDict_.find(path); it != connectionDict_.end()) {
        if (auto viewer = it->second->mainViewer()) viewer->bringToFront();
        return;
    }
    auto v = kw::readPropertyListFile(path);
    if (!v || !v->isDict() || v->dict().empty()) {
        kw::logFailure("KWAppController", "openKnownConnectionFor:::", "Config file " + path + " damaged or missing");
        return;
    }
    const kw::PLDict& stored = v->dict();
    if (!loginPanel_) return;
    // The start sequence has to end before the panel is filled, as both use the same panel. False
    // keeps the panel from getting out of the way just before it is shown.
    loginPanel_->finishAutoLogin(false);
    KWLoginPanelHost::Fill fill;
    fill.host = host;
    fill.user = user;
    fill.password = storedPasswordFor(stored);
    fill.account = stored.string("FTPAccount");
    fill.protocol = protocol;
    fill.dirPath = KWConnectionDocuments::firstViewerPath(stored);
    fill.isPassive = kw::flagValue(stored.string("FTPPassiveConnection"));
    fill.homeOnly = kw::flagValue(stored.string("LoadHomeOnly"));
    fill.savesPassword = kw::flagValue(stored.string("SavesPassword"));
    loginPanel_->runLoginPanel(fill);
}

// Combines what the panel asked for with the stored document, then opens the result. An empty
// path, from names that make no valid file name, still connects, but nothing is looked up, listed
// or entered in connectionDict_.
std::shared_ptr<KWFileSystemRep> KWAppController::initiateConnectionWithDict(const kw::PLDict& panel, bool homeOnly) {
    std::string host = documents_.connectionHost(panel), user = panel.string("Username");
    std::string protocol = panel.string("FSRepProtocolName");
    std::string path = docPathForHost(host, user, protocol);
    if (!path.empty()) {
        if (auto it = connectionDict_.find(path); it != connectionDict_.end()) {
            // An open document without a main viewer does not count as a match: a new one is made
            // below and takes over its entry in connectionDict_.
            if (auto viewer = it->second->mainViewer()) {
                viewer->bringToFront();
                return it->second;
            }
        }
    }
    kw::PLDict dict = panel;
    auto stored = path.empty() ? std::nullopt : kw::readPropertyListFile(path);
    if (stored && stored->isDict()) {
        dict = kw::mergeDataFromDict(stored->dict(), panel);
        // New connections read names as UTF-8; a document saved before there was a choice
        // keeps the ISO Latin-1 it was read with, so that its names do not change.
        if (!dict.contains("KWCharacterEncoding")) dict.set("KWCharacterEncoding", std::to_string(KWEncodingLatin1));
        // The port is part of what was asked for, never taken from the document.
        if (!panel.contains("KWCustomPort")) dict.remove("KWCustomPort");
    } else if (!path.empty()) {
        // The connection has no readable document yet, so its path and menu entry are recorded now
        // and it can be found before the next reload. The entry goes to the end of the top level,
        // not to its sorted place.
        documents_.registerPath(path);
        knownConnections_.putConnection({host, user, protocol, path});
    }
    // Saved viewers belong to the earlier home-only setting. When that setting changes they are
    // dropped, so that the connection does not reopen directories chosen under the other one.
    if (dict.contains("LoadHomeOnly") && kw::flagValue(dict.string("LoadHomeOnly")) != homeOnly) dict.remove("ViewerDisplayList");
    dict.set("LoadHomeOnly", homeOnly ? "YES" : "NO");
    auto doc = loadConnectionWithDict(dict);
    // Entered only on success: a failed load answers null and must not block later attempts under
    // this path.
    if (doc && !path.empty()) connectionDict_[path] = doc;
    return doc;
}

void KWAppController::addDocument(const std::shared_ptr<KWFileSystemRep>& doc) { docArray_.push_back(doc); }

// Makes the document, hands it the dictionary and starts the opening. A null answer means it was
// not started; a document that is returned may still be connecting, or fail later on its thread.
std::shared_ptr<KWFileSystemRep> KWAppController::loadConnectionWithDict(const kw::PLDict& dict) {
    // The Local File Viewer has its own route, getLocalViewer(), and is never opened through a
    // login dictionary.
    if (dict.string("RemoteHostName") == kLocalViewer) return nullptr;
    const KWDocumentClass* cls = classObjectForProtocol(dict.string("FSRepProtocolName"));
    if (!cls) return nullptr;
    std::shared_ptr<KWFileSystemRep> doc = cls->create ? cls->create() : nullptr;
    if (!doc) {
        kw::runAlert("Internal Error", "Could not allocate document object");
        return nullptr;
    }
    // Added before setUserDict(), so docArray_ already holds the document while it takes in its
    // settings or is closed after an error.
    addDocument(doc);
    std::string error = doc->setUserDict(dict);
    if (!error.empty()) {
        kw::runAlert("Alert", error);
        doc->closeConnection();
        return nullptr;
    }
    launchNewConnection(doc);
    return doc;
}

// Registers the operation with the process panel and then runs it on a thread of its own. Without
// a key from addOp() no thread is started.
void KWAppController::launchNewConnection(const std::shared_ptr<KWFileSystemRep>& doc) {
    KWProcessPanelManager& panel = KWProcessPanelManager::shared();
    auto key = panel.addOp(KWOpOpenConnection, doc, doc, KWOpInfo{}, true, true);
    if (!key) return;
    auto cell = panel.processCellWithKey(*key);
    doc->addOpCell(cell);
    cell->setOpObject(doc);
    // Started last: the cell must be attached to the document, and the document to the cell,
    // before the thread can report on the operation.
    KWThreadArgument::newThreadForOp(KWOpOpenConnection, doc, *key);
}

int KWAppController::openFile(const std::string& path) {
    std::string name = kw::lastPathComponent(path, '/');
    if (kw::hasSuffix(name, ".kwd")) name.resize(name.size() - 4);
    auto parts = kw::tokenizeStringWithDelimiters(name, "@");
    std::string host = parts.size() > 0 ? parts[0] : std::string();
    std::string user = parts.size() > 1 ? parts[1] : std::string();
    std::string protocol = parts.size() > 2 ? parts[2] : std::string();
    normalLaunch_ = false;
    // During launch there is no panel or menu to work with yet, so the path is kept for
    // loadConnections(). Later calls go straight to openKnownConnectionFor().
    if (!globalsInitialized_) {
        initGlobals();
        launchDocPath_ = docPathForHost(host, user, protocol);
        if (launchDocPath_.empty()) {
            kw::logFailure("KWAppController", "application:openFile:", "Cannot find config path for " + host);
            // With no document to open, this becomes an ordinary launch again and the connections
            // marked to open at start are collected after all.
            normalLaunch_ = true;
        }
        return 1;
    }
    openKnownConnectionFor(host, user, protocol);
    return 1;
}

// Keeps a single local document in localViewerDoc_ and reuses it until localViewerDidRelease().
std::shared_ptr<KWFileSystemRep> KWAppController::getLocalViewer(bool show) {
    // The saved state of the local viewer, or a minimal dictionary with this machine's host and
    // login name when there is no usable document.
    auto storedState = [this]() {
        std::string path = docPathForHost(kLocalViewer, "", kLocalViewer);
        auto v = path.empty() ? std::nullopt : kw::readPropertyListFile(path);
        if (v && v->isDict() && !v->dict().empty()) return v->dict();
        kw::PLDict d;
        d.set("RemoteHostName", kw::hostName());
        d.set("Username", kw::loginName());
        d.set("remotePassword", "");
        return d;
    };
    if (localViewerDoc_) {
        if (!show) return localViewerDoc_;
        if (auto viewer = localViewerDoc_->mainViewer()) {
            viewer->bringToFront();
        } else {
            // The document outlived its viewers, so the state is read again from disk and the
            // viewers are rebuilt from it.
            kw::PLDict d = storedState();
            localViewerDoc_->setUserDict(d);
            localViewerDoc_->loadFromDict(d);
        }
        return localViewerDoc_;
    }
    auto doc = std::make_shared<KWLocalFileSystemRep>();
    // Set before the document is opened below, so a call to getLocalViewer() made meanwhile finds
    // this document and does not create a second one.
    localViewerDoc_ = doc;
    addDocument(doc);
    // With an empty dictionary there are no saved viewers to open, which suits callers that only
    // need the document.
    kw::PLDict d = show ? storedState() : kw::PLDict();
    doc->setUserDict(d);
    // The local disks open at once, on this thread.
    KWData errors;
    doc->executeThreadCommand({}, 30, errors);
    // No worker thread reports the end of this operation, so it is reported here, after the
    // command has run.
    doc->operationFinished({}, std::nullopt, 1);
    return doc;
}

// Drops only this reference; docArray_ keeps its own until freeDoc().
void KWAppController::localViewerDidRelease() { localViewerDoc_.reset(); }

// Removes the document from both collections. The pointer is only compared, never followed, since
// erasing may drop the last reference; a caller that still needs the document must hold its own.
void KWAppController::freeDoc(KWFileSystemRep* doc) {
    for (auto it = connectionDict_.begin(); it != connectionDict_.end();) {
        if (it->second.get() == doc)
            it = connectionDict_.erase(it);
        else
            ++it;
    }
    std::erase_if(docArray_, [doc](const auto& d) { return d.get() == doc; });
}

void KWAppController::reRunLoginPanelFor(KWFileSystemRep* doc) {
    if (loginPanel_) loginPanel_->reRunLoginPanelFor(doc);
}

std::shared_ptr<KWFileSystemRep> KWAppController::findDocWithID(const std::string& id) const {
    for (const auto& d : docArray_)
        if (d->documentID() == id) return d;
    return nullptr;
}

// The Local File Viewer's document is in docArray_ too, so while it is there no remote connection
// counts as the last.
bool KWAppController::isLastConnection(const KWFileSystemRep* doc) const {
    return docArray_.size() == 1 && docArray_.front().get() == doc;
}
