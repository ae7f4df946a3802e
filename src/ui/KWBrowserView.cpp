/*
 * Shows a path as columns side by side and keeps them in step with clicks. loadPath fills the
 * columns from the left, one path element for each; loadRep fills a single one. A click travels
 * from the column's cellClicked to the one here, which empties what lies further right and asks
 * the display manager to load the chosen entry into the next column. Columns are added at the
 * right end and reused: emptying one takes its directory away but leaves the widget.
 */
#include "ui/KWBrowserView.h"

#include "model/KWFileSystemRep.h"
#include "model/KWIconLookup.h"
#include "model/KWMultipleRep.h"
#include "platform/Log.h"
#include "ui/KWBrowserMatrix.h"
#include "ui/KWDisplayManager.h"
#include "util/PathAdditions.h"

#include <QResizeEvent>

#include <algorithm>

KWBrowserView::KWBrowserView(KWDisplayManager* dm, KWFileSystemRep* fs, int columnWidth, QWidget* parent)
    : KWFSView(parent), columnWidth_(std::max(columnWidth, 100)) {
    displayManager_ = dm;
    fileSystemRep_ = fs;
}

KWBrowserMatrix* KWBrowserView::column(int i) const {
    return i >= 0 && i < numColumns() ? columns_[static_cast<size_t>(i)] : nullptr;
}

// A column's tag is its index, because columns are appended and not removed. With two columns,
// asking for 3 adds those with tags 2 and 3.
void KWBrowserView::makeColumnFor(int i) {
    while (numColumns() <= i) {
        auto* col = new KWBrowserMatrix(this, numColumns());
        columns_.push_back(col);
        col->show();
    }
    layoutColumns();
}

// Neighbours overlap by one pixel. At a width of 200 three columns start at 0, 199 and 398 and end
// at 598, which is what readjustWidthFor(3) sets: 199 * 3 + 1.
void KWBrowserView::layoutColumns() {
    for (int i = 0; i < numColumns(); ++i)
        columns_[static_cast<size_t>(i)]->setGeometry((columnWidth_ - 1) * i, 0, columnWidth_, height());
}

void KWBrowserView::resizeEvent(QResizeEvent* e) {
    KWFSView::resizeEvent(e);
    layoutColumns();
}

void KWBrowserView::readjustWidthFor(int n) { setFixedWidth((columnWidth_ - 1) * std::max(n, 1) + 1); }

void KWBrowserView::unloadStartingAt(int c) {
    for (int i = std::max(c, 0); i < numColumns(); ++i) column(i)->setDirectoryRep(nullptr);
}

void KWBrowserView::detach() {
    for (KWBrowserMatrix* col : columns_) col->detach();
    displayManager_ = nullptr;
    fileSystemRep_ = nullptr;
}

// The column keeps its listing but loses its selection. Clearing the entry to be selected keeps a
// reload from selecting it again. With -1 the whole browser is emptied.
void KWBrowserView::makeColumnCurrent(int c) {
    unloadStartingAt(c + 1);
    if (KWBrowserMatrix* col = column(c)) {
        col->setRepToBeSelected(nullptr);
        col->clearSelection();
        col->update();
    }
}

void KWBrowserView::setResponderForColumn(int c) {
    if (KWBrowserMatrix* col = column(std::max(c, 0))) col->setFocus(Qt::OtherFocusReason);
}

KWFileRepPtr KWBrowserView::repInTopCellInColumn(int c) const {
    KWBrowserMatrix* col = column(c);
    return col ? col->repAtRow(0) : nullptr;
}

// At the top row this asks for row -1 and gets null. Without a selection the answer is null too,
// whereas nextRepDownInColumn then starts at row 0.
KWFileRepPtr KWBrowserView::nextRepUpInColumn(int c) const {
    KWBrowserMatrix* col = column(c);
    if (!col) return nullptr;
    auto rows = col->selectedRows();
    return rows.empty() ? nullptr : col->repAtRow(rows.front() - 1);
}

