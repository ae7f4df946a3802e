// One column of the browser: the entries of one directory, sorted, with the next path
// element selected. It observes its directory and lists it again whenever it reloads.
#pragma once

#include "model/KWFileRep.h"
#include "ui/PXValueList.h"

#include <QElapsedTimer>

#include <string>
#include <vector>

class KWBrowserView;

// Sorts the entries of a listing by a sort tag: 0 name (dot names last, case ignored),
// 1 modification date (newest first), 2 size (files largest first, then directories).
void kwSortReps(std::vector<KWFileRepPtr>& reps, int tag);

class KWBrowserMatrix : public kwui::PXValueListMatrix {
public:
    KWBrowserMatrix(KWBrowserView* browser, int tag);
    ~KWBrowserMatrix() override;

    int tag() const { return tag_; }
    // Lists `dir` with a sort tag (-1: the column's own); answers 0 when an entry that was
    // to be selected is not in the listing.
    int loadDirectoryFrom(const KWFileRepPtr& dir, int sortTag);
    int loadDirectoryFrom(const KWFileRepPtr& dir, const KWFileRepPtr& select, int sortTag);
    // How many listings the column has made: a load that reported itself at once has
    // already been listed.
    int listings() const { return listings_; }
    // A new directory: the column empties itself and observes it.
    void setDirectoryRep(const KWFileRepPtr& dir);
    const KWFileRepPtr& directoryRep() const { return directoryRep_; }
    void unload();
    // The viewer is going: the column stops observing and lets go of its directory.
    void detach();

    std::vector<KWFileRepPtr> selectedReps() const;
    KWFileRepPtr repAtRow(int row) const;
    int rowOfRep(const KWFileRep* rep) const;
    // The first entry whose name begins with `text`, case ignored; scrolled into view.
    KWFileRepPtr repWithNameApprox(const std::string& text);
    int selectCellWithTitle(const std::string& title);
    void scrollVisible(int row);
    void kwSelectAll();
    void sortSelectedDirectory(int tag);
    int currentSortTag() const { return currentSort_; }
    int lastRow() const { return lastRow_; }
    void setRepToBeSelected(KWFileRepPtr rep) { repToBeSelected_ = std::move(rep); }
    const KWFileRepPtr& repToBeSelected() const { return repToBeSelected_; }
    Qt::KeyboardModifiers lastModifiers() const { return lastModifiers_; }
    // The type-ahead text; keys come closer than this are one search.
    const std::string& searchString() const { return searchString_; }
    static constexpr int kTypeAheadMs = 500;

    // The column's action: a click (or a released arrow key) selected something.
    void cellClicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    void loadDir();
    void callSearch();
    void moveSelection(int delta);

    KWBrowserView* browser_;
    int tag_;
    KWFileRepPtr directoryRep_;
    std::vector<KWFileRepPtr> reps_;  // by row
    int lastRow_ = -1;
    int prevSel_ = -1;
    int currentSort_ = -1;
    bool shiftKey_ = false;
    bool canLoad_ = true;
    Qt::KeyboardModifiers lastModifiers_;
    std::string searchString_;
    QElapsedTimer typeAheadClock_;
    bool newSelection_ = false;
    int listings_ = 0;
    KWFileRepPtr repToBeSelected_;
};
