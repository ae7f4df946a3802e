// A grid of icon cells: the shelf and the path slider. It follows the mouse over its cells
// (clicks, double clicks, the start of a drag after four moves with the button down) and
// takes drags over them: the cell under the pointer opens when it can take what is dragged,
// and a drop of an item of the same connection asks in the drop menu what to do unless the
// modifiers said it.
#pragma once

#include "model/KWFileRep.h"
#include "ui/KWDragAndDrop.h"

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <memory>
#include <vector>

class KWDisplayManager;
class KWFileSystemRep;
class KWIconCell;

class KWIconMatrix : public QWidget {
public:
    // The mouse moves with the button down that make a drag; fewer only select.
    static constexpr int kDragEvents = 4;

    KWIconMatrix(QSize cellSize, QWidget* parent = nullptr);
    ~KWIconMatrix() override;

    KWDisplayManager* displayManager() const { return displayManager_; }
    void setDisplayManager(KWDisplayManager* dm) { displayManager_ = dm; }
    KWFileSystemRep* fileSystemRep() const { return fileSystemRep_; }
    void setFileSystemRep(KWFileSystemRep* fs) { fileSystemRep_ = fs; }

    // ---- Cells, in rows; a cell's tag is its index
    QSize cellSize() const { return cellSize_; }
    void setCellSize(QSize s);
    int numRows() const { return rows_; }
    int numCols() const { return cols_; }
    // Makes the grid rows x columns; cells beyond it are kept (with their files) for later.
    void renewRows(int rows, int cols);
    int cellCount() const { return static_cast<int>(cells_.size()); }
    KWIconCell* cell(int tag) const;
    KWIconCell* cellAtPoint(QPoint p) const;
    KWIconCell* selectedCell() const { return selectedCell_; }
    void selectCell(KWIconCell* cell);

    // ---- Drags
    unsigned currentOp() const { return currentOp_; }
    void setCurrentOp(unsigned op) { currentOp_ = op; }
    // The item being dragged out of this matrix and the tag of its cell (-1: none).
    const KWFileRepPtr& draggedRep() const { return draggedRep_; }
    int draggedTag() const { return draggedTag_; }
    // The tag of the cell under a drag, -1 for none.
    int lastVisitedCell() const { return lastVisitedCell_; }
    bool isDrag() const { return isDrag_; }

    void invalidateReps();
    void aboutToClose();

protected:
    virtual std::unique_ptr<KWIconCell> makeCell(int tag) = 0;
    // A click that made no drag.
    virtual void handleSingleClick(KWIconCell* cell, Qt::KeyboardModifiers mods) = 0;
    virtual void handleDoubleClick(KWIconCell* cell);
    // A press on a cell: whether a drag may start from it.
    virtual bool mayDragFrom(KWIconCell* cell, QMouseEvent* e);
    virtual void draggedImageBegan(KWIconCell* cell) { (void)cell; }
    virtual void draggedImageEnded(int tag, Qt::DropAction action) { (void)tag; (void)action; }
    // The drop on a cell that took it, after the drop event itself.
    virtual void dropOnCell(int tag, const kwui::KWDraggedItems& items, unsigned dragOp, QPoint globalPos);
    // The drop on a cell that took it: the drop menu when nothing was chosen for an item of
    // the same connection, then the cell's drop.
    void dropWithMenu(int tag, const kwui::KWDraggedItems& items, unsigned dragOp, QPoint globalPos);
    // The frame of cell `tag` in the grid.
    QRect frameFor(int tag) const;
    void layoutCells();

    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

    std::vector<std::unique_ptr<KWIconCell>> cells_;
    KWDisplayManager* displayManager_ = nullptr;  // not held
    KWFileSystemRep* fileSystemRep_ = nullptr;    // not held

private:
    void startDrag(KWIconCell* cell, QPoint pressPos);
    void leaveVisitedCell();

    QSize cellSize_;
    int rows_ = 0, cols_ = 0;
    KWIconCell* selectedCell_ = nullptr;
    unsigned currentOp_ = KWDragNone;
    KWFileRepPtr draggedRep_;
    int draggedTag_ = -1;
    int lastVisitedCell_ = -1;
    bool isDrag_ = false;
    // The press being followed: its cell, where, how many moves since.
    int pressTag_ = -1;
    QPoint pressPos_;
    int dragEvents_ = 0;
    bool mayDrag_ = false;
    Qt::KeyboardModifiers pressModifiers_;
    kwui::KWDraggedItems hovering_;
};