KWFileRepPtr KWBrowserView::nextRepDownInColumn(int c) const {
    KWBrowserMatrix* col = column(c);
    if (!col) return nullptr;
    auto rows = col->selectedRows();
    return col->repAtRow(rows.empty() ? 0 : rows.back() + 1);
}

KWFileRepPtr KWBrowserView::repWithNameApprox(const std::string& text, int c) {
    KWBrowserMatrix* col = column(c);
    return col ? col->repWithNameApprox(text) : nullptr;
}

// The columns must exist beforehand, as the walk ends at the last of them. It also ends at an
// element that cannot be listed or found, so the answer can be shorter than the path.
std::vector<KWFileRepPtr> KWBrowserView::loadPath(const std::vector<KWFileRepPtr>& path) {
    std::vector<KWFileRepPtr> shown;
    if (!fileSystemRep_)
        kw::logFailure("KWBrowserView", "loadPath:", "NO FileSystemRep, cannot load " + (path.empty() ? std::string() : path.back()->fullPath()));
    const int n = static_cast<int>(path.size());
    if (n > 1 && !path[0]->fileWithName(path[1]->filename())) path[0]->addFileRep(path[1]);
    KWDisplayManager* dm = displayManager_;
    int handled = -1;
    for (int i = 0; i < numColumns() && i < n; ++i) {
        const KWFileRepPtr& dir = path[static_cast<size_t>(i)];
        KWFileRepPtr next = i + 1 < n ? path[static_cast<size_t>(i + 1)] : nullptr;
        KWBrowserMatrix* col = column(i);
        handled = i;
        if (i > 0 && dir->isDirectory() && dir->filePackage() != 2)
            dir->setFilePackage(KWIconLookup::shared().isKnownExtension(kw::pathExtension(dir->filename())) ? 1 : 0);
        shown.push_back(dir);

        int status = dir->repStatus();
        if (status == KWStatusLoadedWithErrors) {
            // The last operation on it failed: keep the next element only if it is still there.
            col->unload();
            if (next) {
                // A host that is asked answers later: the entry stays until it says otherwise.
                int exists = next->isDeleted() ? 0 : next->validateExistence();
                if (exists == KWTypeFile && next->isDirectory()) next->setFileType(KWTypeFile);
                if (exists != KWTypeDirectory && exists != KWTypeFile && exists != KWExistenceChecking) next = nullptr;
            }
            col->loadDirectoryFrom(dir, next, -1);
            if (!next) {
                if (dm) dm->makeColumnCurrent(i);
                break;
            }
            continue;
        }
        if (status != KWStatusLoading) {
            // validate may start a load, so the status is read again to tell a directory that is
            // ready from one still loading.
            int answer = dir->validate();
            if (answer < 0) break;
            status = dir->repStatus();
        }
        if (status == KWStatusLoading) {
            // The listing arrives later; the column selects the next element then.
            if (dir != col->directoryRep()) col->setDirectoryRep(dir);
            // This comes after setDirectoryRep, which clears the entry to be selected. The walk
            // then goes on to the next column without waiting.
            col->setRepToBeSelected(next);
            if (!next) {
                if (dm) dm->makeColumnCurrent(i);
                break;
            }
            continue;
        }
        if (!dir->isDirectory() || (i == n - 1 && dir->filePackage() == 1)) {
            col->setDirectoryRep(nullptr);
            if (dm) dm->makeColumnCurrent(i);
            break;
        }
        if (n > 2 && i < n - 2 && next) next->setFilePackage(0);  // a package inside a path opens as a directory
        int found = col->loadDirectoryFrom(dir, next, -1);
        if (next && !found) {
            if (dm) {
                dm->makeColumnCurrent(i);
                dm->setCurrentFileRep(dir);
            }
            break;
        }
        if (!next) {
            if (dm) dm->makeColumnCurrent(i);
            break;
        }
    }
    if (KWBrowserMatrix* last = column(handled)) last->clearSelection();
    unloadStartingAt(n);
    int visible = dm ? dm->numVisibleCols() : 0;
    // The width covers the columns that exist even when the path is shorter: a path of 3, 4
    // visible and 6 columns give 6.
    readjustWidthFor(std::max({n, visible, numColumns()}));
    return shown;
}

