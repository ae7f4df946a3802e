/*
 * Edits the settings of one connection through a list of bindings, each pairing a settings key
 * with a control. The target is either an open document, held weakly, or a dictionary read from a
 * stored file together with its path. For showing and comparing, either target is first turned
 * into a dictionary of strings, so that code need not know which kind it has. Applying goes the
 * other way: the controls are read, the limits clamped, and the values either written to the
 * stored file or passed to the document's setters. buildView has to run before the rest, since it
 * makes the controls and fills the bindings.
 */
#include "ui/KWConnPrefManager.h"

#include "app/KWAppController.h"
#include "model/KWEncodings.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/Keyring.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "prefs/KWConnPrefs.h"
#include "remote/KWRemoteFileSystemRep.h"
#include "util/CollectionAdditions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* yesNo(bool on) { return on ? "YES" : "NO"; }

std::string userDefault(const char* key) { return kw::UserDefaults::standard().stringForKey(key); }

// resetDefaults pairs these keys with its array of fields by index, so both must keep the same
// order: index 3 is InvalidationTime here and the invalidation field there.
const char* const kLimitKeys[] = {"KWMaxConnections", "KWMaxPersistentConnections", "KWPersistentConnTimeout",
                                  "InvalidationTime"};

}  // namespace

KWConnPrefManager::KWConnPrefManager() = default;

// removePreferences queues a delayed call under this object's address; it is withdrawn here so
// that nothing stays queued for a manager that is gone.
KWConnPrefManager::~KWConnPrefManager() { kw::cancelAllPerforms(this); }

