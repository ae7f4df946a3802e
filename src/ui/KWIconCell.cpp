/*
 * Keeps one file on show in a cell of a grid and has it repainted when the file changes.
 * setFileRep is the central step: it drops the old observers, stores the new file, observes it and
 * asks the matrix to repaint. Notifications come back through loadDir and animateIcon, which
 * request a repaint rather than paint; draw does the painting when the matrix calls it. The matrix
 * also supplies the frame and the font, from which the icon, the name's field and the shortened
 * name are worked out.
 */
#include "ui/KWIconCell.h"

#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "platform/Exceptions.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "ui/KWIconMatrix.h"
#include "ui/KWImage.h"
#include "util/StringAdditions.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int kIconTop = 3;     // above the icon
constexpr int kNameGap = 2;     // between the icon and the name
constexpr int kNameMargin = 20; // the name's field is this much wider than the name
constexpr double kDimmed = 0.5; // an item that cannot be shown now
const QColor kCellBackground(222, 222, 222);
const QColor kNameColour(20, 20, 20);

// The identity gives each file its own notification name: identity 12 makes KW_ANIMATE_12.
std::string animationName(const KWFileRep& rep) { return "KW_ANIMATE_" + std::to_string(rep.identity()); }

}  // namespace

KWIconCell::KWIconCell(KWIconMatrix* matrix, int tag) : matrix_(matrix), tag_(tag) {}

// The callbacks registered in observe capture this, so they must be gone before the cell is.
KWIconCell::~KWIconCell() { stopObserving(); }

void KWIconCell::setCellAttributes(const QRect& frame, KWIconMatrix* parent, int tag) {
    frame_ = frame;
    matrix_ = parent;
    tag_ = tag;
}

QRect KWIconCell::iconRect() const {
    // Centres the icon across the cell: with a cell 100 wide and an icon size of 48, 26 stay free
    // on each side.
    const int size = kwui::KWImage::iconSize();
    return QRect(frame_.x() + (frame_.width() - size) / 2, frame_.y() + kIconTop, size, size);
}

QRect KWIconCell::textRect() const {
    QFontMetrics fm(matrix_ ? matrix_->font() : QFont());
    // shownName already leaves kNameMargin free, so the cap matters mainly when the cell is
    // narrower than that margin.
    int width = std::min(fm.horizontalAdvance(shownName()) + kNameMargin, frame_.width());
    QRect icon = iconRect();
    // QRect::bottom() is the last row inside the icon, hence the 1 before the gap is added.
    return QRect(frame_.x() + (frame_.width() - width) / 2, icon.bottom() + 1 + kNameGap, width, fm.height() + 2);
}

// ---- The file ------------------------------------------------------------------------------

void KWIconCell::observe(const KWFileRepPtr& rep) {
    if (!rep) return;
    kw::NotificationCenter& center = kw::privateNotificationCenter();
    // A file with a file system registers through it; one without is watched by its own status
    // notification. Both routes end in loadDir.
    if (KWFileSystemRep* fs = rep->fsRep())
        fs->registerObserver(this, rep.get(), [this]() { loadDir(); }, nullptr);
    else
        center.addObserver(this, rep->statusNotificationName(), rep.get(), [this](const kw::Notification&) { loadDir(); });
    // Only a single directory gets the loading animation; a selection does not, even if it reports
    // itself as a directory.
    if (rep->isDirectory() && !rep->isMultiple())
        center.addObserver(this, animationName(*rep), rep.get(), [this](const kw::Notification&) { animateIcon(); });
}

void KWIconCell::stopObserving() {
    kw::privateNotificationCenter().removeObserver(this);
    kw::cancelAllPerforms(this);
}

void KWIconCell::setFileRep(const KWFileRepPtr& rep) {
    if (rep == fileRep_) return;
    // Must come before observe: it removes everything registered for this cell, so the other order
    // would also drop the new file's observers.
    stopObserving();
    fileRep_ = rep;
    observe(rep);
    if (matrix_) matrix_->update();
}

void KWIconCell::unloadFileRep() { setFileRep(nullptr); }

void KWIconCell::invalidateRep() {
    if (fileRep_) fileRep_->invalidateStatus();
}

void KWIconCell::loadDir() {
    if (!fileRep_) return;
    // unloadFileRep may reset fileRep_ while this file's own notification is being handled; the
    // copy keeps the file alive until the method returns.
    auto keep = fileRep_;
    // Statuses are compared by order: anything below KWStatusUnreadable empties the cell, through
    // the virtual method so that a subclass can do it differently.
    if (fileRep_->repStatus() < KWStatusUnreadable) unloadFileRep();
    kw::queueSelector("KWInspector", "update", []() { kw::privateNotificationCenter().post("KWInspectorUpdate", nullptr); });
    if (matrix_) matrix_->update();
}

void KWIconCell::animateIcon() {
    // Only this cell's frame is repainted, as a step of the animation changes nothing else.
    if (matrix_) matrix_->update(frame_);
}

std::shared_ptr<kwui::KWImage> KWIconCell::cellImage() const {
    return fileRep_ ? kwui::KWImage::forName(fileRep_->fileIcon()) : nullptr;
}

std::string KWIconCell::displayName() const {
    if (!fileRep_) return {};
    // The root shows its host's name, provided it has a file system to ask.
    if (fileRep_->isRoot() && fileRep_->fsRep()) return fileRep_->fsRep()->remoteHostName();
    return fileRep_->displayName();
}

