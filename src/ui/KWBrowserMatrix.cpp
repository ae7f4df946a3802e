/*
 * Keeps one directory's entries as list rows and turns clicks, arrow keys, typed text and drops
 * into requests to the browser, its display manager or the entries. setDirectoryRep registers
 * loadDir as the observer's callback; loadDir and direct callers end in loadDirectoryFrom, which
 * sorts the entries, fills reps_ and the model, and restores selection and scroll place. reps_,
 * the model's rows and lastRow_ describe the same list and must change together. An entry to be
 * selected has to be set after setDirectoryRep, which clears it.
 */
#include "ui/KWBrowserMatrix.h"

#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "ui/KWBrowserView.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWImage.h"
#include "util/StringAdditions.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

// The entry a mouse-down found selected, shared by all columns.
std::weak_ptr<KWFileRep> gRememberedCell;

// Sorted as shown; names that show alike keep their bytes' order.
std::string foldedName(const KWFileRepPtr& r) { return kw::lowercaseString(r->displayName()); }

}  // namespace

// Sorts in place. Tag 0 moves the pointers into a keyed list and back, so a name is folded once
// per entry, not once per comparison. With "b", ".a" and "A" the keys are "b", ".a" and "a", and
// the result is A, b, .a.
void kwSortReps(std::vector<KWFileRepPtr>& reps, int tag) {
    switch (tag) {
    case 0: {
        // Names beginning with "." after all others; case ignored, then exact for ties.
        std::vector<std::pair<std::string, KWFileRepPtr>> keyed;
        keyed.reserve(reps.size());
        for (auto& r : reps) keyed.emplace_back(foldedName(r), std::move(r));
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            bool da = !a.first.empty() && a.first[0] == '.', db = !b.first.empty() && b.first[0] == '.';
            if (da != db) return db;
            if (a.first != b.first) return a.first < b.first;
            return a.second->filename() < b.second->filename();
        });
        for (size_t i = 0; i < keyed.size(); ++i) reps[i] = std::move(keyed[i].second);
        break;
    }
    case 1:
        // Undated entries go after the dated ones. Two of them answer false both ways, so they
        // count as equal and keep their order.
        std::stable_sort(reps.begin(), reps.end(), [](const auto& a, const auto& b) {
            if (!a->modifyDate()) return false;
            if (!b->modifyDate()) return true;
            return *a->modifyDate() > *b->modifyDate();
        });
        break;
    case 2:
        // Directories compare as equal and keep their incoming order. Files of sizes 10 and 300
        // and a directory come out as 300, 10, directory.
        std::stable_sort(reps.begin(), reps.end(), [](const auto& a, const auto& b) {
            bool da = a->isDirectory(), db = b->isDirectory();
            if (da != db) return db;
            return !da && a->fSize() > b->fSize();
        });
        break;
    default:
        // A directory's own order: the tree keeps none, so names in byte order.
        std::sort(reps.begin(), reps.end(), [](const auto& a, const auto& b) { return a->filename() < b->filename(); });
    }
}

KWBrowserMatrix::KWBrowserMatrix(KWBrowserView* browser, int tag) : PXValueListMatrix(browser), browser_(browser), tag_(tag) {
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    model_.setIconProvider([this](int row) {
        const KWFileRepPtr& rep = reps_[static_cast<size_t>(row)];
        auto image = kwui::KWImage::forName(rep->fileIcon());
        return image ? image->icon() : QIcon();
    });
}

KWBrowserMatrix::~KWBrowserMatrix() {
    kw::cancelAllPerforms(this);
    kw::privateNotificationCenter().removeObserver(this);
}

// Out-of-range rows give null, which callers lean on: an invalid QModelIndex has row -1, and the
// browser asks for the row before the first or after the last.
KWFileRepPtr KWBrowserMatrix::repAtRow(int row) const {
    return row >= 0 && row < static_cast<int>(reps_.size()) ? reps_[static_cast<size_t>(row)] : nullptr;
}

int KWBrowserMatrix::rowOfRep(const KWFileRep* rep) const {
    for (size_t i = 0; i < reps_.size(); ++i)
        if (reps_[i].get() == rep) return static_cast<int>(i);
    return -1;
}

std::vector<KWFileRepPtr> KWBrowserMatrix::selectedReps() const {
    std::vector<KWFileRepPtr> out;
    for (int row : selectedRows())
        if (auto r = repAtRow(row)) out.push_back(r);
    return out;
}

