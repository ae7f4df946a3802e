/*
 * Keeps a viewer's shelf, a grid of cells that hold files and directories of one connection and
 * lead the viewer to them when clicked. The grid follows the widget's size, and the items are
 * saved and restored by cell number, with cell 0 meant for the home directory. Several actions are
 * put off under a name through the run loop: a click's load, so that a double click can cancel it;
 * the removal of an item dragged away, so that dropping it back can; and a drop on a filled cell.
 * A cell therefore still holds its item while its removal is pending.
 */
#include "ui/KWShelfMatrix.h"

#include "model/KWFileSystemRep.h"
#include "platform/RunLoop.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWImage.h"
#include "util/PathAdditions.h"
#include "platform/UserDefaults.h"
#include "util/StringAdditions.h"

#include <QPainter>
#include <QResizeEvent>

#include <unistd.h>

namespace {

constexpr const char* kRemoval = "unloadFileRep";
constexpr int kHomeTag = 0;
constexpr double kShadowOpacity = 0.5;
const QColor kShadowText(90, 90, 90);

int cellHeight() { return kwui::KWImage::iconSize() + 28; }
// The height a row counts for when the shelf's rows are worked out.
int rowHeight() { return kwui::KWImage::iconSize() + 26; }

// Compares the file system objects themselves, so an item from another connection to the same host
// does not match. No item or no file system gives false.
bool sameConnection(const kwui::KWDraggedItems& items, const KWFileSystemRep* fs) {
    return items.item && fs && items.item->fsRep() == fs;
}

}  // namespace

// ---- Cells ---------------------------------------------------------------------------------

KWShelfCell::~KWShelfCell() { kw::cancelAllPerforms(this); }

// Also notes each directory above the item, from its parent up to the root. The list is rebuilt
// with each new item and left empty for a null one.
void KWShelfCell::setFileRep(const KWFileRepPtr& rep) {
    KWIconCell::setFileRep(rep);
    ancestors_.clear();
    for (KWFileRep* p = rep ? rep->parent() : nullptr; p; p = p->parent()) ancestors_.push_back(p->self());
}

// The item stays in the cell until the delay is over; only then is it replaced by null, unless
// cancelRemoval comes first.
void KWShelfCell::unloadFileRep() {
    kw::performAfterDelay(this, kRemoval, nullptr, kRemovalDelay, true, [this]() { setFileRep(nullptr); });
}

bool KWShelfCell::removalPending() const { return kw::hasPendingPerform(this, kRemoval, nullptr); }

void KWShelfCell::cancelRemoval() { kw::cancelPerform(this, kRemoval, nullptr); }

// An empty cell would keep the item itself, so it takes only those of the shelf's own connection.
// A filled one leaves the decision to KWIconCell.
bool KWShelfCell::canDrop(const kwui::KWDraggedItems& items) const {
    if (!fileRep_) return sameConnection(items, matrix_ ? matrix_->fileSystemRep() : nullptr);
    return KWIconCell::canDrop(items);
}

bool KWShelfCell::iconEntered(const kwui::KWDraggedItems& items) {
    // An item dragged off this cell and brought back before its removal is let in without asking
    // canDrop, so that the drop can undo the removal.
    bool putBack = fileRep_ && items.item == fileRep_ && removalPending();
    if (!putBack && !canDrop(items)) return false;
    // Only an empty cell shows a preview, which draw paints half transparent until iconExited
    // clears it.
    if (!fileRep_) shadowRep_ = items.item;
    isOpen_ = true;
    if (matrix_) matrix_->update(frame_);
    return true;
}

void KWShelfCell::iconExited() {
    shadowRep_.reset();
    KWIconCell::iconExited();
}

// There are three cases: the cell's own item stops its pending removal, an empty cell keeps the
// new item without any file operation, and a cell holding something else passes the drop to
// KWIconCell.
int KWShelfCell::iconDropped(const kwui::KWDraggedItems& items, unsigned dragOp) {
    if (fileRep_ && items.item == fileRep_) {
        cancelRemoval();  // dropped back where it came from
    } else if (!fileRep_) {
        if (sameConnection(items, matrix_ ? matrix_->fileSystemRep() : nullptr)) setFileRep(items.item);
    } else {
        return KWIconCell::iconDropped(items, dragOp);
    }
    iconExited();
    return 1;
}