QString KWIconCell::shownName() const {
    std::string name = displayName();
    if (name.empty()) return {};
    QFontMetrics fm(matrix_ ? matrix_->font() : QFont());
    // The same margin that textRect adds back: a cell 100 wide leaves 80 for the text, and the
    // field then comes to at most 100.
    int room = frame_.width() - kNameMargin;
    std::string shown = kw::reduceToLength(name, room, [&](const std::string& s) {
        return static_cast<double>(fm.horizontalAdvance(QString::fromUtf8(s.c_str())));
    });
    return QString::fromUtf8(shown.c_str());
}

std::string KWIconCell::fullPath() const {
    if (!fileRep_) return {};
    auto* selection = dynamic_cast<const KWMultipleRep*>(fileRep_.get());
    if (!selection) return fileRep_->displayPath();
    std::string out;
    for (const auto& m : selection->selectedArray()) out += m->displayPath() + " ";
    return out;
}

// ---- Drags ---------------------------------------------------------------------------------

bool KWIconCell::canDrop(const kwui::KWDraggedItems& items) const {
    // An item cannot be dropped on itself, and an empty cell takes nothing.
    if (!fileRep_ || items.item == fileRep_) return false;
    return kwui::canDropOn(fileRep_.get(), items);
}

bool KWIconCell::iconEntered(const kwui::KWDraggedItems& items) {
    if (!canDrop(items)) return false;
    isOpen_ = true;
    if (matrix_) matrix_->update(frame_);
    return true;
}

void KWIconCell::iconExited() {
    if (!isOpen_) return;
    isOpen_ = false;
    if (matrix_) matrix_->update(frame_);
}

int KWIconCell::iconDropped(const kwui::KWDraggedItems& items, unsigned dragOp) {
    if (fileRep_) kwui::performDrop(items, fileRep_, dragOp);
    // Closes the cell whether or not a drop was performed, since an accepted drag left it open.
    iconExited();
    return 1;
}

// ---- Saved state ---------------------------------------------------------------------------

kw::PLDict KWIconCell::stateDict() const {
    kw::PLDict d;
    if (fileRep_) d.set("ViewerShelfPath", fileRep_->stateDict());
    // Written even for an empty cell; loadFromDict reads only the path, so placing the state in
    // the right cell is up to the caller.
    d.set("ViewerShelfCellTag", std::to_string(tag_));
    return d;
}

bool KWIconCell::loadFromDict(const kw::PLDict& state, KWFileSystemRep& fs) {
    const kw::PLDict* path = state.dict("ViewerShelfPath");
    if (!path) return false;
    KWFileRepPtr rep = fs.repFromDict(*path);
    // On failure the cell keeps the file it had, because setFileRep has not been called yet.
    if (!rep) return false;
    setFileRep(rep);
    return true;
}

// ---- Drawing -------------------------------------------------------------------------------

void KWIconCell::draw(QPainter& p) const {
    // Filled before the check for a file, so that an emptied cell loses its old icon and name.
    p.fillRect(frame_, kCellBackground);
    if (!fileRep_) return;
    kw::runGuarded([&]() {
        const QRect icon = iconRect();
        if (selected_)
            if (auto hilite = kwui::KWImage::named("hilite")) p.drawPixmap(icon, hilite->image());
        std::shared_ptr<kwui::KWImage> image;
        if (fileRep_->repStatus() < KWStatusMissing)
            image = kwui::KWImage::named("defaultUnknownIcon");
        else if (isOpen_)
            image = kwui::KWImage::forName(fileRep_->altFileIcon());
        else
            image = cellImage();
        // A plain directory below KWStatusInvalid is drawn dimmed even when it is valid and
        // loadable; file packages are exempt.
        bool stale = fileRep_->isDirectory() && !fileRep_->isFilePackage() && fileRep_->repStatus() < KWStatusInvalid;
        bool solid = fileRep_->isValid() && fileRep_->isLoadable() && !stale;
        if (image) {
            if (solid) {
                p.drawPixmap(icon, image->image());
            } else {
                // The saved state confines the opacity to the icon; otherwise the loading mark and
                // the name would be dimmed too.
                p.save();
                p.setOpacity(kDimmed);
                p.drawPixmap(icon, image->opaqueImage());
                p.restore();
            }
        }
        if (fileRep_->repStatus() == KWStatusLoading) {
            static const char* const steps[] = {"loadDir1", "loadDir2", "loadDir3", "loadDir4"};
            // The remainder wraps the counter round the four marks: state 6 gives index 2,
            // loadDir3. The mark is painted over the icon.
            if (auto mark = kwui::KWImage::named(steps[fileRep_->animationState() % 4])) p.drawPixmap(icon, mark->image());
        }
        // While the name is being edited it is not painted.
        if (!editing_) {
            p.setPen(kNameColour);
            p.setFont(matrix_ ? matrix_->font() : QFont());
            p.drawText(textRect(), Qt::AlignHCenter | Qt::AlignTop, shownName());
        }
    });
}

void KWIconCell::aboutToClose() {
    // Resets the file directly instead of through setFileRep, so no repaint is requested and no
    // subclass's unloading runs while the window closes.
    stopObserving();
    fileRep_.reset();
}