// The local pointer keeps the old directory alive while its address is passed to registerObserver.
// A sort tag of -1 makes the next listing take the user's default again unless it is given a tag.
void KWBrowserMatrix::setDirectoryRep(const KWFileRepPtr& dir) {
    KWFileRepPtr old = directoryRep_;
    currentSort_ = -1;
    unload();
    directoryRep_ = dir;
    if (KWFileSystemRep* fs = browser_->fileSystemRep()) {
        fs->registerObserver(this, dir.get(), [this]() { loadDir(); }, old.get());
    } else if (old) {
        kw::privateNotificationCenter().removeObserver(this);
    }
}

void KWBrowserMatrix::detach() {
    kw::cancelAllPerforms(this);
    kw::privateNotificationCenter().removeObserver(this);
    unload();
    directoryRep_.reset();
}

// The directory stays set and observed, so a later report from it can fill the column again
// through loadDir. Resetting prevSel_ lets an arrow key that lands on the first or last row load
// once more.
void KWBrowserMatrix::unload() {
    repToBeSelected_.reset();
    reps_.clear();
    model_.setCells({});
    lastRow_ = -1;
    prevSel_ = -1;
    update();
}

int KWBrowserMatrix::loadDirectoryFrom(const KWFileRepPtr& dir, const KWFileRepPtr& select, int sortTag) {
    repToBeSelected_ = select;
    newSelection_ = select != nullptr;
    return loadDirectoryFrom(dir, sortTag);
}

// The entry asked for is copied first because unload and setDirectoryRep both clear
// repToBeSelected_. It stays set after a listing, so a later reload of the same directory selects
// it again.
int KWBrowserMatrix::loadDirectoryFrom(const KWFileRepPtr& dir, int sortTag) {
    KWFileRepPtr wanted = repToBeSelected_;
    if (!dir || dir->repStatus() < 0) {
        unload();
        return 1;
    }
    // A reload of the directory shown keeps the column's place; a new one starts at the top.
    const bool sameDirectory = dir == directoryRep_;
    const int scrolled = sameDirectory ? verticalScrollBar()->value() : 0;
    std::vector<KWFileRepPtr> before = sameDirectory ? selectedReps() : std::vector<KWFileRepPtr>();
    if (!sameDirectory) {
        setDirectoryRep(dir);
        repToBeSelected_ = wanted;
    }
    // A tag from the caller wins and stays with the column; next comes the column's own, then the
    // user's default. A new directory has just had its tag reset to -1.
    if (sortTag >= 0)
        currentSort_ = sortTag;
    else if (currentSort_ < 0)
        currentSort_ = static_cast<int>(kw::UserDefaults::standard().integerForKey("DefaultSortTag"));

    std::vector<KWFileRepPtr> entries = dir->fileArray();
    // The date and size orders keep ties in the listing's order; the tree keeps none (its
    // order changes as entries come and go), so a listing is taken in name order.
    if (currentSort_ != 0) kwSortReps(entries, -1);
    // A tag outside 0 to 2, which the stored default could be, leaves the byte order of names from
    // the step above.
    if (currentSort_ >= 0 && currentSort_ <= 2) kwSortReps(entries, currentSort_);

    // What stays selected: the entry asked for, or what was selected before the reload.
    std::vector<KWFileRepPtr> toSelect;
    if (wanted && wanted->isMultiple())
        toSelect = std::static_pointer_cast<KWMultipleRep>(wanted)->selectedArray();
    else if (wanted)
        toSelect = {wanted};
    else
        toSelect = before;

    reps_.clear();
    reps_.reserve(entries.size());
    for (auto& e : entries) {
        if (!e || e->filename().empty()) break;
        reps_.push_back(std::move(e));
    }
    clearSelection();
    // The rows' texts are the entries' own, taken as the rows are drawn.
    model_.setRows(
        static_cast<int>(reps_.size()), [this](int row) { return reps_[static_cast<size_t>(row)]->displayName(); },
        [this](int row) {
            const KWFileRep& rep = *reps_[static_cast<size_t>(row)];
            return rep.filePackage() == 1 || !rep.isDirectory();
        });
    // An empty listing gives -1, so loops up to lastRow_ do not run. The listings_ count lets
    // KWBrowserView::loadRep see that a listing was made while it was validating the directory.
    lastRow_ = static_cast<int>(reps_.size()) - 1;
    ++listings_;

    int result = 1;
    int firstSelected = -1;
    for (const auto& rep : toSelect) {
        int row = rowOfRep(rep.get());
        // An old selection that has disappeared is dropped quietly. A missing entry that was asked
        // for turns the answer into 0, even if other members of a multiple selection were found.
        if (row < 0) {
            if (wanted) result = 0;
            continue;
        }
        selectCellAtRow(row, true);
        if (firstSelected < 0) firstSelected = row;
    }
    // The rows are laid out now, so that the old place can be taken again.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(scrolled);
    std::vector<KWFileRepPtr> after = selectedReps();
    // Sorting both lists by owner lets them compare as sets: a new sort order moves the selected
    // rows but does not change the set. For a new directory the earlier list is empty, so a
    // selection made there counts as changed.
    auto byAddress = [](std::vector<KWFileRepPtr>& v) { std::sort(v.begin(), v.end(), std::owner_less<>()); };
    byAddress(before);
    byAddress(after);
    // Only a selection that changed is brought into view: the user may have scrolled away
    // from one that stays.
    if (firstSelected >= 0 && after != before) scrollVisible(firstSelected);
    newSelection_ = false;
    return result;
}