void KWShelfCell::draw(QPainter& p) const {
    KWIconCell::draw(p);
    if (fileRep_ || !shadowRep_) return;
    if (auto image = kwui::KWImage::forName(shadowRep_->fileIcon())) {
        p.save();
        p.setOpacity(kShadowOpacity);
        p.drawPixmap(iconRect(), image->image());
        p.restore();
    }
    // Widened by the frame's width on both sides and then cut to the frame, so the name gets the
    // whole cell and not just the icon's width.
    QRect text = iconRect().adjusted(-frame_.width(), 0, frame_.width(), 0) & frame_;
    text.setTop(iconRect().bottom() + 3);
    p.setPen(kShadowText);
    p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(shadowRep_->displayName()));
}

void KWShelfCell::aboutToClose() {
    // A removal still pending must not run on a cell that is closing.
    cancelRemoval();
    shadowRep_.reset();
    ancestors_.clear();
    KWIconCell::aboutToClose();
}

bool KWShelfCell::mayRestore(const std::string&) const { return true; }

bool KWShelfCell::loadFromDict(const kw::PLDict& state, KWFileSystemRep& fs) {
    const kw::PLDict* saved = state.dict("ViewerShelfPath");
    if (!saved) return false;
    std::string path = saved->string("RepFullPath");
    // On a connection limited to the home directory, a saved item outside it is dropped. The test
    // applies only once the home directory is known.
    if (fs.homeOnly() && fs.homeDirectoryRep() &&
        !kw::pathIsInside(path, fs.homeDirectoryRep()->fullPath(), fs.separatorChar()))
        return false;
    if (!mayRestore(path)) return false;
    return KWIconCell::loadFromDict(state, fs);
}

// A local item can be tested on the disk at once, so one that is gone or unreadable is not
// restored.
bool KWLocalShelfCell::mayRestore(const std::string& path) const { return ::access(path.c_str(), R_OK) == 0; }

// ---- The shelf -----------------------------------------------------------------------------

KWShelfMatrix::KWShelfMatrix(int cellWidth, QWidget* parent) : KWIconMatrix(QSize(cellWidth, cellHeight()), parent) {
    setMinimumHeight(cellHeight());
    renewRows(1, 1);
}

std::unique_ptr<KWIconCell> KWShelfMatrix::makeCell(int tag) { return std::make_unique<KWShelfCell>(this, tag); }

std::unique_ptr<KWIconCell> KWLocalShelfMatrix::makeCell(int tag) { return std::make_unique<KWLocalShelfCell>(this, tag); }

// Sets only the height; the resize event that follows works out the rows from it. Fewer than one
// row counts as one.
void KWShelfMatrix::setRows(int rows) {
    requestedRows_ = std::max(rows, 1);
    resize(width(), preferredHeight());
}

int KWShelfMatrix::preferredHeight() const { return cellHeight() * requestedRows_ + 4; }

void KWShelfMatrix::realignSelf() {
    const int h = rowHeight();
    // Rounds to the nearest row. With 48-pixel icons h is 74, and a shelf asked for 3 rows is 76 *
    // 3 + 4 = 232 high, so (37 + 232) / 74 gives 3 again.
    int rows = std::max(1, (h / 2 + height()) / h);
    int cols = std::max(1, width() / std::max(1, cellSize().width()));
    // Only ever grows. loadFromDict makes cells for this many rows, so items in rows that are no
    // longer shown find their cells again.
    maxRows_ = std::max(maxRows_, rows);
    shelfRows_ = rows;
    shelfCols_ = cols;
    renewRows(rows, cols);
}

void KWShelfMatrix::resizeEvent(QResizeEvent* e) {
    KWIconMatrix::resizeEvent(e);
    realignSelf();
}

void KWShelfMatrix::loadHomeCell(const KWFileRepPtr& home) {
    if (KWIconCell* c = cell(kHomeTag)) c->setFileRep(home);
}

