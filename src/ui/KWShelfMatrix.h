// The shelf: favourite files and directories of a connection above the viewer's columns.
// Its first cell always holds the home directory. An item of the same connection dragged
// onto an empty cell stays there; an item dragged off its cell goes after a few seconds
// (never the home); a click shows an item in the browser, a double click opens it, and a
// drop on a directory's icon copies, moves or links there.
#pragma once

#include "ui/KWIconCell.h"
#include "ui/KWIconMatrix.h"

#include <vector>

class KWShelfCell : public KWIconCell {
public:
    // How long an item dragged off its cell stays before the cell lets go of it.
    static constexpr double kRemovalDelay = 4.0;

    using KWIconCell::KWIconCell;
    ~KWShelfCell() override;

    void setFileRep(const KWFileRepPtr& rep) override;
    // Empties the cell kRemovalDelay seconds later, replacing a pending request.
    void unloadFileRep() override;
    bool removalPending() const;
    void cancelRemoval();

    bool canDrop(const kwui::KWDraggedItems& items) const override;
    bool iconEntered(const kwui::KWDraggedItems& items) override;
    void iconExited() override;
    int iconDropped(const kwui::KWDraggedItems& items, unsigned dragOp) override;
    void draw(QPainter& p) const override;
    bool loadFromDict(const kw::PLDict& state, KWFileSystemRep& fs) override;
    void aboutToClose() override;

protected:
    // Whether a saved item may come back.
    virtual bool mayRestore(const std::string& path) const;

private:
    KWFileRepPtr shadowRep_;              // the item hovering over the empty cell
    std::vector<KWFileRepPtr> ancestors_;  // kept while the cell shows the item
};

// The Local File Viewer's cell: a saved item whose path cannot be read any more stays away.
class KWLocalShelfCell : public KWShelfCell {
public:
    using KWShelfCell::KWShelfCell;

protected:
    bool mayRestore(const std::string& path) const override;
};

class KWShelfMatrix : public KWIconMatrix {
public:
    // A drop on a directory's icon is carried out this much later.
    static constexpr double kDropDelay = 1.0;
    // A click's item is shown this much later, unless a double click came.
    static constexpr double kClickDelay = 0.1;

    KWShelfMatrix(int cellWidth, QWidget* parent = nullptr);

    // Rows and columns as many as the shelf's size holds.
    void realignSelf();
    // The rows a new shelf asks room for.
    void setRows(int rows);
    int rows() const { return shelfRows_; }
    int maxCols() const { return shelfCols_; }
    int maxRows() const { return maxRows_; }
    int preferredHeight() const;

    void loadHomeCell(const KWFileRepPtr& home);
    virtual void loadPathWithRep(const KWFileRepPtr& rep);
    // The first empty cell, row by row, takes the item, unless a cell shows it already;
    // false when the shelf has no room for it.
    bool dropRepInAvailableCell(const KWFileRepPtr& rep);
    void copyCellsFrom(const KWShelfMatrix& other);
    // Loads every item's directory; invalidateReps marks them stale first.
    void reloadCells();
    void invalidateReps();
    // The items shown, cell by cell.
    std::vector<KWFileRepPtr> reps() const;

    kw::PLDict stateDict() const;
    // Takes a saved shelf (a dictionary, or the list older versions saved).
    int loadFromDict(const kw::PLValue& state, KWFileSystemRep& fs);

protected:
    std::unique_ptr<KWIconCell> makeCell(int tag) override;
    bool mayDragFrom(KWIconCell* cell, QMouseEvent* e) override;
    void handleSingleClick(KWIconCell* cell, Qt::KeyboardModifiers mods) override;
    void handleDoubleClick(KWIconCell* cell) override;
    void draggedImageBegan(KWIconCell* cell) override;
    void dropOnCell(int tag, const kwui::KWDraggedItems& items, unsigned dragOp, QPoint globalPos) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    static void validateDirectoryOf(const KWFileRepPtr& rep);
    int shelfRows_ = 1, shelfCols_ = 1, maxRows_ = 1, requestedRows_ = 1;
    bool didDoubleClick_ = false;
};

// The Local File Viewer's shelf: a click reads the item's directory from the disk again.
class KWLocalShelfMatrix : public KWShelfMatrix {
public:
    using KWShelfMatrix::KWShelfMatrix;
    void loadPathWithRep(const KWFileRepPtr& rep) override;

protected:
    std::unique_ptr<KWIconCell> makeCell(int tag) override;
};