// Runs when the observed directory reports. A negative status, a file or a package with
// filePackage 1 empties the column without giving up the directory. If no row is selected
// afterwards, this column is made the current one.
void KWBrowserMatrix::loadDir() {
    if (!directoryRep_) return;
    int status = directoryRep_->repStatus();
    if (status < 0)
        unload();
    else if (directoryRep_->isDirectory() && directoryRep_->filePackage() != 1)
        loadDirectoryFrom(directoryRep_, -1);
    else
        unload();
    if (selectedRows().empty() && browser_->displayManager()) browser_->displayManager()->makeColumnCurrent(tag_);
}

KWFileRepPtr KWBrowserMatrix::repWithNameApprox(const std::string& text) {
    if (text.empty()) return nullptr;
    for (size_t i = 0; i < reps_.size(); ++i) {
        const std::string name = reps_[i]->displayName();
        if (name.size() >= text.size() && kw::isEqualToStringIgnoreCase(std::string_view(name).substr(0, text.size()), text)) {
            scrollVisible(static_cast<int>(i));
            return reps_[i];
        }
    }
    return nullptr;
}

int KWBrowserMatrix::selectCellWithTitle(const std::string& title) {
    for (int row = 0; row <= lastRow_; ++row) {
        if (reps_[static_cast<size_t>(row)]->displayName() == title) {
            selectCellAtRow(row);
            scrollVisible(std::max(0, row - 2));
            return row;
        }
    }
    return -1;
}

// Tries to put a row that is out of view near the middle. With 100 rows and rows 40 to 60 in view,
// half is 10: row 70 scrolls until row 80 shows, row 30 until row 20 shows, rows up to 10 go to
// the very top and rows from 89 to the very bottom. Other rows already in view do not move it.
void KWBrowserMatrix::scrollVisible(int row) {
    const int count = static_cast<int>(reps_.size());
    if (row < 0 || row >= count) return;
    executeDelayedItemsLayout();
    // The fully visible rows, found on the screen: the scroll bar counts rows or pixels
    // depending on the scroll mode.
    const int height = viewport()->height();
    QModelIndex top = indexAt(QPoint(1, 0));
    int first = top.isValid() ? top.row() : 0;
    if (top.isValid() && visualRect(top).top() < 0) ++first;
    QModelIndex bottom = indexAt(QPoint(1, height - 1));
    int last = bottom.isValid() ? bottom.row() : count - 1;
    if (bottom.isValid() && visualRect(bottom).bottom() > height - 1) --last;
    int half = (last - first) / 2;
    auto showRow = [&](int r) { scrollTo(model_.index(std::clamp(r, 0, count - 1))); };
    // Six or fewer rows in view leave no useful middle, so the row is merely made visible.
    if (half < 3) {
        scrollTo(model_.index(row));
    } else if (row <= half) {
        verticalScrollBar()->setValue(0);
    } else if (row >= count - 1 - half) {
        scrollToBottom();
    } else if (row > last) {
        showRow(row + half);
    } else if (row < first) {
        showRow(row - half);
    }
}

void KWBrowserMatrix::kwSelectAll() {
    for (int row = 0; row <= lastRow_; ++row) selectCellAtRow(row, true);
}

void KWBrowserMatrix::sortSelectedDirectory(int tag) {
    if (directoryRep_) loadDirectoryFrom(directoryRep_, tag);
}

// While an arrow key is held canLoad_ is false and nothing is loaded. The entry the browser
// answers is kept so that the column's next reload selects it.
void KWBrowserMatrix::cellClicked() {
    if (!canLoad_) return;
    repToBeSelected_ = browser_->cellClicked(this);
    update();
}

