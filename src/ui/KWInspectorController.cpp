/*
 * Shows the current viewer's file in a single tool window and passes the user's changes on to that
 * file. The constructor builds two stacked pages, one for no selection and one for the contents,
 * and subscribes to KWInspectorUpdate, which leads to update. That method fills the fields from
 * the current file rep and marks the rep as shown, so repeated notifications don't overwrite edits
 * in progress. Edits run through dataChanged, which enables Set and Revert by comparing the
 * controls with the shown state. After set, the mark is taken back so that the next update fills
 * the panel again.
 */
#include "ui/KWInspectorController.h"

#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWImage.h"
#include "ui/KWPermissionMatrix.h"
#include "ui/PXAdjFontTextField.h"
#include "ui/PXClockView.h"
#include "util/HumanUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

// Owned here: made by shared, deleted by discard. A reference from shared must not be kept across
// a discard.
KWInspectorController* gInspector = nullptr;

constexpr const char* kEmDash = "\u2014";
constexpr int kIconBox = 48;
// Distances in pixels from the current viewer: to the right of its frame, and down from its top.
constexpr int kBesideViewer = 16;
constexpr int kBelowProcessPanel = 330;
// The sort pop-up's items and their sort tags.
struct SortItem {
    const char* title;
    int tag;
};
constexpr SortItem kSortItems[] = {{"By Name", 0}, {"By Date", 1}, {"By Size", 2}};

// A single file comes back as a list of one, so callers can loop over either kind.
std::vector<KWFileRepPtr> membersOf(const KWFileRepPtr& rep) {
    if (auto* selection = dynamic_cast<KWMultipleRep*>(rep.get())) return selection->selectedArray();
    return {rep};
}

