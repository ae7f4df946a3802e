// The column browser: a row of single-column lists showing a path through a directory
// tree, column i listing the i-th directory with the next path element selected.
#pragma once

#include "ui/KWFSViews.h"

#include <vector>

class KWBrowserMatrix;

class KWBrowserView : public KWFSView {
public:
    KWBrowserView(KWDisplayManager* dm, KWFileSystemRep* fs, int columnWidth, QWidget* parent = nullptr);

    int columnWidth() const { return columnWidth_; }
    int numColumns() const { return static_cast<int>(columns_.size()); }
    KWBrowserMatrix* column(int i) const;
    void makeColumnFor(int i);

    // Shows a path from the root; answers the reps actually shown.
    std::vector<KWFileRepPtr> loadPath(const std::vector<KWFileRepPtr>& path);
    void loadRep(const KWFileRepPtr& rep, int c);
    // A click in column t: the rep now current (a multiple selection for several), or none.
    KWFileRepPtr cellClicked(KWBrowserMatrix* column);
    void unloadStartingAt(int c);
    // The viewer is going while the window waits to be deleted: nothing may reach it, nor
    // its document, through the columns any more.
    void detach();
    void makeColumnCurrent(int c);
    void setResponderForColumn(int c);
    KWFileRepPtr repInTopCellInColumn(int c) const;
    KWFileRepPtr nextRepUpInColumn(int c) const;
    KWFileRepPtr nextRepDownInColumn(int c) const;
    KWFileRepPtr repWithNameApprox(const std::string& text, int c);
    // The browser becomes wide enough for n columns.
    void readjustWidthFor(int n);
    void selectAll();
    void sortSelectedDirectory(int tag);
    int currentSortTag() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // The column holding the current directory (or the one left of a current file).
    int activeColumn() const;
    void layoutColumns();

    int columnWidth_;
    std::vector<KWBrowserMatrix*> columns_;
};