// The pointers of a group that `common` leaves out stay null, and the methods below test them
// before use. The view is made without a parent and gets one when it is put into a window's
// layout.
void KWConnPrefManager::buildView(const std::string& title, Common common) {
    view_ = new QWidget;
    view_->setObjectName(QString::fromStdString(title));
    auto* outer = new QVBoxLayout(view_);
    form_ = new QFormLayout;
    outer->addLayout(form_);
    // The member pointer comes in by reference, so one call makes the control, adds its row and
    // binds it to its key. A control that is not bound is neither shown, compared nor stored.
    auto field = [&](QLineEdit*& f, const char* label, const char* key) {
        f = new QLineEdit;
        f->setMaximumWidth(80);
        form_->addRow(label, f);
        bind(key, KWPrefBinding::Integer, f);
    };
    auto box = [&](QCheckBox*& b, const char* label, const char* key) {
        b = new QCheckBox(label);
        form_->addRow(b);
        bind(key, KWPrefBinding::Flag, b);
    };
    if (common.limits) {
        field(maxConnText_, "Max connections:", "KWMaxConnections");
        field(maxPersConnText_, "Max persistent connections:", "KWMaxPersistentConnections");
        field(persConnTimeoutText_, "Close idle connections after (minutes):", "KWPersistentConnTimeout");
    }
    field(invalidationText_, "Update directories every (minutes):", "InvalidationTime");
    box(allFilesButton_, "Update all files, not only the directories shown", "InvalidatesAllFiles");
    box(memorySaveButton_, "Save memory", "MemorySave");
    if (common.openings) {
        box(autoOpenButton_, "Open when Kelpwire starts", "AutoOpen");
        box(homeOnlyButton_, "Home directory only", "LoadHomeOnly");
        box(monitorButton_, "Watch documents opened locally", "MonitoresDocs");
    }
    if (common.encoding) {
        // The popup starts empty; fillEncodings gives it its items when the panel is first
        // refreshed.
        encodingsPopup_ = new QComboBox;
        form_->addRow("Names are written in:", encodingsPopup_);
        bind("KWCharacterEncoding", KWPrefBinding::Integer, encodingsPopup_);
    }
    auto* buttons = new QHBoxLayout;
    outer->addLayout(buttons);
    deletePrefsButton_ = new QPushButton("Remove Connection");
    resetButton_ = new QPushButton("Reset to Defaults");
    cancelButton_ = new QPushButton("Cancel");
    setPrefsButton_ = new QPushButton("Set");
    setPrefsButton_->setDefault(true);
    // Push buttons in a dialog are auto-default, so Return would press whichever of these has the
    // focus. With that off, Return goes to Set.
    for (QPushButton* b : {deletePrefsButton_, resetButton_, cancelButton_}) b->setAutoDefault(false);
    buttons->addWidget(deletePrefsButton_);
    buttons->addStretch(1);
    buttons->addWidget(resetButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(setPrefsButton_);
    // The view is the context object, so these connections end with it. The lambdas hold a bare
    // `this`, so the view must not outlive the manager.
    QObject::connect(deletePrefsButton_, &QPushButton::clicked, view_, [this]() { removePreferences(); });
    QObject::connect(resetButton_, &QPushButton::clicked, view_, [this]() { resetDefaults(); });
    QObject::connect(cancelButton_, &QPushButton::clicked, view_, [this]() { cancel(); });
    QObject::connect(setPrefsButton_, &QPushButton::clicked, view_, [this]() { setPreferences(); });
}

void KWConnPrefManager::bind(std::string key, KWPrefBinding::Kind kind, QWidget* control) {
    KWPrefBinding binding{std::move(key), kind, control};
    // watch gets its copy first, because the next line moves the binding away.
    watch({binding});
    bindings_.push_back(std::move(binding));
}

// ---- Targets -------------------------------------------------------------------------------

void KWConnPrefManager::setCurrentFsRep(const std::shared_ptr<KWFileSystemRep>& doc) {
    currentFsRep_ = doc;
    // A null document only lets go of the open target; a stored one stays in place. A real
    // document replaces the stored target, so the two are not set together.
    if (doc) {
        dictPath_.clear();
        unopenedConnDict_.reset();
    }
}

// The dictionary is copied. What completeStoredDict or dataChanged alter in the copy reaches the
// file only when applyStored writes it.
void KWConnPrefManager::setStoredConnection(const std::string& path, const kw::PLDict& dict) {
    currentFsRep_.reset();
    dictPath_ = path;
    unopenedConnDict_ = dict;
}

bool KWConnPrefManager::aboutToClose() const {
    // False for a stored target, and also once the document has been destroyed, since the weak
    // pointer then yields null.
    auto doc = currentFsRep();
    return doc && doc->isClosing();
}

std::string KWConnPrefManager::remoteHostName() const {
    // A stored target answers from its dictionary; with no target at all the name is empty.
    if (unopenedConnDict_) return unopenedConnDict_->string("RemoteHostName");
    auto doc = currentFsRep();
    return doc ? doc->remoteHostName() : std::string();
}

std::string KWConnPrefManager::remoteUserName() const {
    if (unopenedConnDict_) return unopenedConnDict_->string("Username");
    auto doc = currentFsRep();
    return doc ? doc->remoteUserName() : std::string();
}

// Once both targets are gone, isUpdated returns 0, so values left in the controls no longer count
// as edits.
void KWConnPrefManager::windowWillClose() {
    if (QWidget* w = prefsWindow()) w->setWindowModified(false);
    dictPath_.clear();
    unopenedConnDict_.reset();
    currentFsRep_.reset();
}

// ---- Settings by key -----------------------------------------------------------------------

kw::PLDict KWConnPrefManager::storedFallbacks() const {
    kw::PLDict d;
    // Only the exact user name "anonymous" turns monitoring off by default; other names, and
    // having no dictionary, give YES.
    bool anonymous = unopenedConnDict_ && unopenedConnDict_->string("Username") == "anonymous";
    d.set("MonitoresDocs", yesNo(!anonymous));
    for (const char* key : {"LoadHomeOnly", "AutoOpen", "InvalidatesAllFiles", "MemorySave"}) d.set(key, "NO");
    // The limits are read from the user defaults at each call, so a stored connection without its
    // own entries follows later changes of those defaults.
    for (const char* key : kLimitKeys) d.set(key, userDefault(key));
    // A document saved before there was a choice of encodings read its names as ISO Latin-1.
    d.set("KWCharacterEncoding", std::to_string(KWEncodingLatin1));
    return d;
}

kw::PLDict KWConnPrefManager::documentSettings(KWFileSystemRep& doc) const {
    kw::PLDict d;
    d.set("MonitoresDocs", yesNo(doc.monitoresDocs()));
    d.set("LoadHomeOnly", yesNo(doc.homeOnly()));
    d.set("AutoOpen", yesNo(doc.autoOpen()));
    d.set("InvalidatesAllFiles", yesNo(doc.invalidatesAllFiles()));
    d.set("MemorySave", yesNo(doc.memorySave()));
    d.set("InvalidationTime", std::to_string(doc.invalidationTime()));
    d.set("KWCharacterEncoding", std::to_string(doc.characterEncoding()));
    // Other documents get no limit keys at all. refreshPrefsPanel and isUpdated pass over a key
    // they do not find, so such a control is neither filled nor compared.
    if (auto* remote = dynamic_cast<KWRemoteFileSystemRep*>(&doc)) {
        d.set("KWMaxConnections", std::to_string(remote->maxConnections()));
        d.set("KWMaxPersistentConnections", std::to_string(remote->maxPersistentConnections()));
        d.set("KWPersistentConnTimeout", std::to_string(remote->persistentConnTimeout()));
    }
    return d;
}

kw::PLDict KWConnPrefManager::targetSettings() const {
    // Stored entries win over the fallbacks: a file holding just AutoOpen = YES yields YES for
    // AutoOpen and NO for MemorySave.
    if (unopenedConnDict_) return kw::mergeDataFromDict(storedFallbacks(), *unopenedConnDict_);
    auto doc = currentFsRep();
    return doc ? documentSettings(*doc) : kw::PLDict();
}

kw::PLDict KWConnPrefManager::controlSettings() const {
    kw::PLDict d;
    for (const KWPrefBinding& b : bindings_) d.set(b.key, kwprefui::controlValue(b));
    return d;
}

void KWConnPrefManager::applyToDocument(KWFileSystemRep& doc, const kw::PLDict& values) {
    auto flag = [&](const char* key) { return kw::flagValue(values.string(key)) ? 1 : 0; };
    auto number = [&](const char* key) { return static_cast<int>(kw::integerValue(values.string(key))); };
    // Without its control a key is missing from `values`, and the document has to keep its own
    // setting instead of taking an empty one.
    if (monitorButton_) doc.setMonitoresDocs(flag("MonitoresDocs"));
    if (autoOpenButton_) doc.setAutoOpen(flag("AutoOpen"));
    doc.setInvalidatesAllFiles(flag("InvalidatesAllFiles"));
    doc.setMemorySave(flag("MemorySave"));
    doc.setInvalidationTime(number("InvalidationTime"));
    if (encodingsPopup_) {
        // The encoding is read back after the setter, so a reload is asked for only when the
        // document's own value really changed.
        unsigned before = doc.characterEncoding();
        doc.setCharacterEncoding(static_cast<unsigned>(number("KWCharacterEncoding")));
        // The names shown were decoded the other way.
        if (doc.characterEncoding() != before) needReload_ = true;
    }
    if (auto* remote = dynamic_cast<KWRemoteFileSystemRep*>(&doc); remote && maxConnText_) {
        remote->setConnectionLimits(number("KWMaxConnections"), number("KWMaxPersistentConnections"));
        remote->setPersistentConnTimeout(number("KWPersistentConnTimeout"));
    }
}

// ---- Showing and comparing -----------------------------------------------------------------

void KWConnPrefManager::fillEncodings() {
    // More than one item means the list was filled before. Later refreshes then keep the items
    // instead of rebuilding them.
    if (!encodingsPopup_ || encodingsPopup_->count() > 1) return;
    encodingsPopup_->clear();
    // The number goes in as item data, so selecting does not depend on the position or the wording
    // of a name.
    for (unsigned number : kwEncodingNumbers())
        encodingsPopup_->addItem(kwEncodingName(number), QString::number(number));
    kwprefui::selectData(encodingsPopup_, std::to_string(KWEncodingUTF8));
}

void KWConnPrefManager::refreshPrefsPanel() {
    {
        // The braces bound the life of the Filling guard: it covers the writing of the controls
        // and has ended when the base class refresh runs.
        Filling filling(*this);
        fillEncodings();
        // This comes before targetSettings so that the added entries are shown, and isUpdated
        // later compares against them too.
        if (unopenedConnDict_) completeStoredDict(*unopenedConnDict_);
        kw::PLDict shown = targetSettings();
        for (const KWPrefBinding& b : bindings_)
            if (const kw::PLValue* v = shown.find(b.key); v && v->isString()) kwprefui::showValue(b, v->str());
        // Home-only mode is chosen only before a connection opens.
        if (homeOnlyButton_) homeOnlyButton_->setEnabled(unopenedConnDict_.has_value());
        // Removing needs a stored file, which an open connection's target does not name.
        if (deletePrefsButton_) deletePrefsButton_->setEnabled(unopenedConnDict_.has_value());
        needReload_ = false;
    }
    KWPrefManager::refreshPrefsPanel();
}

int KWConnPrefManager::isUpdated() {
    // Without a target there is nothing to compare with, whatever the controls hold.
    if (!unopenedConnDict_ && !currentFsRep()) return 0;
    kw::PLDict target = targetSettings();
    // No edited flag is kept; each call compares afresh. Ticking a box whose target says NO gives
    // 1, and unticking it gives 0 again.
    for (const KWPrefBinding& b : bindings_) {
        const kw::PLValue* v = target.find(b.key);
        if (v && v->isString() && !kwprefui::sameValue(b.kind, v->str(), kwprefui::controlValue(b))) return 1;
    }
    return 0;
}

// ViewerDisplayList is dropped from the dictionary in memory, and leaves the file with the next
// successful applyStored. A dictionary without a LoadHomeOnly entry keeps its list.
void KWConnPrefManager::dataChanged() {
    // The saved viewers belong to the other mode.
    if (unopenedConnDict_ && homeOnlyButton_ && unopenedConnDict_->contains("LoadHomeOnly") &&
        kw::flagValue(unopenedConnDict_->string("LoadHomeOnly")) != homeOnlyButton_->isChecked())
        unopenedConnDict_->remove("ViewerDisplayList");
    KWPrefManager::dataChanged();
    if (QWidget* w = prefsWindow()) w->setWindowModified(isUpdated() != 0);
}

// ---- Applying ------------------------------------------------------------------------------

void KWConnPrefManager::tellLoginPanel(const std::string& host, const std::string& user, const std::string& protocol,
                                       bool passive, bool homeOnly) {
    if (prefsChanged_) prefsChanged_(host, user, protocol, passive, homeOnly);
}

bool KWConnPrefManager::applyStored(const kw::PLDict& values) {
    kw::PLDict& dict = *unopenedConnDict_;
    // The dictionary is changed in place, and isUpdated compares the controls with it. Without
    // this copy to go back to, a failed write would make the edits look stored.
    const kw::PLDict before = dict;
    // The values are laid over the dictionary key by key, so entries without a control, such as
    // the host name and the protocol, survive the rewrite.
    for (const auto& [key, value] : values) dict.set(key, value);
    std::string error = kwprefs::writeStoredConnection(dictPath_, dict);
    if (!error.empty()) {
        // What is shown stays an edit: nothing of it was stored.
        dict = before;
        kw::runAlert("Alert", "The preferences of " + remoteHostName() + " - " + remoteUserName() +
                                  " were not saved: " + error);
        return false;
    }
    tellLoginPanel(dict.string("RemoteHostName"), dict.string("Username"), dict.string("FSRepProtocolName"),
                   kw::flagValue(dict.string("FTPPassiveConnection")), kw::flagValue(dict.string("LoadHomeOnly")));
    return true;
}

void KWConnPrefManager::setPreferences() {
    // The strong pointer is held to the end, so the document cannot vanish while the alert is up
    // or while it is being saved.
    auto doc = currentFsRep();
    if (!unopenedConnDict_ && !doc) return;
    kw::PLDict values = controlSettings();
    if (maxConnText_ && maxPersConnText_) {
        kwprefs::ConnectionLimits limits = kwprefs::clampedLimits(kw::integerValue(values.string("KWMaxConnections")),
                                                                  kw::integerValue(values.string("KWMaxPersistentConnections")));
        // The clamped numbers replace the typed ones before the two targets part ways, so both get
        // limits in range, and the refresh afterwards shows them.
        values.set("KWMaxConnections", std::to_string(limits.maxConnections));
        values.set("KWMaxPersistentConnections", std::to_string(limits.maxPersistentConnections));
        // Declining returns before anything was applied: the target is unchanged and the controls
        // keep the edits.
        if (limits.maxPersistentConnections < 1 &&
            kw::runAlert("Alert",
                         "You set Max Persistent Connections to 0.That means, Kelpwire will log on every time you touch "
                         "the browser and disconnect when the task is finished. This may slow operation down "
                         "considerably. Are you sure you want this?",
                         "Yes", "Cancel") != kw::AlertDefault)
            return;
    }
    if (unopenedConnDict_) {
        // After a failed write there is no refresh, because it would overwrite the edits with the
        // old values.
        if (applyStored(values)) refreshPrefsPanel();
        return;
    }
    // With no stored dictionary, the check at the top guarantees that `doc` is not null here.
    applyToDocument(*doc, values);
    tellLoginPanel(doc->remoteHostName(), doc->remoteUserName(), doc->protocolName(),
                   pasvButton_ && pasvButton_->isChecked(), homeOnlyButton_ && homeOnlyButton_->isChecked());
    saveAndUpdate(doc);
    finishApplying(doc);
}

void KWConnPrefManager::saveAndUpdate(const std::shared_ptr<KWFileSystemRep>& doc) {
    // refreshPrefsPanel clears needReload_, so the flag has to be read before it; otherwise the
    // viewers would keep names decoded with the old encoding.
    bool reload = needReload_;
    refreshPrefsPanel();
    doc->saveState();
    if (reload) doc->updateViewers();
}

// The steps here write to the controls alone; the target takes the values when setPreferences
// runs.
void KWConnPrefManager::resetDefaults() {
    if (homeOnlyButton_) homeOnlyButton_->setChecked(false);
    if (autoOpenButton_) autoOpenButton_->setChecked(kw::UserDefaults::standard().boolForKey("AutoOpen"));
    // A field the view lacks stays in the array as null and is skipped, which keeps the others at
    // the index of their key.
    QLineEdit* fields[] = {maxConnText_, maxPersConnText_, persConnTimeoutText_, invalidationText_};
    for (size_t i = 0; i < std::size(fields); ++i)
        if (fields[i]) fields[i]->setText(QString::fromStdString(userDefault(kLimitKeys[i])));
    // A reset chooses UTF-8, unlike storedFallbacks, where a missing entry means Latin-1.
    if (encodingsPopup_) kwprefui::selectData(encodingsPopup_, std::to_string(KWEncodingUTF8));
    resetProtocolControls();
    KWPrefManager::resetDefaults();
}

void KWConnPrefManager::removePreferences() {
    if (dictPath_.empty() || !unopenedConnDict_) return;
    // This refers into unopenedConnDict_, which windowWillClose resets, so it must not be used
    // after that call.
    const kw::PLDict& dict = *unopenedConnDict_;
    std::string key = kw::keyringKey(KWAppController::shared().documents().connectionHost(dict), dict.string("Username"),
                                     dict.string("FSRepProtocolName"));
    std::string error = kwprefs::removeStoredConnection(dictPath_, key);
    if (!error.empty()) {
        kw::runAlert("Alert", "File operation error:\n" + error + "\nwith file: " + dictPath_);
        return;
    }
    kw::performAfterDelay(this, "reloadConnectionMenus", nullptr, 1.0, true,
                          []() { KWAppController::shared().reloadConnectionMenus(); });
    // hide() sends no close event, so the target has to be dropped by hand here.
    windowWillClose();
    if (QWidget* w = prefsWindow()) w->hide();
}

void KWConnPrefManager::cancel() {
    // Unlike hide(), close() sends a close event, so the window's own closing steps run and the
    // target is let go there.
    if (QWidget* w = prefsWindow()) w->close();
}