// The field has no parent yet; the layout it is added to gives it one, and with that an owner.
kwui::PXAdjFontTextField* textField(int minSize, int maxSize, Qt::Alignment align, int lines) {
    auto* f = new kwui::PXAdjFontTextField;
    f->setAttributes(minSize, maxSize, align, lines);
    f->setWordWrap(lines > 1);
    f->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return f;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

QDateTime dateOf(const KWDate& date) {
    // A file without a date gives an invalid QDateTime, which is passed to the clock as it is.
    if (!date) return {};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Bytes as every connection counts them, a directory's computed size too (not blocks): a
// file's, a directory's computed size or else what its loaded tree adds up to; negative
// when not known.
double knownBytes(const KWFileRep& rep) {
    return rep.isDirectory() && rep.fSize() < 0 ? rep.recursiveSize() : rep.fSize();
}

// The size as a person reads it; a selection's only when every member's size is known.
std::string sizeText(const KWFileRepPtr& rep) {
    double bytes = 0;
    if (rep->isMultiple()) {
        for (const auto& m : membersOf(rep)) {
            // One member of unknown size blanks the whole sum, since a partial total would pass
            // for the real one. Members count by fSize alone, without the fallback to the loaded
            // tree that a single directory gets.
            if (m->fSize() < 0) return {};
            bytes += m->fSize();
        }
    } else {
        bytes = knownBytes(*rep);
    }
    return bytes < 0 ? std::string() : kw::humanSizeWithBytes(bytes);
}

}  // namespace

KWInspectorController& KWInspectorController::shared() {
    if (!gInspector) gInspector = new KWInspectorController;
    return *gInspector;
}

bool KWInspectorController::exists() { return gInspector != nullptr; }

void KWInspectorController::discard() {
    delete gInspector;
    gInspector = nullptr;
}

// The observer's handler captures this, so it has to be gone before the object is.
KWInspectorController::~KWInspectorController() { kw::privateNotificationCenter().removeObserver(this); }

KWInspectorController::KWInspectorController() : QWidget(nullptr, Qt::Tool) {
    setWindowTitle("Inspector");
    // Closing only hides the window. Deleting it would leave gInspector pointing at a dead object.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* outer = new QVBoxLayout(this);
    boxes_ = new QStackedWidget;
    outer->addWidget(boxes_);

    noSelectionBox_ = new QLabel("No Selection");
    static_cast<QLabel*>(noSelectionBox_)->setAlignment(Qt::AlignCenter);
    boxes_->addWidget(noSelectionBox_);

    containingBox_ = new QWidget;
    auto* contents = new QVBoxLayout(containingBox_);
    auto* top = new QHBoxLayout;
    fileIconButton_ = new QLabel;
    fileIconButton_->setFixedSize(kIconBox, kIconBox);
    fileIconButton_->setAlignment(Qt::AlignCenter);
    top->addWidget(fileIconButton_);
    auto* names = new QVBoxLayout;
    fileNameField_ = textField(4, 8, Qt::AlignLeft, 1);
    filePathField_ = textField(0, 3, Qt::AlignLeft, 2);
    names->addWidget(fileNameField_);
    names->addWidget(filePathField_);
    top->addLayout(names, 1);
    clockBox_ = new QWidget;
    auto* clockLayout = new QVBoxLayout(clockBox_);
    clockLayout->setContentsMargins(0, 0, 0, 0);
    clockView_ = new kwui::PXClockView;
    clockLayout->addWidget(clockView_);
    top->addWidget(clockBox_);
    contents->addLayout(top);

    auto* form = new QFormLayout;
    ownerField_ = new QLabel;
    form->addRow("Owner:", ownerField_);
    auto* groupRow = new QHBoxLayout;
    groupField_ = new QLabel;
    groupsPopup_ = new QComboBox;
    groupRow->addWidget(groupField_);
    groupRow->addWidget(groupsPopup_);
    groupRow->addStretch();
    form->addRow("Group:", groupRow);
    auto* sizeRow = new QHBoxLayout;
    sizeField_ = new QLabel;
    sizeField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    computeSizeButton_ = new QPushButton("Compute Size");
    sizeRow->addWidget(sizeField_, 1);
    sizeRow->addWidget(computeSizeButton_);
    form->addRow("Size:", sizeRow);
    linkPathField_ = textField(0, 3, Qt::AlignLeft, 1);
    form->addRow("Link to:", linkPathField_);
    sortPopup_ = new QComboBox;
    // The tag travels as item data, so the sort handler reads it from the item and doesn't depend
    // on the position in the list.
    for (const SortItem& s : kSortItems) sortPopup_->addItem(s.title, s.tag);
    form->addRow("Sort:", sortPopup_);
    contents->addLayout(form);

    permBox_ = new QWidget;
    auto* perm = new QVBoxLayout(permBox_);
    perm->setContentsMargins(0, 0, 0, 0);
    permissionMatrix_ = new KWPermissionMatrix;
    perm->addWidget(permissionMatrix_);
    contents->addWidget(permBox_);
    recursiveBox_ = new QWidget;
    auto* recursive = new QHBoxLayout(recursiveBox_);
    recursive->setContentsMargins(0, 0, 0, 0);
    recursiveButton_ = new QCheckBox("Apply to everything inside");
    recursive->addWidget(recursiveButton_);
    contents->addWidget(recursiveBox_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    revertButton_ = new QPushButton("Revert");
    setButton_ = new QPushButton("Set");
    setButton_->setDefault(true);
    buttons->addWidget(revertButton_);
    buttons->addWidget(setButton_);
    contents->addLayout(buttons);
    boxes_->addWidget(containingBox_);
    boxes_->setCurrentWidget(noSelectionBox_);

    // Connected once all the controls exist, because dataChanged reads several of them.
    permissionMatrix_->setOnChange([this]() { dataChanged(); });
    connect(setButton_, &QPushButton::clicked, this, [this]() { set(); });
    connect(revertButton_, &QPushButton::clicked, this, [this]() { revert(); });
    // clicked, unlike toggled, is not sent when the code changes the box, so update can untick it
    // without converting the permissions.
    connect(recursiveButton_, &QCheckBox::clicked, this, [this]() { clickedRecursive(); });
    connect(computeSizeButton_, &QPushButton::clicked, this, [this]() { getSizeInfo(); });
    // activated comes only from the user's choice. Refilling the pop-ups in update therefore
    // neither counts as an edit nor sorts the directory.
    connect(groupsPopup_, &QComboBox::activated, this, [this]() { dataChanged(); });
    connect(sortPopup_, &QComboBox::activated, this, [this](int index) { sortDirectory(sortPopup_->itemData(index).toInt()); });
    kw::privateNotificationCenter().addObserver(this, "KWInspectorUpdate", nullptr,
                                                [this](const kw::Notification&) { update(); });
    setButton_->setEnabled(false);
    revertButton_->setEnabled(false);
    computeSizeButton_->setEnabled(false);
}

void KWInspectorController::getInspectorPanel() {
    static bool placed = false;
    // Placed only on the first call, so that later calls leave the panel where the user moved it.
    if (!placed) {
        // Beside the current viewer, under where the process panel comes up.
        placed = true;
        if (KWDisplayManager* v = KWDisplayManager::current(); v && v->window()) {
            QPoint at(v->window()->frameGeometry().right() + kBesideViewer, v->window()->y() + kBelowProcessPanel);
            // All of it on the screen, the process panel's place given up first.
            if (QScreen* screen = v->window()->screen()) {
                const QRect room = screen->availableGeometry();
                const QSize size = sizeHint();
                // The inner max keeps the upper bound from falling below the lower one when the
                // panel is larger than the screen, which std::clamp does not allow. On a screen
                // spanning 0 to 1919, a panel 400 wide wanted at 1816 is moved to 1519.
                at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
                at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
            }
            move(at);
        }
    }
    // Must come before update, which does nothing while the panel is hidden.
    show();
    raise();
    update();
}

std::string KWInspectorController::connectionUser(const KWFileSystemRep& fs) {
    return fs.isLocal() ? kw::loginName() : fs.remoteUserName();
}

void KWInspectorController::showNoSelection() {
    boxes_->setCurrentWidget(noSelectionBox_);
    // The fields are cleared only if a file was shown since the last time, so repeated calls with
    // no selection cost little.
    if (contentsShown_) {
        fileNameField_->setStringValue({});
        filePathField_->setStringValue({});
        ownerField_->clear();
        groupField_->clear();
        sizeField_->clear();
        linkPathField_->setStringValue({});
        groupsPopup_->clear();
        permissionMatrix_->clearPerms();
        computeSizeButton_->setEnabled(false);
    }
    contentsShown_ = false;
    // Forgetting the rep makes update fill the panel again when the same file is selected next,
    // even if it is still marked as shown.
    currentRep_.reset();
    viewer_ = nullptr;
}

// Refills the whole panel from the current rep, or shows the empty page when there is no viewer or
// no file. While the panel is hidden nothing is tracked; getInspectorPanel catches up when it is
// shown.
void KWInspectorController::update() {
    if (!isVisible()) return;
    KWDisplayManager* viewer = KWDisplayManager::current();
    KWFileRepPtr rep = viewer ? viewer->currentFileRep() : nullptr;
    // The same file, already shown, is left alone, or a notification would wipe out permissions or
    // a group the user has picked but not yet set. Code that wants a fresh display sets the mark
    // to 0.
    if (rep && rep == currentRep_ && rep->updated() > 0) return;
    if (!rep) {
        showNoSelection();
        return;
    }
    currentRep_ = rep;
    viewer_ = viewer;
    KWFileSystemRep* fs = rep->fsRep();
    const bool multiple = rep->isMultiple();
    boxes_->setCurrentWidget(containingBox_);
    contentsShown_ = true;

    if (auto image = kwui::KWImage::forName(rep->fileIcon())) fileIconButton_->setPixmap(image->image());
    fileNameField_->setStringValue(text(rep->displayName()));
    linkPathField_->setStringValue(rep->isLink() && !rep->linkTo().empty() ? text(rep->displayStringFor(rep->linkTo())) : QString());
    if (multiple) {
        // A selection has no path of its own, so the directory holding it is shown, or nothing if
        // it has no parent.
        KWFileRep* parent = rep->parent();
        filePathField_->setStringValue(parent ? text(parent->displayPath()) : QString());
    } else {
        filePathField_->setStringValue(text(rep->displayPath()));
    }
    clockBox_->setVisible(!multiple);
    const std::string owner = stringForSel(true), group = stringForSel(false);
    ownerField_->setText(text(owner));
    sizeField_->setText(text(sizeText(rep)));

    // The group can change when the connection names its groups and the file is the user's.
    const std::vector<std::string> groups = fs && !multiple ? fs->namedGroups() : std::vector<std::string>{};
    const bool groupChoice = fs && !multiple && !groups.empty() && rep->fileOwner() == connectionUser(*fs);
    groupsPopup_->clear();
    currentGroupItemIndex_ = -1;
    if (groupChoice) {
        std::vector<std::string> names = groups;
        // The file's own group may be missing from the connection's list. With groups staff and
        // wheel and a file in games, games is added as the third item and index 2 becomes the
        // current one.
        if (std::find(names.begin(), names.end(), rep->fileGroup()) == names.end()) names.push_back(rep->fileGroup());
        for (const std::string& g : names) {
            // The item shows the display form but carries the group's raw bytes, which set sends
            // back. Names that are not valid UTF-8 survive that way.
            groupsPopup_->addItem(text(rep->displayStringFor(g)), QByteArray::fromStdString(g));
            if (g == rep->fileGroup()) currentGroupItemIndex_ = groupsPopup_->count() - 1;
        }
        groupsPopup_->setCurrentIndex(currentGroupItemIndex_);
    }
    groupsPopup_->setVisible(groupChoice);
    groupField_->setVisible(!groupChoice);
    groupField_->setText(text(group));

    clockView_->setValue(dateOf(rep->modifyDate()));
    // Unticked before displayPerms reads it below, so a recursive choice made for one file does
    // not carry over to the next.
    recursiveButton_->setChecked(false);
    // A negative tag from the viewer counts as 0, and a tag not in the list falls back to the
    // first item. Tag 2 selects "By Size".
    sortPopup_->setCurrentIndex(std::max(0, sortPopup_->findData(std::max(0, viewer->currentSortTag()))));
    const bool directory = isDirectorySelected();
    recursiveBox_->setVisible(directory);
    const bool permissions = fs && fs->hasPermissions();
    permBox_->setVisible(permissions);
    if (permissions) permissionMatrix_->displayPerms(*rep, recursiveButton_->isChecked());
    computeSizeButton_->setEnabled(directory && !multiple && !rep->isLink());
    // Runs after the permissions and the group index are in place, so the comparison finds no
    // change and both buttons go off.
    dataChanged();
    // Qualified because this class has its own update; this asks Qt for a repaint and does not
    // call the method again.
    QWidget::update();
    // Marks the rep as shown, which the early return at the top relies on.
    rep->setUpdated(1);
}

std::string KWInspectorController::stringForSel(bool owner) const {
    if (!currentRep_) return {};
    // Compares the raw values; only the result is converted for display.
    auto valueOf = [owner](const KWFileRep& r) { return owner ? r.fileOwner() : r.fileGroup(); };
    if (!currentRep_->isMultiple()) return currentRep_->displayStringFor(valueOf(*currentRep_));
    std::vector<KWFileRepPtr> members = membersOf(currentRep_);
    if (members.empty()) return {};
    const std::string first = valueOf(*members.front());
    for (const auto& m : members)
        if (valueOf(*m) != first) return kEmDash;
    return currentRep_->displayStringFor(first);
}

// One directory among the members is enough for a selection. A file package counts as a directory
// only when it is selected alone.
bool KWInspectorController::isDirectorySelected() const {
    if (!currentRep_) return false;
    if (currentRep_->isMultiple()) {
        std::vector<KWFileRepPtr> members = membersOf(currentRep_);
        return std::any_of(members.begin(), members.end(), [](const KWFileRepPtr& m) { return m->isDirectory(); });
    }
    return currentRep_->isDirectory() || currentRep_->isFilePackage();
}

void KWInspectorController::dataChanged() {
    // isHidden asks only about the control's own flag. isVisible would also be false whenever the
    // panel itself is off screen, and edits would then seem to be gone.
    const bool groupChanged = !groupsPopup_->isHidden() && groupsPopup_->currentIndex() != currentGroupItemIndex_;
    const bool dirty = (!permBox_->isHidden() && permissionMatrix_->isDirty()) || groupChanged;
    setButton_->setEnabled(dirty);
    revertButton_->setEnabled(dirty);
}

// Sends only what differs from the shown state: the permissions if the matrix was edited, the
// group if another one was picked.
void KWInspectorController::set() {
    if (!currentRep_) return;
    // Holds its own reference, so the rep stays alive to the end even if the calls below lead to
    // another file being shown.
    KWFileRepPtr rep = currentRep_;
    if (!permBox_->isHidden() && permissionMatrix_->isDirty())
        rep->setPerms(permissionMatrix_->currentState(), recursiveButton_->isChecked() ? 1 : 0,
                      permissionMatrix_->noChange(), 1, 1);
    if (!groupsPopup_->isHidden() && groupsPopup_->currentIndex() != currentGroupItemIndex_ &&
        groupsPopup_->currentIndex() >= 0)
        rep->setGroup(groupsPopup_->currentData().toByteArray().toStdString());
    rep->setUpdated(0);  // shown afresh once the host has answered
    setButton_->setEnabled(false);
    revertButton_->setEnabled(false);
}

// Takes the permissions from the rep again and returns the pop-up to the file's group. The
// recursive box keeps its tick.
void KWInspectorController::revert() {
    if (!currentRep_) return;
    if (!permBox_->isHidden()) permissionMatrix_->displayPerms(*currentRep_, recursiveButton_->isChecked());
    if (!groupsPopup_->isHidden()) groupsPopup_->setCurrentIndex(currentGroupItemIndex_);
    // Needed because setting the index from code does not send activated.
    dataChanged();
}

void KWInspectorController::clickedRecursive() {
    // For a selection the tick is only remembered, and set reads it later; the matrix stays as it
    // is.
    if (!currentRep_ || currentRep_->isMultiple()) return;
    permissionMatrix_->convertStates(recursiveButton_->isChecked() ? 3 : 2);
    dataChanged();
}

void KWInspectorController::getSizeInfo() {
    // Only passes the request to the rep; the size field is filled by update.
    if (currentRep_) currentRep_->getSizeInfo();
}

void KWInspectorController::sortDirectory(int tag) {
    // The viewer may have closed since the file was shown.
    const std::vector<KWDisplayManager*> viewers = KWDisplayManager::allViewers();
    // The pointer is compared with the open viewers before it is used, since viewer_ does not keep
    // its viewer alive. Sorting goes to the viewer whose file is shown, even if another has become
    // current meanwhile.
    if (viewer_ && std::find(viewers.begin(), viewers.end(), viewer_) != viewers.end()) viewer_->sortSelectedDirectory(tag);
}

QString KWInspectorController::fileName() const { return fileNameField_->text(); }
QString KWInspectorController::filePath() const { return filePathField_->text(); }
QString KWInspectorController::owner() const { return ownerField_->text(); }
QString KWInspectorController::group() const {
    // update shows either the pop-up or the plain label, so the text comes from the one in use,
    // including a group picked but not yet set.
    return !groupsPopup_->isHidden() ? groupsPopup_->currentText() : groupField_->text();
}
QString KWInspectorController::size() const { return sizeField_->text(); }
QString KWInspectorController::linkPath() const { return linkPathField_->text(); }
bool KWInspectorController::showsContents() const { return boxes_->currentWidget() == containingBox_; }
// These answers rest on each box's own flag, so they hold even while the panel is not on screen.
bool KWInspectorController::showsClock() const { return !clockBox_->isHidden(); }
bool KWInspectorController::showsPermissions() const { return !permBox_->isHidden(); }
bool KWInspectorController::showsRecursiveBox() const { return !recursiveBox_->isHidden(); }
