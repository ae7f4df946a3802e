/*
 * Lays cells out in rows and turns mouse and drag events into calls on them. A press records the
 * cell and selects it; enough moves turn it into an outgoing drag, otherwise the release becomes a
 * click. For incoming drags, the enter event stores the items in hovering_, each move finds the
 * cell below and opens it if it accepts, and the drop is handed to dropOnCell after the event has
 * finished. Cells are passed between these stages by tag, with -1 for none, and looked up again
 * when needed.
 */
#include "ui/KWIconMatrix.h"

#include "model/KWFileSystemRep.h"
#include "platform/RunLoop.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWIconCell.h"
#include "ui/KWImage.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

const QColor kBackground(222, 222, 222);

Qt::DropAction actionFor(unsigned op) {
    switch (op) {
    case KWDragMove: return Qt::MoveAction;
    case KWDragLink: return Qt::LinkAction;
    default: return Qt::CopyAction;  // also while nothing was chosen yet
    }
}

}  // namespace

KWIconMatrix::KWIconMatrix(QSize cellSize, QWidget* parent) : QWidget(parent), cellSize_(cellSize) {
    setAcceptDrops(true);
    // Without tracking, move events arrive only while a button is down, which is all the drag
    // detection needs.
    setMouseTracking(false);
}

KWIconMatrix::~KWIconMatrix() {
    // A drop may still be waiting to run with a captured this, so it is cancelled before anything
    // is taken down.
    kw::cancelAllPerforms(this);
    aboutToClose();
}

void KWIconMatrix::setCellSize(QSize s) {
    cellSize_ = s;
    layoutCells();
}

QRect KWIconMatrix::frameFor(int tag) const {
    // Tags outside the grid get an empty frame. With 5 columns of 80 by 90 cells, tag 7 is column
    // 2 of row 1, at (160, 90).
    if (cols_ <= 0 || tag < 0 || tag >= rows_ * cols_) return {};
    return QRect((tag % cols_) * cellSize_.width(), (tag / cols_) * cellSize_.height(), cellSize_.width(),
                 cellSize_.height());
}

void KWIconMatrix::layoutCells() {
    // Covers the kept cells beyond the grid too; their frames become empty.
    for (size_t i = 0; i < cells_.size(); ++i) {
        int tag = static_cast<int>(i);
        cells_[i]->setCellAttributes(frameFor(tag), this, tag);
    }
    update();
}

void KWIconMatrix::renewRows(int rows, int cols) {
    // Negative counts become 0. Cells are added but not removed, and since the tag is the index, a
    // new column count moves cells: tag 5 is row 1, column 0 with 5 columns, but column 1 with 4.
    rows_ = std::max(rows, 0);
    cols_ = std::max(cols, 0);
    while (static_cast<int>(cells_.size()) < rows_ * cols_) cells_.push_back(makeCell(static_cast<int>(cells_.size())));
    layoutCells();
}

KWIconCell* KWIconMatrix::cell(int tag) const {
    return tag >= 0 && tag < static_cast<int>(cells_.size()) ? cells_[static_cast<size_t>(tag)].get() : nullptr;
}

KWIconCell* KWIconMatrix::cellAtPoint(QPoint p) const {
    // Negative points are refused first because integer division rounds towards zero: -5 / 80 is 0
    // and would hit the first column. The size check prevents a division by zero.
    if (p.x() < 0 || p.y() < 0 || cellSize_.width() <= 0 || cellSize_.height() <= 0) return nullptr;
    int col = p.x() / cellSize_.width(), row = p.y() / cellSize_.height();
    if (col >= cols_ || row >= rows_) return nullptr;
    return cell(row * cols_ + col);
}

void KWIconMatrix::selectCell(KWIconCell* c) {
    if (selectedCell_ == c) return;
    if (selectedCell_) selectedCell_->setSelected(false);
    selectedCell_ = c;
    if (c) c->setSelected(true);
    update();
}

void KWIconMatrix::invalidateReps() {
    for (const auto& c : cells_) c->invalidateRep();
}

void KWIconMatrix::aboutToClose() {
    for (const auto& c : cells_) c->aboutToClose();
    // These references would keep files alive just as the cells' own do.
    draggedRep_.reset();
    hovering_ = {};
}

// ---- Drawing -------------------------------------------------------------------------------

void KWIconMatrix::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    // Stops at the grid's end, so cells kept for later are not painted.
    for (int i = 0; i < std::min(rows_ * cols_, cellCount()); ++i) cells_[static_cast<size_t>(i)]->draw(p);
}

// ---- The mouse -----------------------------------------------------------------------------

bool KWIconMatrix::mayDragFrom(KWIconCell* c, QMouseEvent*) {
    // The press itself selects, even on an empty cell; only a cell with a file can start a drag.
    selectCell(c);
    return c->fileRep() != nullptr;
}

void KWIconMatrix::handleDoubleClick(KWIconCell* c) {
    if (c && c->fileRep()) c->fileRep()->openDocument();
}

void KWIconMatrix::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    KWIconCell* c = cellAtPoint(e->position().toPoint());
    pressTag_ = c ? c->tag() : -1;
    pressPos_ = e->position().toPoint();
    pressModifiers_ = e->modifiers();
    dragEvents_ = 0;
    isDrag_ = false;
    mayDrag_ = c && mayDragFrom(c, e);
}

void KWIconMatrix::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || !mayDrag_ || isDrag_ || pressTag_ < 0) return;
    // The first three moves are only counted; the fourth starts the drag, from the press position
    // rather than the current one.
    if (++dragEvents_ < kDragEvents) return;
    isDrag_ = true;
    if (KWIconCell* c = cell(pressTag_)) startDrag(c, pressPos_);
}