void KWBrowserView::loadRep(const KWFileRepPtr& rep, int c) {
    KWBrowserMatrix* col = column(c);
    if (!col) {
        kw::logFailure("KWBrowserView", "loadRep:inColumn:", "Bad column, cannot load!");
        return;
    }
    if (rep && rep->isDirectory() && rep->filePackage() != 1 && !rep->isMultiple()) {
        col->setRepToBeSelected(nullptr);
        int status = rep->repStatus();
        // The directory is observed before validate, or a report made during it would be missed. A
        // count of 4 before and 5 after means the column has already listed it; still 4 means it
        // has to be listed below.
        int listed = col->listings();
        if (status != KWStatusValid && status != KWStatusLoadedWithErrors) {
            kw::trace(2, "Initiating load for:%s\n", rep->fullPath().c_str());
            if (rep != col->directoryRep()) col->setDirectoryRep(rep);
            rep->validate();
        }
        status = rep->repStatus();
        bool loaded = status == KWStatusValid || status == KWStatusLoadedWithErrors;
        // A directory read at once (the local disks) was listed when it reported itself.
        if (loaded && (rep != col->directoryRep() || col->listings() == listed)) col->loadDirectoryFrom(rep, -1);
        else if (!loaded && rep != col->directoryRep()) col->setDirectoryRep(rep);
    } else {
        // Files, packages, multiple selections and null get no listing; the column is just
        // emptied.
        col->setDirectoryRep(rep);
    }
    if (displayManager_ && !displayManager_->isColumnVisible(c)) readjustWidthFor(c + 1);
}

KWFileRepPtr KWBrowserView::cellClicked(KWBrowserMatrix* col) {
    int t = col->tag();
    std::vector<KWFileRepPtr> selected = col->selectedReps();
    if (selected.empty()) {
        if (displayManager_) displayManager_->makeColumnCurrent(t);
        return nullptr;
    }
    if (KWBrowserMatrix* right = column(t + 1)) right->clearSelection();
    // After a click in column 1, columns 3 onwards are emptied; column 2 keeps its rows for now
    // because the chosen entry is loaded into it next.
    unloadStartingAt(t + 2);
    KWFileRepPtr chosen = selected.front();
    if (selected.size() == 1) {
        // Command-click lists a remote directory afresh.
        if (chosen->isDirectory() && !chosen->isLocal() && (col->lastModifiers() & Qt::ControlModifier))
            chosen->recursiveStatus(KWStatusInvalid, false, true);
    } else if (fileSystemRep_) {
        chosen = fileSystemRep_->newMultipleRep(selected);
    }
    if (displayManager_) {
        displayManager_->makeColumns(t + 2);
        displayManager_->loadRep(chosen, t + 1);
    }
    return chosen;
}

// A listed directory is current in its own column. A file, package or multiple selection stands
// one column right of the list it was picked from, so 3 becomes 2.
int KWBrowserView::activeColumn() const {
    if (!displayManager_) return 0;
    int c = displayManager_->currentCol();
    KWFileRepPtr current = displayManager_->currentFileRep();
    if (current && current->isDirectory() && current->filePackage() != 1 && !current->isMultiple()) return c;
    return std::max(0, c - 1);
}

// cellClicked follows the selection so that several selected rows become one multiple rep, loaded
// to the right.
void KWBrowserView::selectAll() {
    if (KWBrowserMatrix* col = column(activeColumn())) {
        col->kwSelectAll();
        col->cellClicked();
    }
}

void KWBrowserView::sortSelectedDirectory(int tag) {
    if (KWBrowserMatrix* col = column(activeColumn())) col->sortSelectedDirectory(tag);
}

int KWBrowserView::currentSortTag() const {
    KWBrowserMatrix* col = column(activeColumn());
    return col ? col->currentSortTag() : -1;
}
