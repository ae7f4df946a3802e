/*
 * Keeps what one connection to a file system shares whatever its protocol: the tree of file
 * objects, the open viewers, the running operations, the configuration and the saved state. An
 * opening does its slow part in executeThreadCommand on a worker; operationFinished then decides
 * whether the connection stands, and loadFromDict puts up the viewers. File operations end in
 * hooks that answer "not supported" unless a protocol overrides them. While operations are listed
 * in currentOps_, the periodic refresh is held back. When the last viewer goes, closeConnection
 * saves the state before it drops the viewers, and closeLoop waits for running transfers before
 * the controller is asked to free the document.
 */
#include "model/KWFileSystemRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWDocumentController.h"
#include "model/KWFSInfo.h"
#include "model/KWMultipleRep.h"
#include "model/KWViewer.h"
#include "platform/Alert.h"
#include "platform/Exceptions.h"
#include "platform/FileManager.h"
#include "platform/Keyring.h"
#include "platform/Locks.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "util/CollectionAdditions.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

// Tries the directories in the order of PATH and returns the first hit: with "/opt/bin:/usr/bin"
// and "tar", /opt/bin/tar wins over /usr/bin/tar. An unset or empty PATH falls back to three usual
// directories, and an empty result means that no executable was found.
std::string findOnPath(const char* program) {
    std::string path = kw::environment("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& dir : kw::tokenizeStringWithDelimiters(path, ":")) {
        std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

// ---- Names and encodings ------------------------------------------------------------------

std::optional<std::string> KWFileSystemRep::convertStringToExternalEncoding(const std::string& text) const {
    return kwExternalBytes(text, characterEncoding_);
}

// Unlike convertStringToExternalEncoding, which fails silently, this one tells the user why the
// name was refused. A caller that gets nullopt can simply stop, without an alert of its own.
std::optional<std::string> KWFileSystemRep::externalBytesForTyped(const std::string& text) const {
    auto bytes = convertStringToExternalEncoding(text);
    if (!bytes)
        kw::runAlert("Alert", "\"" + text + "\" cannot be written in the character encoding of " + remoteHostName_ + " (" +
                                  kwEncodingName(characterEncoding_) + ")");
    return bytes;
}

std::string KWFileSystemRep::displayStringFor(std::string_view bytes) const { return kwDisplayString(bytes, characterEncoding_); }

std::string KWFileSystemRep::escapedStringFor(std::string_view bytes) const { return kwEscapedString(bytes, characterEncoding_); }

// ---- Life ----------------------------------------------------------------------------------

KWFileSystemRep::KWFileSystemRep() : identity_(kwNextIdentity()) {
    // Only the starting value, in minutes; an InvalidationTime in the connection's own dictionary
    // replaces it in loadDictValues.
    invalidationTime_ = static_cast<int>(kw::UserDefaults::standard().integerForKey("InvalidationTime"));
    // New free-space figures of this connection's file systems arrive under this name.
    kw::privateNotificationCenter().addObserver(this, fsInfoNotificationName(), nullptr, [this](const kw::Notification& n) {
        if (n.object == this) loadFsInfo();
    });
}

KWFileSystemRep::~KWFileSystemRep() {
    // The handler registered in the constructor and the calls delayed by closeLoop are filed under
    // this object's address, so both must be gone before the memory is.
    kw::privateNotificationCenter().removeObserver(this);
    kw::cancelAllPerforms(this);
}

// The identity keeps the names of two open connections apart: identity 12 gives "KW_9_12". The
// constructor and closeConnection both build the name here, so it must not change during the
// object's life.
std::string KWFileSystemRep::fsInfoNotificationName() const { return "KW_9_" + std::to_string(identity_); }

void KWFileSystemRep::loadFsInfo() {
    displayAvailSpace();
    displayMessage();
}

// The character and the one-character string must stay in step: path splitting uses the first,
// while directoryForPath compares against the second and stateDict writes it out. Set them only
// through here.
void KWFileSystemRep::setSeparatorChar(char c) {
    separatorChar_ = c;
    separatorString_ = std::string(1, c);
}

// The new object is not yet part of the tree. The caller has to add it to its parent and set the
// parent link, as directoryForPath does.
KWFileRepPtr KWFileSystemRep::newDirectoryRep(int type, const std::string& name) {
    return KWFileRep::newWithType(type, name, this);
}

KWFileRepPtr KWFileSystemRep::newFileRep(int type, const std::string& name) { return KWFileRep::newWithType(type, name, this); }

std::shared_ptr<KWMultipleRep> KWFileSystemRep::newMultipleRep(const std::vector<KWFileRepPtr>& reps) {
    return KWMultipleRep::newWithReps(reps, this);
}

// ---- Configuration -------------------------------------------------------------------------

kw::PLDict KWFileSystemRep::dictForOS(const std::string& osName) const {
    const kw::PLDict* templates = commandTemplates();
    if (!templates) return {};
    const kw::PLDict* base = templates->dict("DEFAULT");
    // No templates at all gives an empty dictionary, but templates without a DEFAULT section end
    // the whole program, since the sections for the single systems are only additions to that one.
    if (!base) {
        kw::runAlert("Alert", "Cannot find CommandTemplate.dict, exiting...");
        std::exit(1);
    }
    // DEFAULT is returned as it is instead of being merged with itself, and a system without a
    // section of its own also gets plain DEFAULT.
    const kw::PLDict* named = osName == "DEFAULT" ? nullptr : templates->dict(osName);
    return named ? kw::mergeDataFromDict(*base, *named) : *base;
}

// Starts from DEFAULT again and not from the present configDict_, so values set for a particular
// system do not survive a reset. The user's settings are merged in last. Once operationFinished
// has emptied userDict_, a reset yields the defaults alone.
void KWFileSystemRep::resetConfigDict() {
    kw::PLDict dict = dictForOS("DEFAULT");
    if (!userDict_.empty()) dict = kw::mergeDataFromDict(dict, userDict_);
    setConfigDict(std::move(dict));
}

// Replaces the configuration as a whole. promptSequence_ is a copy of one of its values, so a
// change to configDict_ that bypasses this method would leave the copy out of date.
void KWFileSystemRep::setConfigDict(kw::PLDict dict) {
    configDict_ = std::move(dict);
    // Read here, not on first use: the workers of every session ask for it at once.
    promptSequence_ = configDict_.string("PromptSequence");
}

const kw::PLValue* KWFileSystemRep::configValue(const std::string& key) const { return configDict_.find(key); }

std::string KWFileSystemRep::valueForConfigKey(const std::string& key) const { return configDict_.string(key); }

// Gives nullptr both when there is no "Commands" section and when the command has no entry in it;
// valueForCommandKey turns either case into an empty string.
const kw::PLDict* KWFileSystemRep::dictForCommand(const std::string& command) const {
    const kw::PLDict* commands = configDict_.dict("Commands");
    return commands ? commands->dict(command) : nullptr;
}

std::string KWFileSystemRep::valueForCommandKey(const std::string& key, const std::string& command) const {
    const kw::PLDict* entry = dictForCommand(command);
    return entry ? entry->string(key) : std::string();
}

const std::string& KWFileSystemRep::promptSequence() const { return promptSequence_; }

// A missing program is logged and reported as an empty path, so the result has to be tested before
// a command line is built from it. The two lookups below work the same way.
std::string KWFileSystemRep::defaultLocalCompressPath() {
    std::string p = findOnPath("compress");
    if (p.empty()) kw::logFailure("KWFileSystemRep", "defaultLocalCompressPath", "Cannot find local compress program");
    return p;
}

std::string KWFileSystemRep::defaultLocalUncompressPath() {
    std::string p = findOnPath("uncompress");
    if (p.empty()) kw::logFailure("KWFileSystemRep", "defaultLocalUncompressPath", "Cannot find local uncompress program");
    return p;
}

std::string KWFileSystemRep::defaultLocalArchiverPath() {
    std::string p = findOnPath("tar");
    if (p.empty()) kw::logFailure("KWFileSystemRep", "defaultLocalArchiverPath", "Cannot find local tar program");
    return p;
}

// ---- Users and groups ----------------------------------------------------------------------

void KWFileSystemRep::setGroups(std::vector<int> ids) {
    groups_ = std::move(ids);
    // Names and flag must be reset together: with the old names left in place, namedGroups would
    // append the new ones to them, and with the flag left set it would return an empty list.
    namedGroups_.clear();
    namedGroupsBuilt_ = false;
}

// Ids are turned into names on the first request only. The separate flag, rather than a test for
// an empty list, also remembers the result for a user without groups. The reference points at the
// member, so a later setGroups empties what the caller holds.
const std::vector<std::string>& KWFileSystemRep::namedGroups() {
    if (!namedGroupsBuilt_) {
        namedGroupsBuilt_ = true;
        for (int id : groups_) namedGroups_.push_back(groupNameForID(id));
    }
    return namedGroups_;
}

// ---- Tree ----------------------------------------------------------------------------------

void KWFileSystemRep::setHomeDirectoryRep(KWFileRepPtr rep) {
    homeDirectoryRep_ = std::move(rep);
    if (homeDirectoryRep_) homeDirectoryRep_->setFileType(KWTypeHome);
}

// Follows the path through objects that are already in the tree and creates none. For "/usr/lib"
// it asks the root for "usr" and that for "lib"; the first name not found ends the walk with
// nullptr.
KWFileRepPtr KWFileSystemRep::walkToDirectory(const std::string& path) const {
    if (!rootRep_) return nullptr;
    if (isRootPath(path)) return rootRep_;
    KWFileRepPtr current = rootRep_;
    for (const std::string& component : kw::pathComponentsWithSeparator(path, separatorChar_)) {
        // Splitting may yield the root itself as a component. The walk already starts there, so it
        // must not be looked up by name among the root's entries.
        if (isRootPath(component)) continue;
        current = current->fileWithName(component);
        if (!current) return nullptr;
    }
    return current;
}

KWFileRepPtr KWFileSystemRep::existingDirectoryForPath(const std::string& path) const { return walkToDirectory(path); }

// Finds the directory or creates the missing part of the branch by calling itself for the parent.
// If only "/a" is known, "/a/b/c" goes up to "/a", then adds "b" on the way back and "c" after it.
// Nothing here asks the host whether these directories exist, so the result may stand for one that
// does not.
KWFileRepPtr KWFileSystemRep::directoryForPath(const std::string& path) {
    if (homeDirectoryRep_ && path == homePath_) return homeDirectoryRep_;
    if (path == separatorString_) return rootRep_;
    if (path.empty()) {
        kw::logFailure("KWFileSystemRep", "directoryForPath:", "Empty Path, cannot return Directory Rep");
        return nullptr;
    }
    if (KWFileRepPtr found = walkToDirectory(path)) return found;
    auto parentPath = kw::stringByDeletingLastPathComponent(path, separatorChar_);
    // A path that has no parent part ends the recursion here: parent stays null, no object is
    // made, and the failure is passed back through the levels above as nullptr.
    KWFileRepPtr parent = parentPath ? directoryForPath(*parentPath) : nullptr;
    KWFileRepPtr rep = parent ? newDirectoryRep(KWTypeDirectory, kw::lastPathComponent(path, separatorChar_)) : nullptr;
    if (!rep) {
        kw::logFailure("KWFileSystemRep", "directoryForPath:", "FATAL error, could not allocate directory object!!");
        return nullptr;
    }
    // Both links are needed: the entry in the parent lets walkToDirectory find the object next
    // time instead of creating a second one, and the link upward is what validateParentsOfHome
    // climbs.
    parent->addFileRep(rep);
    rep->setParent(parent.get());
    return rep;
}

// Turns a saved RepFullPath back into an object of the tree. Only an empty dictionary gives
// nullptr at once; a path that cannot be resolved ends at the home directory, or at the root if
// there is no home.
KWFileRepPtr KWFileSystemRep::repFromDict(const kw::PLDict& state) {
    if (state.empty()) {
        kw::logFailure("KWFileSystemRep", "repFromDict:", "INVALID DICT CANNOT CREATE REP");
        return nullptr;
    }
    std::string path = state.string("RepFullPath");
    KWFileRepPtr rep;
    // A true RepType means the path names a directory. Otherwise the path is split, and its last
    // component is looked up as a file in the directory before it.
    if (kw::flagValue(state.string("RepType"))) {
        rep = isRootPath(path) ? rootRep_ : directoryForPath(path);
    } else if (auto parentPath = kw::stringByDeletingLastPathComponent(path, separatorChar_)) {
        if (KWFileRepPtr dir = directoryForPath(*parentPath)) {
            std::string name = kw::lastPathComponent(path, separatorChar_);
            rep = dir->fileWithName(name);
            // A file that the tree does not know yet is entered under its saved name, so the state
            // can refer to it before the directory has been listed. An empty name is left to the
            // fallback below.
            if (!rep && !name.empty()) {
                rep = newFileRep(KWTypeFile, name);
                dir->addFileRep(rep);
                rep->setParent(dir.get());
            }
        }
    }
    if (rep) return rep;
    return homeDirectoryRep_ ? homeDirectoryRep_ : rootRep_;
}

void KWFileSystemRep::validateParentsOfHome() {
    if (!homeDirectoryRep_) return;
    // Starts at the parent, so the home directory itself is not marked, and climbs until an object
    // has no parent.
    for (KWFileRep* p = homeDirectoryRep_->parent(); p; p = p->parent()) p->setRepStatus(KWStatusHomeAncestor, false);
}

// ---- Viewers -------------------------------------------------------------------------------

void KWFileSystemRep::addViewer(const std::shared_ptr<KWViewer>& viewer) {
    // Null and repeated viewers are ignored, so the result of the viewer factory can be passed on
    // directly. The order counts: the viewer added first is the one mainViewer returns.
    if (viewer && std::find(displayList_.begin(), displayList_.end(), viewer) == displayList_.end())
        displayList_.push_back(viewer);
}

void KWFileSystemRep::removeViewer(const KWViewer* viewer) {
    std::erase_if(displayList_, [viewer](const auto& v) { return v.get() == viewer; });
    // The connection lives as long as it has a viewer. closeConnection empties the list itself,
    // and its closing_ flag makes a further call from here harmless.
    if (displayList_.empty()) closeConnection();
}

std::shared_ptr<KWViewer> KWFileSystemRep::mainViewer() const { return displayList_.empty() ? nullptr : displayList_.front(); }

void KWFileSystemRep::updateDisplaysFor(KWFileRep* rep) {
    // Walks a copy, as do the other loops that make viewers redraw: a viewer added or removed by
    // the call would otherwise invalidate the iteration, and the copy keeps the viewers alive
    // until the loop is done.
    for (const auto& v : std::vector(displayList_)) v->updateDisplayFor(rep);
}

void KWFileSystemRep::updateViewers() {
    // File-system figures and the tree are marked stale first, so that the viewers find them
    // invalid when they refresh and do not settle for the old contents.
    invalidateFSInfo();
    if (rootRep_) rootRep_->invalidateStatus();
    for (const auto& v : std::vector(displayList_)) v->updateViewer();
}

void KWFileSystemRep::displayAvailSpace() {
    for (const auto& v : std::vector(displayList_)) v->displayAvailSpace();
}

std::string KWFileSystemRep::operationsMessage() const {
    // An aborted operation is no longer doing what its name says, though it may not have
    // ended yet.
    std::vector<const KWProcessCell*> live;
    for (const auto& c : currentOps_)
        if (!c->isAborted()) live.push_back(c.get());
    // With three cells of which one is aborted, the text is "2 background processes"; with one
    // live cell it is that operation's name. The empty string for none makes displayMessage clear
    // the viewers' message.
    if (live.size() == 1) return KWGenericRep::opName(live.front()->op()) + "...";
    if (live.size() > 1) return std::to_string(live.size()) + " background processes";
    return {};
}

void KWFileSystemRep::displayMessage() {
    std::string message = operationsMessage();
    for (const auto& v : std::vector(displayList_)) v->displayMessage(message);
}

std::vector<KWFileRepPtr> KWFileSystemRep::repsToCheckModified() {
    std::vector<KWFileRepPtr> reps;
    for (const auto& v : displayList_) v->repArrayFor(reps);
    return reps;
}

void KWFileSystemRep::registerObserver(const void* observer, const KWFileRep* rep, std::function<void()> handler,
                                       const KWFileRep* oldRep) {
    auto& center = kw::privateNotificationCenter();
    // The old subscription goes before the new one is made, so passing the same object as rep and
    // oldRep leaves one subscription and not two. A null rep only unsubscribes.
    if (oldRep) center.removeObserver(observer, oldRep->statusNotificationName(), oldRep);
    if (rep)
        center.addObserver(observer, rep->statusNotificationName(), rep,
                           [handler = std::move(handler)](const kw::Notification&) { handler(); });
}

// ---- File-system information ---------------------------------------------------------------

void KWFileSystemRep::addFSInfo(const std::shared_ptr<KWFSInfo>& info) {
    if (info && std::find(fsInfoObjects_.begin(), fsInfoObjects_.end(), info) == fsInfoObjects_.end())
        fsInfoObjects_.push_back(info);
}

void KWFileSystemRep::removeFSInfo(const KWFSInfo* info) {
    std::erase_if(fsInfoObjects_, [info](const auto& p) { return p.get() == info; });
}

void KWFileSystemRep::invalidateFSInfo() {
    for (const auto& info : fsInfoObjects_) info->setRepStatus(KWStatusInvalid);
}

// ---- Running operations --------------------------------------------------------------------

void KWFileSystemRep::addOpCell(const std::shared_ptr<KWProcessCell>& cell) {
    currentOps_.push_back(cell);
    // No refresh may run under a working operation: the timer is stopped, and the cleared
    // canInvalidate_ also makes a direct call of invalidateCaches return at once.
    if (invalidationTimer_) invalidationTimer_->invalidate();
    canInvalidate_ = false;
    displayMessage();
}

void KWFileSystemRep::removeOpCell(const KWProcessCell* cell) {
    std::erase_if(currentOps_, [cell](const auto& c) { return c.get() == cell; });
    // Only the end of the last operation allows refreshing again. The timer is made anew, so a
    // full interval passes from that moment and not from the time the operation began.
    if (currentOps_.empty()) {
        canInvalidate_ = true;
        restartTimer();
    }
    displayMessage();
}

int KWFileSystemRep::executeThreadCommand(const std::string& key, int op, KWData& returnObject) {
    // Opening is the only command the base carries out. It leaves returnObject untouched on
    // success, and operationFinished reads missing data as "no error".
    if (op != KWOpOpenConnection) return 0;
    // The row's abort reaches the opening through this document.
    kw::runOnMainAndWait([&]() {
        // The panel belongs to the main thread while this method runs on a worker, hence the
        // detour. Without a cell the opening simply goes on, with no row to abort it from.
        auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
        if (!cell) return;
        cell->setOpObject(shared_from_this());
        // An abort pressed before setOpObject had no document to reach, so it is made up for here.
        // Both steps run in one call on the main thread, so no click can fall between them.
        if (cell->isAborted()) deallocateHandle();
    });
    std::string errors;
    int result = loadHomeDirectory(errors);
    if (!errors.empty()) returnObject = errors;
    return result;
}

KWProgress KWFileSystemRep::progress() const {
    // Index and text are read under the lock that reportProgress holds while writing both, so the
    // panel does not show a new index with the previous text.
    std::lock_guard lock(kw::globalLock());
    return KWProgress{opMSGInd_, -1.0, -1, stringArg_};
}

void KWFileSystemRep::reportProgress(int index, const std::string& message) {
    std::lock_guard lock(kw::globalLock());
    opMSGInd_ = index;
    stringArg_ = message;
}

void KWFileSystemRep::operationFinished(const std::string& key, const KWData& data, int retCode) {
    auto self = shared_from_this();  // alive to the end, even when closing frees it
    KWProcessPanelManager& panel = KWProcessPanelManager::shared();
    if (auto cell = panel.processCellWithKey(key)) {
        // The cell leaves this document and the panel before an alert can come up, so the finished
        // opening is not shown as running while the user reads the message.
        removeOpCell(cell.get());
        panel.removeProcessCell(cell);
    }
    kw::trace(2, "Connection to %s finished with %d\n", remoteHostName_.c_str(), retCode);
    std::string errors = data.value_or(std::string());
    bool up;
    // With loadStatus_ set, an error need not be the end: a code up to 4, say 2, lets the user
    // keep the connection, while 5 closes it after the message. With loadStatus_ at 0, any error
    // text ends the connection, and the alert then says only that it was aborted.
    if (loadStatus_ != 0) {
        if (errors.empty()) {
            up = true;
        } else if (retCode > 4) {
            kw::runAlert("Connection Error", remoteHostName_ + ":\n" + errors);
            up = false;
        } else {
            up = kw::runAlert("Connection Error", remoteHostName_ + ":\n" + errors, "Continue Anyway",
                              "Close Connection") == kw::AlertDefault;
        }
    } else if (!errors.empty()) {
        kw::runAlert("Connection Error", "Connection to " + remoteHostName_ + " aborted");
        up = false;
    } else {
        up = true;
    }
    if (up) {
        // The order matters: loadFromDict takes its settings and viewers from userDict_, saveState
        // writes the viewers just made, and only then may the dictionary be emptied. Its login
        // values were already copied into fields by setUserDict.
        loadFromDict(userDict_);
        if (!isLocal()) saveState();
        userDict_ = kw::PLDict();
        std::lock_guard lock(kw::globalLock());
        stringArg_.clear();
        return;
    }
    if (KWDocumentController* controller = KWDocumentController::shared()) controller->reRunLoginPanelFor(this);
    closeConnection();
}

// Returns 0 only when there is no home directory to show. Otherwise viewers are opened from the
// saved list, or a single one when the list is missing or empty.
int KWFileSystemRep::loadFromDict(const kw::PLDict& dict) {
    // Has to come first, because homeOnly_ is set here and decides below how the initial directory
    // is treated.
    loadDictValues(dict);
    KWFileRepPtr show = homeDirectoryRep_;
    if (!show) return 0;
    const kw::PLValue* saved = dict.find("ViewerDisplayList");
    bool hasSavedViewers = saved && saved->isArray() && !saved->array().empty();
    bool initialApplies = false;
    std::string initial = dict.string("KWInitialDirectory");
    // The initial directory replaces the place of the first viewer. It is passed over when the
    // connection is limited to home and there are no saved viewers, and when it equals the path
    // the first saved viewer already has.
    if (!initial.empty() && !(homeOnly_ && !hasSavedViewers)) {
        std::string firstSaved;
        if (hasSavedViewers && saved->array().front().isDict())
            if (const kw::PLDict* viewerPath = saved->array().front().dict().dict("ViewerPath"))
                firstSaved = viewerPath->string("RepFullPath");
        if (initial != firstSaved) {
            // With home "/home/u", the relative "src" becomes "/home/u/src", and "/etc" is used as
            // it stands. If the connection is limited to home, "/etc" lacks the home prefix and is
            // therefore appended to the home path like a relative one.
            bool absolute = initial.front() == '/' || initial.front() == '\\';
            std::string path = absolute && !(homeOnly_ && !kw::hasPrefix(initial, homePath_))
                                   ? initial
                                   : kw::stringByAppendingPathComponent(homeDirectoryRep_->fullPath(), initial, separatorChar_);
            if (KWFileRepPtr rep = directoryForPath(path)) {
                show = rep;
                initialApplies = true;
            }
        }
    }
    if (homeOnly_) validateParentsOfHome();
    KWViewerFactory* factory = KWViewerFactory::shared();
    // Without a factory there is nothing to display with, but the settings are loaded, so the call
    // still counts as done.
    if (!factory) return 1;
    if (!hasSavedViewers) {
        addViewer(factory->newViewer(this, viewerRootRep(), 2, show));
        return 1;
    }
    bool first = true;
    for (const kw::PLValue& state : saved->array()) {
        auto viewer = factory->viewerForState(this, first && initialApplies ? show : nullptr);
        // Cleared before the null check, so if the first viewer cannot be made, the initial
        // directory is not handed to the second, which keeps its saved place.
        first = false;
        if (!viewer) continue;
        // The viewer is listed before its state is loaded, so an update sent to the document's
        // viewers in the meantime reaches it as well.
        addViewer(viewer);
        viewer->loadFromDict(state.isDict() ? state.dict() : kw::PLDict());
    }
    return 1;
}

// ---- State ---------------------------------------------------------------------------------

std::optional<std::string> KWFileSystemRep::passwordForState() const {
    // An anonymous login's "password" is the user's e-mail address: it stays in the document.
    if (isAnonymous_) return remotePassword_;
    if (!savesPassword_ || remotePassword_.empty()) return std::nullopt;
    std::string error;
    // This runs at each save, so the flag limits the alert to one per document; later failures of
    // the keyring pass without a message.
    if (!kw::storePassword(keyringKey(), remotePassword_, &error) && !passwordAlertShown_) {
        passwordAlertShown_ = true;
        kw::runAlert("Alert", "The password for " + remoteHostName_ + " was not saved: " +
                                  (error.empty() ? std::string("the keyring refused it") : error) +
                                  ".\nPasswords are kept only in the desktop's keyring, never in a file.");
    }
    // Also the answer after the password was stored: it has gone to the keyring, and on nullopt
    // stateDict leaves the key out and saveState strikes an older one from the file.
    return std::nullopt;
}

// More than a plain read: through passwordForState it may write to the keyring and put up an
// alert. Flags and numbers are stored as strings, which loadDictValues converts back.
std::optional<kw::PLDict> KWFileSystemRep::stateDict() const {
    // Without a home directory there is no state worth keeping. An opening that failed before one
    // was set thus leaves the existing document file alone when closeConnection calls saveState.
    if (!homeDirectoryRep_) return std::nullopt;
    auto yesNo = [](int v) { return v ? "YES" : "NO"; };
    kw::PLDict d;
    KWDocumentController* controller = KWDocumentController::shared();
    d.set("KWVersion", controller ? controller->appVersion() : std::string());
    d.set("MonitoresDocs", yesNo(monitoresDocs_));
    d.set("ChaseLinks", yesNo(chaseLinks_));
    d.set("LoadHomeOnly", yesNo(homeOnly_));
    d.set("AutoOpen", yesNo(autoOpen_));
    d.set("SavesPassword", yesNo(savesPassword_));
    if (auto password = passwordForState()) d.set("remotePassword", *password);
    d.set("RemoteHostName", remoteHostName_);
    d.set("Username", remoteUserName_);
    d.set("HomeDirectoryPath", homeDirectoryRep_->fullPath());
    d.set("ROOTPath", separatorString_);
    d.set("FSRepProtocolName", protocolName());
    d.set("InvalidationTime", std::to_string(invalidationTime_));
    d.set("KWCharacterEncoding", std::to_string(characterEncoding_));
    d.set("InvalidatesAllFiles", yesNo(invalidatesAllFiles_));
    d.set("MemorySave", yesNo(memorySave_));
    return d;
}

// Host, user and protocol together form the key, so two protocols on one host keep separate
// passwords. documentFilePath uses the same three values; building the key differently would leave
// stored passwords unfound.
std::string KWFileSystemRep::keyringKey() const {
    return kw::keyringKey(connectionHostName(), remoteUserName_, protocolName());
}

std::string KWFileSystemRep::documentFilePath() const {
    KWDocumentController* controller = KWDocumentController::shared();
    return controller ? controller->docPathForHost(connectionHostName(), remoteUserName_, protocolName()) : std::string();
}

void KWFileSystemRep::saveState() {
    auto state = stateDict();
    if (!state) return;
    if (!isLocal() && remoteHostName_.empty()) return;
    kw::PLArray viewers;
    for (const auto& v : displayList_) viewers.push_back(v->stateDict());
    state->set("ViewerDisplayList", viewers);
    std::string path = documentFilePath();
    if (path.empty()) return;
    // Keys the connection's settings put there and this state does not know are kept.
    kw::PLDict merged = *state;
    // The read gives no value both for a file that is not there and for one that cannot be parsed.
    // pathExists separates them: the first is written afresh, the second is left untouched.
    std::string unreadable;
    auto existing = kw::readPropertyListFile(path, &unreadable);
    if (!existing && kw::pathExists(path)) {
        // A file the user may still mend by hand: saving over it would lose what it holds.
        kw::runAlert("Alert", "Saving to " + path + " Failed: the document cannot be read (" + unreadable +
                                  ") and is kept as it is");
        return;
    }
    if (existing && existing->isDict()) {
        // Saving the password was switched off: the one saved before goes too.
        if (!savesPassword_ && !isAnonymous_ && kw::flagValue(existing->dict().string("SavesPassword"))) {
            std::string error;
            // Reached only while the file still says SavesPassword is on. The save below writes it
            // as off, so later saves do not try the deletion again.
            if (!kw::deletePassword(keyringKey(), &error))
                kw::logFailure("KWFileSystemRep", "saveState",
                               "Cannot remove the saved password for " + remoteHostName_ + ": " + error);
        }
        merged = kw::mergeDataFromDict(existing->dict(), *state);
        merged.set("ViewerDisplayList", viewers);  // the viewers are replaced, not merged
        // The merge keeps keys that only the old file has, which would include an old password. It
        // stays only if the new state carries one, as for an anonymous login.
        if (!state->find("remotePassword")) merged.remove("remotePassword");
    }
    if (!kw::writePropertyListFile(path, kw::PLValue(merged))) kw::runAlert("Alert", "Saving to " + path + " Failed");
}

// Returns the reason for a refusal, or an empty string when the dictionary was accepted. Host and
// user are checked before any field is assigned, so a refused dictionary changes nothing.
std::string KWFileSystemRep::setUserDict(const kw::PLDict& dict) {
    if (!isLocal()) {
        if (dict.string("RemoteHostName").empty()) return "No Host Name!";
        if (dict.string("Username").empty()) return "No User Name!";
        remoteHostName_ = dict.string("RemoteHostName");
        remoteUserName_ = dict.string("Username");
        remotePassword_ = dict.string("remotePassword");
    }
    if (dict.contains("MonitoresDocs")) monitoresDocs_ = kw::flagValue(dict.string("MonitoresDocs"));
    // Must be read here, since loadDictValues does not handle this key. Most other settings wait
    // in userDict_ until the connection is up.
    if (dict.contains("SavesPassword")) savesPassword_ = kw::flagValue(dict.string("SavesPassword"));
    userDict_ = dict;
    return {};
}

// A key that is absent leaves its field as it was, so a partial dictionary can be applied on top
// of the present settings.
void KWFileSystemRep::loadDictValues(const kw::PLDict& dict) {
    auto flag = [&](const char* key, int& field) {
        if (dict.contains(key)) field = kw::flagValue(dict.string(key));
    };
    flag("MonitoresDocs", monitoresDocs_);
    // The limit to home can be switched on by a dictionary but not off: once homeOnly_ is set, a
    // saved "NO" is not even read.
    if (!homeOnly_) flag("LoadHomeOnly", homeOnly_);
    flag("ChaseLinks", chaseLinks_);
    flag("AutoOpen", autoOpen_);
    flag("InvalidatesAllFiles", invalidatesAllFiles_);
    flag("MemorySave", memorySave_);
    // The local disks' names are shown as the system writes them, in UTF-8, whatever an
    // earlier save of the Local File Viewer's state named.
    if (dict.contains("KWCharacterEncoding") && !isLocal())
        setCharacterEncoding(static_cast<unsigned>(kw::integerValue(dict.string("KWCharacterEncoding"))));
    if (dict.contains("InvalidationTime"))
        setInvalidationTime(static_cast<int>(kw::integerValue(dict.string("InvalidationTime"))));
}

// ---- Temporary files -----------------------------------------------------------------------

void KWFileSystemRep::removeTempFile(const std::string& path) {
    // The file is only queued, not deleted at once. The first path starts the 30-second timer and
    // later ones share it, so a path added 10 seconds after the start is tried 20 seconds later.
    tempFiles_.push_back(path);
    if (!removeFileTimer_) removeFileTimer_ = std::make_unique<kw::Timer>(30.0, true, [this]() { removeTempFiles(); });
}

void KWFileSystemRep::removeTempFiles() {
    std::vector<std::string> leftovers;
    for (const std::string& path : tempFiles_) {
        kw::trace(2, "trying to remove %s\n", path.c_str());
        kw::removeRecursively(path);
        // What counts is whether the path is still there, not what the removal returned: one that
        // had already vanished is dropped from the list, and one that resists is kept for the next
        // run.
        if (kw::pathExists(path)) {
            kw::trace(2, "LEFTOVERS: |%s|\n", path.c_str());
            leftovers.push_back(path);
        }
    }
    tempFiles_ = std::move(leftovers);
}

// ---- Hooks: the base starts nothing ------------------------------------------------------

int KWFileSystemRep::validateDirectory(KWFileRep*, const std::string&, int) { return 0; }
int KWFileSystemRep::getFileSystemInfoFor(KWGenericRep*, const std::string&) { return 0; }

std::string KWFileSystemRep::notSupportedText(int op) {
    return KWGenericRep::opName(op) + " is not supported by this connection";
}

// Returns 1 once the receiver has been told of the failure, and 0 if the key leads to no cell or
// no target, since then nobody can be told.
int KWFileSystemRep::notSupported(const std::string& key) {
    auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
    std::shared_ptr<KWOpTarget> receiver = cell ? cell->targetRep() : nullptr;
    if (!receiver) return 0;
    // Ended at once as a failure with its reason: answering 0 would count it as done.
    receiver->operationFinished(key, notSupportedText(cell->op()), 2);
    return 1;
}

// A protocol overrides only the operations it can perform. The others end here, and the user gets
// the reason by way of the operation's own row.
int KWFileSystemRep::fileOp(int, const KWFileRepPtr&, const KWFileRepPtr&, const std::string& key) { return notSupported(key); }
int KWFileSystemRep::changeName(const KWFileRepPtr&, const std::string&, const std::string& key) { return notSupported(key); }
int KWFileSystemRep::setGroup(const std::string&, const KWFileRepPtr&, const std::string& key) { return notSupported(key); }
int KWFileSystemRep::setPerms(int, const KWFileRepPtr&, int, int, int, int, const std::string& key) {
    return notSupported(key);
}
int KWFileSystemRep::getSizeInfoFor(const KWFileRepPtr&, const std::string& key) { return notSupported(key); }
int KWFileSystemRep::localToRemote(const KWFileRepPtr&, const KWFileRepPtr&, int, const std::string& key) {
    return notSupported(key);
}
int KWFileSystemRep::remoteToLocal(const KWFileRepPtr&, const KWFileRepPtr&, int, const std::string& key) {
    return notSupported(key);
}
int KWFileSystemRep::remoteToRemoteStart(const KWFileRepPtr&, const KWFileRepPtr&, const std::string& key) {
    return notSupported(key);
}
int KWFileSystemRep::concludeLocalToRemote(const std::shared_ptr<KWOperationObject>&, int) { return 2; }
int KWFileSystemRep::concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>&, int) { return 2; }
int KWFileSystemRep::concludeRemoteToRemote(const std::shared_ptr<KWOperationObject>&, int) { return 2; }

// Opening a remote file is a download into localDirectory, whose object comes from the local
// disks' document. 0 means nothing was started, because the file, that document or the directory
// was not available.
int KWFileSystemRep::openRemoteDocument(const KWFileRepPtr& rep, const std::string& localDirectory, const std::string& key) {
    KWDocumentController* controller = KWDocumentController::shared();
    std::shared_ptr<KWFileSystemRep> local = controller ? controller->localViewerDocument() : nullptr;
    KWFileRepPtr target = local ? local->directoryForPath(localDirectory) : nullptr;
    if (!rep || !target) return 0;
    return remoteToLocal(rep, target, KWOpOpenDocumentPlan, key);
}

// Picks the kind of transfer from where the two ends lie. It treats this document as the target's
// side, since localToRemote and transferStyle() are its own. An exception inside the guarded part,
// a refusal or an "Abort" all give 0.
int KWFileSystemRep::remoteCopyRep(const KWFileRepPtr& source, const KWFileRepPtr& target, int mode, int op,
                                   const std::string& key) {
    // Mind the order: fileOp takes the target before the source, while the transfer calls below
    // take the source first.
    if (source->isLocal() && target->isLocal()) return fileOp(mode, target, source, key);
    int result = 0;
    bool ok = kw::runGuarded([&]() {
        if (!target->isWritable() &&
            kw::runAlert("Alert", target->displayPath() + " may not be writable, file transfer is likely to fail", "Abort",
                         "Try Anyway") == kw::AlertDefault) {
            result = 0;
            return;
        }
        // A source without a document is treated like a local one. The null test therefore has to
        // come first, as the branches after it use sourceDoc.
        KWFileSystemRep* sourceDoc = source->fsRep();
        if (!sourceDoc || source->isLocal()) {
            result = localToRemote(source, target, op, key);
        } else if (target->isLocal()) {
            // The download is started on the source's document, because that is the connection
            // able to read the remote file.
            result = sourceDoc->remoteToLocal(source, target, op, key);
        } else if (sourceDoc->transferStyle() != transferStyle()) {
            kw::runAlert("Alert", "The source and target connection must have the same protocol, either FTP or UNIX(SSH)");
            result = 0;
        } else {
            result = remoteToRemoteStart(source, target, key);
        }
    });
    return ok ? result : 0;
}

// ---- Invalidation and closing --------------------------------------------------------------

void KWFileSystemRep::setInvalidationTime(int minutes) {
    invalidationTime_ = minutes;
    // During an operation only the number is stored; removeOpCell starts the timer with it when
    // the last operation ends.
    if (currentOps_.empty()) {
        canInvalidate_ = true;
        restartTimer();
    }
}

void KWFileSystemRep::restartTimer() {
    invalidationTimer_.reset();
    // Zero or a negative number switches the periodic refresh off. The closing_ test is needed
    // because operations may still end while closeLoop waits, and removeOpCell would then start a
    // timer on a document about to go.
    if (invalidationTime_ <= 0 || closing_) return;
    kw::trace(2, "Restarting timer\n");
    // The setting is in minutes and the timer counts seconds, so 5 becomes 300.
    invalidationTimer_ = std::make_unique<kw::Timer>(invalidationTime_ * 60.0, true, [this]() { invalidateCaches(); });
}

void KWFileSystemRep::invalidateCaches() {
    if (!canInvalidate_ || isEditing_) return;
    // Without this setting only the viewers are refreshed and the rest of the tree keeps what it
    // has. With it, the whole tree is marked invalid before the viewers are told, so they do not
    // draw from old entries.
    if (invalidatesAllFiles_ && rootRep_) {
        rootRep_->recursiveStatus(KWStatusInvalid, false, true);
        reinitFileSystem();
    }
    for (const auto& v : std::vector(displayList_)) v->updateViewer();
}

void KWFileSystemRep::stopTimers() {
    removeFileTimer_.reset();
    invalidationTimer_.reset();
}

void KWFileSystemRep::closeConnection() {
    // Closing can be asked for from several places, among them a viewer that reacts to the
    // notification posted below, so the flag is set before anything else happens.
    if (closing_) return;
    closing_ = true;
    kw::privateNotificationCenter().removeObserver(this, fsInfoNotificationName());
    stopTimers();
    KWProcessPanelManager::shared().fsRepWillClose(this);
    kw::privateNotificationCenter().post(kWillCloseNotification, this);
    // Must come before the list is cleared, or the document would be saved with an empty
    // ViewerDisplayList and reopen without its windows.
    saveState();
    displayList_.clear();
    closeLoop();
}

void KWFileSystemRep::closeLoop() {
    // The delayed calls hold only a weak reference, so they neither keep the document alive nor
    // touch it after it has been freed.
    std::weak_ptr<KWFileSystemRep> weak = weak_from_this();
    // A transfer between connections is listed by the document that started it; the other
    // side must stay until it ends too.
    if (numOps() > 0 || KWProcessPanelManager::shared().hasOperationsFor(this)) {
        kw::trace(2, "Waiting to Close....\n");
        // Looks again every 2 seconds. With a transfer that ends after 5 seconds, the checks at 0,
        // 2 and 4 find it running, the one at 6 does not, and the controller is asked to free the
        // document at about 8.
        kw::performAfterDelay(this, "closeLoop", nullptr, 2.0, true, [weak]() {
            if (auto self = weak.lock()) self->closeLoop();
        });
        return;
    }
    kw::performAfterDelay(this, "freeDoc", nullptr, 2.0, true, [weak]() {
        auto self = weak.lock();
        if (self && KWDocumentController::shared()) KWDocumentController::shared()->freeDoc(self.get());
    });
}