// QListView's own handler is not called, so the selection is made here. A plain click replaces it;
// a Shift-click toggles the row it hits and keeps the rest. The modifiers are stored before
// cellClicked because the browser reads them there.
void KWBrowserMatrix::mousePressEvent(QMouseEvent* e) {
    canLoad_ = true;
    lastModifiers_ = e->modifiers();
    if (e->button() != Qt::LeftButton) return;
    shiftKey_ = e->modifiers() & Qt::ShiftModifier;
    int row = indexAt(e->position().toPoint()).row();
    if (!shiftKey_) clearSelection();
    if (row >= 0) {
        QModelIndex i = model_.index(row);
        bool on = selectionModel()->isSelected(i);
        selectionModel()->select(i, shiftKey_ && on ? QItemSelectionModel::Deselect : QItemSelectionModel::Select);
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
        gRememberedCell = repAtRow(row);
    }
    setFocus(Qt::MouseFocusReason);
    cellClicked();
}

void KWBrowserMatrix::mouseDoubleClickEvent(QMouseEvent* e) {
    int row = indexAt(e->position().toPoint()).row();
    if (KWFileRepPtr rep = repAtRow(row)) rep->openDocument();
}

void KWBrowserMatrix::mouseMoveEvent(QMouseEvent*) {
    // Columns start no drags and draw no rubber band.
}

// With nothing selected, Down starts at row 0 and Up at the last row. With rows 2 and 5 selected,
// Down goes to 6 and Up to 1, held within the list.
void KWBrowserMatrix::moveSelection(int delta) {
    if (reps_.empty()) return;
    auto rows = selectedRows();
    int row = rows.empty() ? (delta > 0 ? 0 : lastRow_) : std::clamp((delta > 0 ? rows.back() : rows.front()) + delta, 0, lastRow_);
    selectCellAtRow(row);
    scrollTo(model_.index(row));
    // Holding the key only moves the selection; the next column loads on release, or at
    // once when the end of the list is reached.
    bool atEnd = (delta < 0 && row == 0) || (delta > 0 && row == lastRow_);
    // prevSel_ stops key repeats at the end from loading again: in ten rows, Down reaching row 9
    // loads once, and further repeats find prevSel_ already 9.
    if (atEnd && row != prevSel_) {
        canLoad_ = true;
        cellClicked();
        canLoad_ = false;
    }
    prevSel_ = row;
}

void KWBrowserMatrix::keyPressEvent(QKeyEvent* e) {
    Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    int key = e->key();
    if (mods == Qt::NoModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        canLoad_ = false;
        moveSelection(key == Qt::Key_Up ? -1 : 1);
        return;
    }
    if (mods == Qt::NoModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) return;  // on release
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (kw::UserDefaults::standard().boolForKey("KWReturnOpensFiles") && browser_->displayManager())
            if (KWFileRepPtr rep = browser_->displayManager()->currentFileRep()) rep->openDocument();
        return;
    }
    QString text = e->text();
    if (mods == Qt::NoModifier && !text.isEmpty() && text.at(0).isPrint()) {
        // Keys 200 ms apart build one text, so d and o search for "do"; a key 600 ms later starts
        // over. Before the first key the clock is not valid.
        if (!typeAheadClock_.isValid() || typeAheadClock_.elapsed() > kTypeAheadMs) searchString_.clear();
        searchString_ += text.toStdString();
        typeAheadClock_.restart();
        kw::performAfterDelay(this, "callSearch", nullptr, 0.01, true, [this]() { callSearch(); });
        return;
    }
    QWidget::keyPressEvent(e);  // menu shortcuts and the rest go to the window
}

void KWBrowserMatrix::keyReleaseEvent(QKeyEvent* e) {
    // Qt also sends releases while a held key repeats; skipping them leaves the load to the real
    // release.
    if (e->isAutoRepeat()) return;
    Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return;
    KWDisplayManager* dm = browser_->displayManager();
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        canLoad_ = true;
        cellClicked();
        break;
    case Qt::Key_Left:
        if (dm) dm->leftArrowKeyHit();
        break;
    case Qt::Key_Right:
        if (dm) dm->rightArrowKeyHit();
        break;
    default: break;
    }
}

void KWBrowserMatrix::callSearch() {
    if (!searchString_.empty() && browser_->displayManager()) browser_->displayManager()->loadRepWithNameApprox(searchString_);
}

void KWBrowserMatrix::focusInEvent(QFocusEvent* e) { QListView::focusInEvent(e); }

// ---- Drops of files from other programs ----------------------------------------------------

void KWBrowserMatrix::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls() && directoryRep_) e->acceptProposedAction();
}

void KWBrowserMatrix::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasUrls() && directoryRep_) e->acceptProposedAction();
}

void KWBrowserMatrix::dropEvent(QDropEvent* e) {
    KWFileRepPtr target = repAtRow(indexAt(e->position().toPoint()).row());
    // A drop on a file or on empty space goes into the column's own directory.
    if (!target || !target->isDirectory()) target = directoryRep_;
    if (!target) return;
    std::vector<std::string> paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty()) return;
    e->acceptProposedAction();
    target->copyLocalPath(paths, 14);
}