std::vector<KWFileRepPtr> KWShelfMatrix::reps() const {
    std::vector<KWFileRepPtr> out;
    for (const auto& c : cells_)
        if (c->fileRep()) out.push_back(c->fileRep());
    return out;
}

// True when the item ends up on the shelf, including when it was there before. The search for a
// duplicate covers all the cells, but only those of the present grid are filled.
bool KWShelfMatrix::dropRepInAvailableCell(const KWFileRepPtr& rep) {
    if (!rep) return false;
    for (const auto& c : cells_)
        if (c->fileRep() == rep) return true;
    for (int i = 0; i < numRows() * numCols(); ++i)
        if (KWIconCell* c = cell(i); c && !c->fileRep()) {
            c->setFileRep(rep);
            return true;
        }
    return false;
}

void KWShelfMatrix::copyCellsFrom(const KWShelfMatrix& other) {
    shelfRows_ = other.shelfRows_;
    shelfCols_ = other.shelfCols_;
    maxRows_ = std::max(maxRows_, other.maxRows_);
    // Takes the larger count in each direction: 2 by 3 and 1 by 4 make 2 by 4.
    renewRows(std::max(numRows(), other.numRows()), std::max(numCols(), other.numCols()));
    while (cellCount() < other.cellCount()) cells_.push_back(makeCell(cellCount()));
    // The loop above has made at least as many cells as the other shelf has, so cell(i) exists for
    // each i. Empty cells are copied too and clear what was here.
    for (int i = 0; i < other.cellCount(); ++i) cell(i)->setFileRep(other.cell(i)->fileRep());
    layoutCells();
}

// A directory is validated itself, a file through its parent. A multiple selection is passed over.
void KWShelfMatrix::validateDirectoryOf(const KWFileRepPtr& rep) {
    if (!rep || rep->isMultiple()) return;
    KWFileRep* dir = rep->isDirectory() ? rep.get() : rep->parent();
    if (dir) dir->validate();
}

void KWShelfMatrix::reloadCells() {
    for (const auto& c : cells_) validateDirectoryOf(c->fileRep());
}

// Marks all the directories first and reloads in a second pass. In a single pass, two items of one
// directory would invalidate it again just after its reading was asked for.
void KWShelfMatrix::invalidateReps() {
    for (const auto& c : cells_)
        if (const KWFileRepPtr& rep = c->fileRep(); rep && !rep->isMultiple()) {
            KWFileRep* dir = rep->isDirectory() ? rep.get() : rep->parent();
            if (dir) dir->invalidateStatus();
        }
    reloadCells();
}

// ---- Saved state ---------------------------------------------------------------------------

kw::PLDict KWShelfMatrix::stateDict() const {
    kw::PLDict d;
    d.set("ViewerShelfMaxRows", std::to_string(maxRows_));
    d.set("ViewerShelfRows", std::to_string(shelfRows_));
    d.set("ViewerShelfMaxCols", std::to_string(shelfCols_));
    // Filled cells are saved under their number, so an item in cell 4 has the key "4". Empty cells
    // and multiple selections are left out.
    for (const auto& c : cells_)
        if (c->fileRep() && !c->fileRep()->isMultiple()) d.set(std::to_string(c->tag()), c->stateDict());
    return d;
}

int KWShelfMatrix::loadFromDict(const kw::PLValue& state, KWFileSystemRep& fs) {
    if (state.isArray()) {
        // The plain list of items older versions saved.
        for (const kw::PLValue& v : state.array())
            if (v.isDict())
                if (KWFileRepPtr rep = fs.repFromDict(v.dict())) dropRepInAvailableCell(rep);
        return 1;
    }
    if (!state.isDict()) return 0;
    const kw::PLDict& d = state.dict();
    int savedMax = static_cast<int>(kw::integerValue(d.string("ViewerShelfMaxRows")));
    int savedRows = static_cast<int>(kw::integerValue(d.string("ViewerShelfRows")));
    int savedCols = static_cast<int>(kw::integerValue(d.string("ViewerShelfMaxCols")));
    // The largest row count wins over the current one: a maximum of 3, 2 rows and 5 columns make
    // 15 cells, enough for an item saved under "14".
    int rows = std::max(1, savedMax > 0 ? savedMax : savedRows);
    int cols = std::max(1, savedCols);
    maxRows_ = std::max(maxRows_, rows);
    while (cellCount() < rows * cols) cells_.push_back(makeCell(cellCount()));
    layoutCells();
    for (const auto& [key, value] : d) {
        // Passes over the size entries, whose values are no dictionaries, and keys with anything
        // but digits.
        if (!value.isDict() || key.empty() || key.find_first_not_of("0123456789") != std::string::npos) continue;
        KWIconCell* c = cell(static_cast<int>(kw::integerValue(key)));
        if (c && c->loadFromDict(value.dict(), fs)) validateDirectoryOf(c->fileRep());
    }
    return 1;
}