void KWIconMatrix::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Cleared before the handler runs, so the press is over whatever the click does. The modifiers
    // are those held at the press.
    int tag = pressTag_;
    pressTag_ = -1;
    if (tag < 0 || isDrag_) return;
    if (KWIconCell* c = cell(tag)) handleSingleClick(c, pressModifiers_);
}

void KWIconMatrix::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Forgets the second press, so the release that follows is not taken for another single click.
    pressTag_ = -1;
    KWIconCell* c = cellAtPoint(e->position().toPoint());
    if (c && c->fileRep()) handleDoubleClick(c);
}

void KWIconMatrix::startDrag(KWIconCell* c, QPoint pressPos) {
    KWFileRepPtr rep = c->fileRep();
    if (!rep) return;
    draggedRep_ = rep;
    draggedTag_ = c->tag();
    if (selectedCell_) selectedCell_->iconExited();
    draggedImageBegan(c);
    auto* drag = new QDrag(this);
    drag->setMimeData(kwui::pasteboardFor(rep));
    if (auto image = c->cellImage()) {
        drag->setPixmap(image->image());
        // Keeps the picture under the pointer where it was grabbed: a press at (110, 40) on an
        // icon at (98, 23) gives (12, 17).
        drag->setHotSpot(pressPos - c->iconOrigin());
    }
    // The drag runs its own event loop, in which this widget may be deleted. The tag is copied
    // beforehand, and after the check no member is touched unless the widget still exists.
    QPointer<KWIconMatrix> self(this);
    const int tag = c->tag();
    Qt::DropAction action = kwui::runDrag(drag);
    kwui::endDrag();
    if (!self) return;
    draggedRep_.reset();
    draggedTag_ = -1;
    draggedImageEnded(tag, action);
}

// ---- Drags over the cells ------------------------------------------------------------------

void KWIconMatrix::leaveVisitedCell() {
    if (KWIconCell* c = cell(lastVisitedCell_)) c->iconExited();
    lastVisitedCell_ = -1;
    currentOp_ = KWDragNone;
}

void KWIconMatrix::dragEnterEvent(QDragEnterEvent* e) {
    hovering_ = kwui::draggedItems(e->mimeData());
    lastVisitedCell_ = -1;
    if (hovering_.empty()) {
        e->ignore();
        return;
    }
    dragMoveEvent(e);
    // Accepted even if the first cell refused, because Qt sends no moves to a widget that ignored
    // the enter event.
    e->accept();  // the cells decide as the drag moves over them
}

void KWIconMatrix::dragMoveEvent(QDragMoveEvent* e) {
    KWIconCell* c = cellAtPoint(e->position().toPoint());
    int tag = c ? c->tag() : -1;
    if (tag != lastVisitedCell_) {
        leaveVisitedCell();
        // A refusing cell is not recorded, so it is asked again at each move while the pointer
        // stays over it.
        if (c && c->iconEntered(hovering_)) lastVisitedCell_ = tag;
    }
    if (lastVisitedCell_ < 0) {
        currentOp_ = KWDragNone;
        e->ignore(c ? c->frameRect() : QRect());
        return;
    }
    currentOp_ = kwui::dragOpForModifiers(e->modifiers());
    e->setDropAction(actionFor(currentOp_));
    // Here c is not null: lastVisitedCell_ is 0 or more only when it equals the tag of the cell
    // under the pointer.
    e->accept(c->frameRect());
}

void KWIconMatrix::dragLeaveEvent(QDragLeaveEvent*) {
    leaveVisitedCell();
    hovering_ = {};
}

void KWIconMatrix::dropEvent(QDropEvent* e) {
    KWIconCell* c = cellAtPoint(e->position().toPoint());
    // Only the cell that accepted the drag may receive the drop.
    if (!c || c->tag() != lastVisitedCell_) {
        e->ignore();
        leaveVisitedCell();
        return;
    }
    unsigned op = kwui::dragOpForModifiers(e->modifiers());
    e->setDropAction(actionFor(op));
    e->accept();
    // Carried out once the drop itself is over: what follows may ask questions.
    const int tag = c->tag();
    // Copied because hovering_ is cleared below, before the delayed call runs. The cell stays open
    // until its iconDropped closes it.
    const kwui::KWDraggedItems items = hovering_;
    const QPoint global = mapToGlobal(e->position().toPoint());
    hovering_ = {};
    lastVisitedCell_ = -1;
    kw::performAfterDelay(this, "dropOnCell", nullptr, 0, true,
                          [this, tag, items, op, global]() { dropOnCell(tag, items, op, global); });
}

void KWIconMatrix::dropOnCell(int tag, const kwui::KWDraggedItems& items, unsigned dragOp, QPoint globalPos) {
    dropWithMenu(tag, items, dragOp, globalPos);
}

void KWIconMatrix::dropWithMenu(int tag, const kwui::KWDraggedItems& items, unsigned dragOp, QPoint globalPos) {
    KWIconCell* c = cell(tag);
    if (!c || !c->fileRep()) return;
    currentOp_ = dragOp;
    // The menu is limited to items of the same file system object; others go on with the operation
    // they came with, even KWDragNone.
    bool sameHost = items.item && items.item->fsRep() == c->fileRep()->fsRep();
    if (sameHost && currentOp_ == KWDragNone) {
        QPointer<KWIconMatrix> self(this);
        int chosen = kwui::runDropMenu(this, globalPos);
        if (!self) return;  // the window went while the menu was up
        if (displayManager_)
            displayManager_->dragMenuCallBack(chosen);
        else
            currentOp_ = kwui::dragOpForMenuTag(chosen);
    }
    // Reads currentOp_ rather than dragOp, since the menu's answer may have replaced it.
    c->iconDropped(items, currentOp_);
    currentOp_ = KWDragNone;
    update();
}