// ---- The mouse -----------------------------------------------------------------------------

bool KWShelfMatrix::mayDragFrom(KWIconCell* c, QMouseEvent* e) {
    // A mark left by an earlier double click would make loadPathWithRep ignore the clicks that
    // follow.
    didDoubleClick_ = false;
    return KWIconMatrix::mayDragFrom(c, e);
}

void KWShelfMatrix::handleSingleClick(KWIconCell* c, Qt::KeyboardModifiers mods) {
    KWFileRepPtr rep = c->fileRep();
    if (!rep || !rep->isLoadable()) {
        selectCell(nullptr);
        return;
    }
    // Control makes the click refresh: the directory counts as out of date before it is loaded.
    if (rep->isDirectory() && (mods & Qt::ControlModifier)) rep->invalidateStatus();
    // Waits for a possible second click, which cancels this load by its name. The lambda keeps its
    // own copy of the item, as the cell may hold another by then.
    kw::performAfterDelay(this, "loadPathWithRep", nullptr, kClickDelay, true, [this, rep]() { loadPathWithRep(rep); });
}

void KWShelfMatrix::handleDoubleClick(KWIconCell* c) {
    KWFileRepPtr rep = c->fileRep();
    if (!rep || !rep->isLoadable()) return;
    // The mark backs up the cancelling below: loadPathWithRep checks it and does nothing while it
    // is set.
    didDoubleClick_ = true;
    kw::cancelPerform(this, "loadPathWithRep", nullptr);
    KWIconMatrix::handleDoubleClick(c);
    selectCell(nullptr);
}

void KWShelfMatrix::loadPathWithRep(const KWFileRepPtr& rep) {
    if (didDoubleClick_ || !displayManager_) return;
    displayManager_->loadRep(rep);
    displayManager_->setLastColumn(displayManager_->currentCol());
    selectCell(nullptr);
}

void KWLocalShelfMatrix::loadPathWithRep(const KWFileRepPtr& rep) {
    if (rep && !rep->isMultiple()) {
        KWFileRep* dir = rep->isDirectory() ? rep.get() : rep->parent();
        if (dir) dir->recursiveStatus(KWStatusInvalid, false, false);  // read from the disk again
    }
    KWShelfMatrix::loadPathWithRep(rep);
}

// ---- Drags ---------------------------------------------------------------------------------

void KWShelfMatrix::draggedImageBegan(KWIconCell* c) {
    // The home cell keeps its directory when that is dragged; other cells give their item up after
    // the removal delay.
    if (c->tag() != kHomeTag) c->unloadFileRep();  // dragged off the shelf
}

void KWShelfMatrix::dropOnCell(int tag, const kwui::KWDraggedItems& items, unsigned dragOp, QPoint globalPos) {
    KWIconCell* c = cell(tag);
    if (!c) return;
    // Keeping an item or putting it back needs no choice from the user, so it happens at once.
    if (!c->fileRep() || c->fileRep() == items.item) {
        c->iconDropped(items, dragOp);
        return;
    }
    // Runs after the drop has been handled, so a menu does not open in the middle of it. The items
    // are captured by value because the drag is over by then.
    kw::performAfterDelay(this, "dropOnCell", nullptr, kDropDelay, true,
                          [this, tag, items, dragOp, globalPos]() { dropWithMenu(tag, items, dragOp, globalPos); });
}
