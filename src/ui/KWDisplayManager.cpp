/*
 * Runs a file viewer window from creation to close: it builds the shelf, path slider and column
 * browser, keeps their columns in step and shows the file last chosen. A viewer starts either
 * fresh or from a saved dictionary; both ways go through setupWindow, then loadRep, which turns a
 * file into a root-first path and hands it to browser and slider. The visible column range, the
 * current column and the current file are shared state that navigation and resizing update
 * together. The window forwards its events here, and the viewer detaches it before dying. The
 * local variant rereads directories and checks paths on disk.
 */
#include "ui/KWDisplayManager.h"

#include "local/KWLocalFileSystemRep.h"
#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "platform/Alert.h"
#include "platform/ChildProcess.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "ui/KWBrowserMatrix.h"
#include "ui/KWBrowserView.h"
#include "ui/KWFSViews.h"
#include "ui/KWImage.h"
#include "ui/KWShelfMatrix.h"
#include "ui/KWSliderMatrix.h"
#include "ui/PXAppController.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace {

// Shared by new and restored viewers, so tags do not repeat between the two ways of making one.
int gNextTag = 0;
// Not an owner: the viewer's destructor clears it, so it cannot point at a dead viewer.
KWDisplayManager* gCurrent = nullptr;
// Raw pointers kept by the constructor and destructor. The static sits inside a function so that
// it is constructed at first use, whatever the start-up order.
std::vector<KWDisplayManager*>& viewers() {
    static std::vector<KWDisplayManager*> all;
    return all;
}

constexpr int kDefaultShelfCellWidth = 80;

// Time an unmount may take before it counts as failed.
constexpr double kEjectTimeoutSeconds = 60;

// The floor of 100 also covers a preference of zero. Column widths are divisors in snapWidth and
// windowDidResize, so zero must not get through.
int defaultColumnWidth() {
    return std::max(100, static_cast<int>(kw::UserDefaults::standard().integerForKey("KWBrowserColumnWidth")));
}

}  // namespace

// ---- The window ----------------------------------------------------------------------------

KWViewerWindow::KWViewerWindow(KWDisplayManager* viewer) : viewer_(viewer) {
    // The viewer keeps a plain pointer to this window and deletes it in its own destructor;
    // deletion by Qt on close would leave that pointer dangling.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void KWViewerWindow::closeEvent(QCloseEvent* e) {
    if (!viewer_) {
        e->accept();
        return;
    }
    // Closing can release the last other reference to the viewer, whose destructor clears viewer_.
    // This reference keeps it alive until its answer has been used.
    auto keep = viewer_->shared_from_this();
    if (viewer_->windowShouldClose())
        e->accept();
    else
        e->ignore();
}

void KWViewerWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (!viewer_) return;
    // The size hints let a window manager offer whole columns; a width that still falls
    // between two counts (no window manager, a program's resize, past four columns where
    // neighbours share borders) is corrected here, once: a window system that insists on
    // its own width keeps it rather than being fought.
    int snapped = viewer_->snapWidth(width());
    bool free = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    // requestedWidth_ of zero or more means a correction is already under way. The next resize
    // event is then accepted at whatever width it brings, which stops an endless exchange with the
    // window system.
    if (free && snapped != width() && requestedWidth_ < 0) {
        requestedWidth_ = snapped;
        resize(snapped, height());
        if (width() != snapped) return;  // the corrected size reports itself later
    }
    requestedWidth_ = -1;
    viewer_->windowDidResize();
}

void KWViewerWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // One activation can be reported both here and through event(), so windowDidBecomeKey must
    // stay harmless when run twice in a row.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && viewer_) viewer_->windowDidBecomeKey();
}

bool KWViewerWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && viewer_) viewer_->windowDidBecomeKey();
    return QMainWindow::event(e);
}

// ---- Making viewers ------------------------------------------------------------------------

KWDisplayManager::KWDisplayManager() { viewers().push_back(this); }

KWDisplayManager::~KWDisplayManager() {
    // Done first, so that no delayed call registered under this viewer is left to run once its
    // members are gone.
    kw::cancelAllPerforms(this);
    std::erase(viewers(), this);
    if (gCurrent == this) gCurrent = nullptr;
    // The window is deleted later; its columns and icons must not call back into this viewer.
    if (browser_) browser_->detach();
    // The matrices belong to the window's widget tree and outlive this destructor until the
    // deferred delete. Both pointers are null if setupWindow was never reached, as after a failed
    // restore.
    for (KWIconMatrix* m : {static_cast<KWIconMatrix*>(shelf_), static_cast<KWIconMatrix*>(slider_)})
        if (m) {
            m->aboutToClose();
            m->setDisplayManager(nullptr);
        }
    if (window_) {
        window_->detach();
        window_->hide();
        // Deferred because this destructor may be running inside the window's own close event,
        // where an immediate delete would destroy the object still handling it.
        window_->deleteLater();
    }
}

KWDisplayManager* KWDisplayManager::current() { return gCurrent; }

std::vector<KWDisplayManager*> KWDisplayManager::allViewers() { return viewers(); }

std::shared_ptr<KWDisplayManager> KWDisplayManager::getNewViewerRootedAt(KWFileRepPtr root, KWFileSystemRep* fs,
                                                                         KWDisplayManager* source, int type,
                                                                         const KWFileRepPtr& show) {
    int visible = std::max(1, static_cast<int>(kw::UserDefaults::standard().integerForKey("KWNumVisibleCols")));
    int rows = 1;
    if (!fs || !show) return nullptr;
    if (!root) root = fs->viewerRootRep();
    if (!root || !root->isDirectory()) {
        kw::logFailure("KWDisplayManager", "getNewViewerRootedAt:", (root ? root->fullPath() : std::string()) + " not a directory!");
        return nullptr;
    }
    // Held by a shared_ptr before setup because the display code takes weak_from_this; on an
    // unowned object that is empty and the delayed scrolling and focusing would do nothing.
    std::shared_ptr<KWDisplayManager> viewer =
        fs->isLocal() ? std::make_shared<KWLocalDisplayManager>() : std::make_shared<KWDisplayManager>();
    viewer->tag_ = gNextTag++;
    viewer->fileSystemRep_ = fs;
    int height = 0;
    // New windows cascade, so that none hides another.
    int others = static_cast<int>(viewers().size()) - 1;
    QPoint origin(100 + 24 * (others % 8), 100 + 24 * (others % 8));
    if (type == 1 && source && source->window_) {
        visible = source->numVisibleCols_;
        rows = source->shelf_ ? source->shelf_->rows() : 1;
        height = source->window_->height();
        QRect f = source->window_->frameGeometry();
        QRect screen = source->window_->screen() ? source->window_->screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
        // Steps away from the nearer obstacle: a source at x = 100 puts the copy at 115, one at
        // 600 puts it at 585. Vertically it steps down unless the source's bottom is within 15
        // pixels of the screen's.
        origin.setX(f.left() < 500 ? f.left() + 15 : f.left() - 15);
        origin.setY(f.bottom() < screen.bottom() - 15 ? f.top() + 15 : f.top() - 15);
    }
    viewer->viewerRoot_ = root;
    viewer->setupWindow(height > 0 ? height : 450, 4, 4, 1, defaultColumnWidth(), rows, visible, fs);
    // Must follow setupWindow, which ends by placing the window at its own default position.
    viewer->window_->move(origin);
    viewer->loadRep(show);
    viewer->window_->show();
    // Focus is taken only when the program has no active window; otherwise the new one is just
    // raised.
    if (!QApplication::activeWindow()) viewer->window_->activateWindow();
    viewer->window_->raise();
    // Hands the connection a shared reference. Up to here the local pointer is what keeps the
    // viewer alive.
    fs->addViewer(viewer);
    return viewer;
}

std::shared_ptr<KWDisplayManager> KWDisplayManager::duplicateViewer(KWDisplayManager* source) {
    if (!source || !source->viewerRoot_) return nullptr;
    // The copy starts at the source's current file, or at its root if nothing has been shown yet.
    // Type 1 makes it inherit the source's column count, shelf rows and height.
    auto copy = getNewViewerRootedAt(source->viewerRoot_, source->fileSystemRep_, source, 1,
                                     source->currentFileRep_ ? source->currentFileRep_ : source->viewerRoot_);
    if (copy && copy->shelf_ && source->shelf_) copy->shelf_->copyCellsFrom(*source->shelf_);
    return copy;
}

int KWDisplayManager::calculateWindowWidthWithColumns(int n) const {
    // Past four columns two pixels are taken off for each further one. With 200-pixel columns and
    // offsets of 4, four columns need 808 and six need 1200 + 8 - 4 = 1204.
    return n * columnWidth_ + leftOffset_ + rightOffset_ - (n > 4 ? 2 * (n - 4) : 0);
}

int KWDisplayManager::snapWidth(int proposed) const {
    // Up to about 20 pixels beyond a whole column count are dropped and more rounds up. With
    // 200-pixel columns, 829 gives 799 / 200 + 1 = 4 columns and snaps to 810, while 830 gives
    // five and snaps to 1008. A snapped width such as 810 maps to itself, so the correction
    // settles.
    int n = std::max(2, (proposed - 30) / columnWidth_ + 1);
    return calculateWindowWidthWithColumns(n) + 2;
}

void KWDisplayManager::setupWindow(int height, int leftOffset, int rightOffset, int viewerType, int columnWidth,
                                   int shelfRows, int visible, KWFileSystemRep* fs) {
    leftOffset_ = leftOffset;
    rightOffset_ = rightOffset;
    numVisibleCols_ = std::max(1, visible);
    firstVisibleCol_ = 0;
    // The visible range is inclusive and spans numVisibleCols_ columns: three visible give 0 to 2.
    // setLastColumn shifts both ends equally, and windowDidResize changes the end and the count
    // together.
    lastVisibleCol_ = numVisibleCols_ - 1;
    columnWidth_ = std::max(columnWidth, 100);
    fileSystemRep_ = fs;

    window_ = new KWViewerWindow(this);
    // Widgets are created without parents and adopted by the layouts, the splitter and finally
    // setCentralWidget, so deleting the window deletes this tree.
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(leftOffset_, 4, rightOffset_, 4);
    outer->setSpacing(2);
    splitView_ = new QSplitter(Qt::Vertical);
    splitView_->setChildrenCollapsible(false);

    int shelfCell = static_cast<int>(kw::UserDefaults::standard().integerForKey("KWShelfCellWidth"));
    shelfCell = shelfCell > 0 ? shelfCell : kDefaultShelfCellWidth;
    shelf_ = fs && fs->isLocal() ? new KWLocalShelfMatrix(shelfCell) : new KWShelfMatrix(shelfCell);
    shelf_->setDisplayManager(this);
    shelf_->setFileSystemRep(fs);
    shelf_->setRows(shelfRows);
    splitView_->addWidget(shelf_);

    auto* bottom = new KWBottomSplit;
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(2);
    boundingScroll_ = new KWFSScrollView;
    auto* columns = new QWidget;
    auto* columnsLayout = new QVBoxLayout(columns);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->setSpacing(0);
    // One pixel less than the column width. scrollIntoFirstVisibleCol multiplies by the same step,
    // so the slider, its scroll view and that method must change together.
    slider_ = new KWSliderMatrix(columnWidth_ - 1);
    slider_->setDisplayManager(this);
    slider_->setFileSystemRep(fs);
    columnsLayout->addWidget(slider_, 0, Qt::AlignLeft);
    // Other viewer types get no browser; makeColumns and both forms of loadRep then return at
    // once.
    if (viewerType == 1) {
        browser_ = new KWBrowserView(this, fs, columnWidth_);
        columnsLayout->addWidget(browser_, 1, Qt::AlignLeft);
    }
    boundingScroll_->setWidget(columns);
    sliderScroll_ = new KWSliderScrollView(boundingScroll_->horizontalScrollBar(), this, columnWidth_ - 1);
    bottomLayout->addWidget(boundingScroll_, 1);
    auto* strip = new QHBoxLayout;
    availSpaceText_ = new QLabel;
    availSpaceText_->setForegroundRole(QPalette::Dark);
    messageText_ = new QLabel;
    messageText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    strip->addWidget(availSpaceText_, 1);
    strip->addWidget(messageText_, 1);
    bottomLayout->addLayout(strip);
    splitView_->addWidget(bottom);
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    // The shelf gets the height it prefers and the browser the rest, but at least 100. A height of
    // 450 with a shelf of 380 asks for 380 and 100, not 70.
    splitView_->setSizes({shelf_->preferredHeight(), std::max(100, height - shelf_->preferredHeight())});
    outer->addWidget(splitView_);
    window_->setCentralWidget(central);
    PXAppController::shared().installMenus(window_);

    // Window managers snap a resize to whole columns with these hints.
    window_->setSizeIncrement(columnWidth_, 1);
    // The base width carries the same 2 extra pixels as snapWidth, so hints and correction agree
    // up to four columns: 10 + 4 * 200 = 810.
    window_->setBaseSize(leftOffset_ + rightOffset_ + 2, 0);
    window_->setMinimumSize(300, 300);
    window_->resize(calculateWindowWidthWithColumns(numVisibleCols_) + 2, height);
    window_->move(100, 100);
    // Needs the browser, the slider and the scroll view's widget in place, since it sizes them
    // all.
    makeColumns(numVisibleCols_);

    if (fs) shelf_->loadHomeCell(fs->homeDirectoryRep());
    if (!fs || fs->isLocal())
        window_->setWindowTitle(QString::fromUtf8(fs ? fs->remoteHostName().c_str() : "Kelpwire"));
    else
        window_->setWindowTitle(QString::fromUtf8(
            (fs->protocolName() + "     " + fs->remoteHostName() + " - " + fs->remoteUserName()).c_str()));
}

void KWDisplayManager::makeColumns(int n) {
    if (!browser_) return;
    // Columns are added and never removed: with three made, a call for five makes 3 and 4, and a
    // call for two makes none. Browser and slider grow in the same loop, so one index means the
    // same column in both.
    for (int i = numCols_; i < n; ++i) {
        browser_->makeColumnFor(i);
        slider_->makeColumnFor(i);
    }
    numCols_ = std::max(numCols_, n);
    // Leaves room for the whole visible range even where columns are not made yet, or the scroll
    // bar could not bring the first visible column to the left edge. First column 4 with three
    // visible asks for at least 7.
    int shown = std::max(numCols_, firstVisibleCol_ + numVisibleCols_);
    browser_->readjustWidthFor(std::max(shown, browser_->numColumns()));
    slider_->setFixedWidth(browser_->width());
    if (QWidget* columns = boundingScroll_->widget()) columns->setFixedWidth(browser_->width());
}

// ---- Showing files -------------------------------------------------------------------------

std::vector<KWFileRepPtr> KWDisplayManager::pathTo(const KWFileRepPtr& rep) const {
    // Climbs the parents from the file to the viewer's root, or to the file system's root, and
    // then reverses. For a root /home and a file /home/a/b it collects b, a, /home and returns
    // /home, a, b, so an index in the path is a column number.
    std::vector<KWFileRepPtr> path;
    if (!rep) return path;
    KWFileRepPtr r = rep;
    while (r) {
        path.push_back(r);
        if (r == viewerRoot_ || r->isRoot()) break;
        KWFileRep* parent = r->parent();
        r = parent ? parent->self() : nullptr;
    }
    // A rep that hangs in no tree shows the root alone.
    if (path.back() != viewerRoot_ && !path.back()->isRoot()) return {viewerRoot_};
    std::reverse(path.begin(), path.end());
    // A path above a home-only root starts at the root.
    if (viewerRoot_ && path.front() != viewerRoot_) {
        auto it = std::find(path.begin(), path.end(), viewerRoot_);
        if (it != path.end()) path.erase(path.begin(), it);
    }
    return path;
}

void KWDisplayManager::repArrayFor(std::vector<KWFileRepPtr>& reps) {
    // Appends to what the caller already gathered. Multiple selections are left out because they
    // are not single directories.
    if (!slider_) return;
    for (const auto& r : slider_->reps())
        if (r && r->isDirectory() && !r->isMultiple()) reps.push_back(r);
}

void KWDisplayManager::loadRep(const KWFileRepPtr& repIn) {
    // Without an argument the current file is loaded again, which is how the update methods
    // redraw.
    KWFileRepPtr rep = repIn ? repIn : currentFileRep_;
    if (!rep || !browser_) return;
    std::vector<KWFileRepPtr> path = pathTo(rep);
    makeColumns(std::max(static_cast<int>(path.size()), numVisibleCols_));
    // What the browser returns, not the path asked for, goes on to the slider, so both show the
    // same files.
    std::vector<KWFileRepPtr> shown = browser_->loadPath(path);
    if (shown.empty()) return;
    currentCol_ = slider_->loadPath(shown);
    // Scrolls only if needed, and not so far left that the range would start below column 0. With
    // 4 to 6 visible and a new current column of 1, the last column becomes max(1, 2) = 2 and the
    // range 0 to 2.
    if (!isColumnVisible(currentCol_)) setLastColumn(std::max(currentCol_, numVisibleCols_ - 1));
    // Relies on the slider's answer being an index into the list it was given.
    setCurrentFileRep(shown[static_cast<size_t>(currentCol_)]);
}

void KWDisplayManager::loadRep(const KWFileRepPtr& rep, int column) {
    if (!browser_) return;
    kw::runGuarded([&]() {
        // The column must exist in browser and slider before either is asked to load into it.
        makeColumns(column + 1);
        setCurrentFileRep(rep);
        browser_->loadRep(rep, column);
        if (!isColumnVisible(column)) setLastColumn(column);
        slider_->loadRep(rep, column);
        currentCol_ = column;
        // Set a second time so that rep is the current file even if the browser or slider chose
        // another while loading.
        setCurrentFileRep(rep);
        displayAvailSpace();
    });
}

void KWDisplayManager::setLastColumn(int c) {
    int d = c - lastVisibleCol_;
    // The shift stops at column 0, so the last column may end up right of c. From 2 to 4, a
    // request for 1 would shift by -3; it is cut to -2 and the range becomes 0 to 2.
    if (firstVisibleCol_ + d < 0) d = -firstVisibleCol_;
    firstVisibleCol_ += d;
    lastVisibleCol_ += d;
    makeColumns(std::max(lastVisibleCol_, currentCol_) + 1);
    scrollIntoFirstVisibleCol(firstVisibleCol_);
}

void KWDisplayManager::scrollIntoFirstVisibleCol(int f) {
    if (!boundingScroll_) return;
    // Third column of the range starting at 3 and 200-pixel columns: x = 199 * 3 = 597. A negative
    // column counts as 0.
    int x = (columnWidth_ - 1) * std::max(f, 0);
    // Laid out later when the window is new: scroll once the widths are known.
    std::weak_ptr<KWDisplayManager> weak = weak_from_this();
    auto apply = [weak, x]() {
        if (auto self = weak.lock())
            if (self->boundingScroll_) self->boundingScroll_->horizontalScrollBar()->setValue(x);
    };
    apply();
    kw::performAfterDelay(this, "scrollIntoFirstVisibleCol", nullptr, 0, true, apply);
}

void KWDisplayManager::makeColumnCurrent(int c) {
    if (!browser_) return;
    if (c < 0) c = 0;
    // Read before the slider switches columns. If that cell is empty, the current file stays as it
    // was.
    KWFileRepPtr rep = slider_->repAt(c);
    // Scrolls only to the left; a column right of the visible range becomes current without being
    // brought into view.
    if (c < firstVisibleCol_) setLastColumn(c);
    slider_->makeColumnCurrent(c);
    browser_->makeColumnCurrent(c);
    currentCol_ = c;
    if (rep) setCurrentFileRep(rep);
}

void KWDisplayManager::setCurrentFileRep(const KWFileRepPtr& rep) {
    // The inspector is told only about a real change, while free space and focus are refreshed on
    // every call.
    if (rep != currentFileRep_) {
        currentFileRep_ = rep;
        kw::queueSelector(this, "inspectorUpdate", []() { kw::privateNotificationCenter().post("KWInspectorUpdate", nullptr); });
    }
    displayAvailSpace();
    std::weak_ptr<KWDisplayManager> weak = weak_from_this();
    // Focus is set later and reads currentCol_ at that time, because loadRep for a column calls
    // this before it has updated currentCol_. The current file is listed one column left of its
    // own, hence the minus one, held at 0 for the root.
    kw::performAfterDelay(this, "setResponderForColumn", nullptr, 0, true, [weak]() {
        if (auto self = weak.lock())
            if (self->browser_) self->browser_->setResponderForColumn(std::max(self->currentCol_ - 1, 0));
    });
}

std::vector<std::string> KWDisplayManager::pathComponentsOfRep(const KWFileRep& rep) const {
    char sep = fileSystemRep_ ? fileSystemRep_->separatorChar() : '/';
    std::vector<std::string> parts = kw::pathComponentsWithSeparator(rep.fullPath(), sep);
    if (parts.empty()) kw::logFailure("KWDisplayManager", "pathComponentsOfRep:", "Bad Path:" + rep.fullPath());
    return parts;
}

void KWDisplayManager::selectPathWithString(const std::string& typed) {
    if (typed.empty() || !fileSystemRep_) return;
    auto bytes = fileSystemRep_->externalBytesForTyped(typed);
    if (!bytes) return;
    const std::string& text = *bytes;
    char sep = fileSystemRep_->separatorChar();
    std::string path = text;
    // Text without a leading slash or backslash is taken relative to the current file: "src" typed
    // at /home/a becomes /home/a/src. On a home-only connection an absolute path outside the
    // viewer's root is replaced by that root.
    if (text.front() != '/' && text.front() != '\\') {
        path = kw::stringByAppendingPathComponent(currentFileRep_ ? currentFileRep_->fullPath() : std::string(1, sep), text, sep);
    } else if (fileSystemRep_->homeOnly() && viewerRoot_ && !kw::pathIsInside(text, viewerRoot_->fullPath(), sep)) {
        path = viewerRoot_->fullPath();
    }
    if (KWFileRepPtr rep = fileSystemRep_->directoryForPath(path)) loadRep(rep);
}

void KWDisplayManager::loadRepWithNameApprox(const std::string& text) {
    if (!browser_) return;
    // An open directory is searched in its own column, where its contents are listed; a file, a
    // closed package or a multiple selection is searched one column to the left, among its
    // siblings. At column 2 that means column 2 or column 1.
    bool dir = currentFileRep_ && currentFileRep_->isDirectory() && currentFileRep_->filePackage() != 1 &&
               !currentFileRep_->isMultiple();
    int column = dir ? currentCol_ : std::max(currentCol_ - 1, 0);
    if (KWFileRepPtr rep = browser_->repWithNameApprox(text, column)) loadRep(rep);
}

void KWDisplayManager::leftArrowKeyHit() {
    if (currentCol_ >= 1) kw::runGuarded([&]() { makeColumnCurrent(currentCol_ - 1); });
}

void KWDisplayManager::rightArrowKeyHit() {
    if (!browser_) return;
    // The first entry listed by the current directory; an empty column leaves the viewer where it
    // is.
    if (KWFileRepPtr first = browser_->repInTopCellInColumn(currentCol_)) {
        loadRep(first);
        if (!isColumnVisible(currentCol_)) setLastColumn(currentCol_);
    }
}

void KWDisplayManager::updateCurrentDirectory() {
    if (!currentFileRep_) return;
    // Marks the listing invalid before loading, since loading alone could show what is already
    // held.
    if (KWFileRep* dir = currentFileRep_->directoryAncestor()) dir->recursiveStatus(KWStatusInvalid, false, true);
    loadRep(currentFileRep_);
}

void KWDisplayManager::openAsDirectory() {
    // Package state 1 is shown like a file and 2 like a directory, as loadRepWithNameApprox also
    // assumes. The state must change before loadRep, which then shows the contents.
    if (!currentFileRep_ || !currentFileRep_->isDirectory() || currentFileRep_->filePackage() != 1) return;
    currentFileRep_->invalidateStatus();
    currentFileRep_->setFilePackage(2);
    loadRep(currentFileRep_);
    setLastColumn(currentCol_);
}

void KWDisplayManager::updateViewer() { loadRep(currentFileRep_); }

void KWDisplayManager::fileOp(int op) {
    // Passes a shared reference to this viewer along with the operation. shared_from_this throws
    // unless a shared_ptr owns the viewer.
    if (currentFileRep_) currentFileRep_->fileOp(op, currentFileRep_, shared_from_this());
}

void KWDisplayManager::sortSelectedDirectory(int tag) {
    if (browser_) browser_->sortSelectedDirectory(tag);
}

int KWDisplayManager::currentSortTag() const { return browser_ ? browser_->currentSortTag() : -1; }

bool KWDisplayManager::usesRep(const KWFileRep* rep) const { return slider_ && slider_->usesRep(rep); }

void KWDisplayManager::updateDisplayFor(KWFileRep* rep) {
    // Reloads only if rep is among the files on the slider's path; changes elsewhere do not
    // concern this window.
    if (usesRep(rep)) loadRep(currentFileRep_);
}

void KWDisplayManager::updateSelfForRep(const KWFileRepPtr& repIn) {
    KWFileRepPtr rep = repIn ? repIn : currentFileRep_;
    if (!rep || !usesRep(rep.get()) || !fileSystemRep_) return;
    // Finds the deepest directory on the path that still exists by testing it from the top. If
    // /a/b has gone, a viewer at /a/b/c falls back to /a.
    std::vector<std::string> parts = pathComponentsOfRep(*rep);
    char sep = fileSystemRep_->separatorChar();
    KWFileRepPtr deepest;
    std::string prefix;
    bool seenUnreadable = false;
    for (const std::string& part : parts) {
        prefix = prefix.empty() ? part : kw::stringByAppendingPathComponent(prefix, part, sep);
        KWFileRepPtr dir = fileSystemRep_->directoryForPath(prefix);
        if (!dir) break;
        int status = dir->repStatus();
        if (status == KWStatusFailed || status == KWStatusMissing) break;
        if (status == KWStatusUnreadable) {
            // One unreadable directory is tolerated and may even be the one shown; a second one
            // ends the descent.
            if (seenUnreadable) break;
            seenUnreadable = true;
        }
        deepest = dir;
    }
    // Goes back to the first column before loading, so that nothing stays selected in a column
    // below the surviving directory.
    makeColumnCurrent(0);
    if (deepest) loadRep(deepest);
    setLastColumn(currentCol_);
    if (window_) window_->update();
}

void KWDisplayManager::operationFinished(const KWOpInfo& info) {
    // A multiple target has no single path to show, so the viewer then stays where it is.
    if (info.targetRep && !info.targetRep->isMultiple()) loadRep(info.targetRep);
    if (info.targetNeedsSelect) {
        std::weak_ptr<KWDisplayManager> weak = weak_from_this();
        kw::performAfterDelay(this, "selectCurrentText", nullptr, 1.0, true, [weak]() {
            if (auto self = weak.lock())
                if (self->slider_) self->slider_->selectCurrentText();
        });
    }
}

void KWDisplayManager::displayAvailSpace() {
    std::optional<std::string> text = currentFileRep_ ? currentFileRep_->availSpace() : std::nullopt;
    resetAvailSpaceTextFor(text.value_or(std::string()));
}

void KWDisplayManager::resetAvailSpaceTextFor(const std::string& text) {
    if (!availSpaceText_ || !window_) return;
    // Half the window less a margin, because the message shares the line: a window 810 wide leaves
    // 395. Under 10 pixels the old text is kept.
    int room = window_->width() / 2 - 10;
    if (room < 10) return;
    std::string shown = text.empty() ? std::string("   ") : text;
    QFontMetrics fm(availSpaceText_->font());
    shown = kw::reduceToLength(shown, room, [&](const std::string& s) {
        return static_cast<double>(fm.horizontalAdvance(QString::fromUtf8(s.c_str())));
    });
    availSpaceText_->setText(QString::fromUtf8(shown.c_str()));
}

void KWDisplayManager::displayMessage(const std::string& message) {
    // The full text is kept because windowDidResize shows it again, shortened to the new width. A
    // label not yet laid out is under 10 pixels wide and gets the text uncut.
    message_ = message;
    if (!messageText_ || messageText_->width() < 10) {
        if (messageText_) messageText_->setText(QString::fromUtf8(message.c_str()));
        return;
    }
    QFontMetrics fm(messageText_->font());
    messageText_->setText(fm.elidedText(QString::fromUtf8(message.c_str()), Qt::ElideRight, messageText_->width()));
}

void KWDisplayManager::dragMenuCallBack(int tag) {
    // Links are ordinary symbolic links on the local disks too.
    unsigned op = kwui::dragOpForMenuTag(tag);
    if (shelf_) shelf_->setCurrentOp(op);
    if (slider_) slider_->setCurrentOp(op);
}

QScrollBar* KWDisplayManager::columnScroller() const {
    return boundingScroll_ ? boundingScroll_->horizontalScrollBar() : nullptr;
}

void KWDisplayManager::putOnShelf(const KWFileRepPtr& rep) {
    if (shelf_) shelf_->dropRepInAvailableCell(rep);
}

void KWDisplayManager::bringToFront() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// ---- State ---------------------------------------------------------------------------------

kw::PLDict KWDisplayManager::stateDict() const {
    // Numbers are stored as strings and read back with integerValue. Without a current file there
    // is no ViewerPath, and loadFromDictState refuses such a state.
    kw::PLDict d;
    if (currentFileRep_) d.set("ViewerPath", currentFileRep_->stateDict());
    d.set("ViewerHeight", std::to_string(window_ ? window_->height() : 450));
    d.set("ViewerShelf", shelf_ ? shelf_->stateDict() : kw::PLDict());
    if (viewerRoot_) d.set("ViewerRoot", viewerRoot_->stateDict());
    d.set("ViewerShelfRows", std::to_string(shelf_ ? shelf_->rows() : 1));
    d.set("ViewerShelfMaxCols", std::to_string(shelf_ ? shelf_->maxCols() : 1));
    d.set("ViewerVisibleColumns", std::to_string(numVisibleCols_));
    d.set("ViewerOriginX", std::to_string(window_ ? window_->x() : 100));
    d.set("ViewerOriginY", std::to_string(window_ ? window_->y() : 100));
    return d;
}

int KWDisplayManager::loadFromDictState(const kw::PLDict& state) {
    // The connection must have been set beforehand. A result of 0 means no window was made; 1
    // means the viewer is on screen.
    KWFileSystemRep* fs = fileSystemRep_;
    const kw::PLDict* viewerPath = state.dict("ViewerPath");
    if (!fs || !viewerPath || viewerPath->string("RepFullPath").empty()) {
        kw::logFailure("KWDisplayManager", "loadFromDict:", "No Path, cannot load Viewer");
        return 0;
    }
    // A file set with setInitRep takes precedence over the saved one, for this one load; it is
    // cleared at the end. The saved path must still be present.
    KWFileRepPtr show = initRep_ ? initRep_ : fs->repFromDict(*viewerPath);
    if (!show) {
        kw::logFailure("KWDisplayManager", "loadFromDict:", "No Rep, cannot load Viewer");
        return 0;
    }
    tag_ = gNextTag++;
    // A home-only connection ignores the saved root, and a saved file outside the home directory
    // is replaced by the home directory itself.
    if (fs->homeOnly() && fs->homeDirectoryRep()) {
        viewerRoot_ = fs->homeDirectoryRep();
        if (!kw::pathIsInside(show->fullPath(), fs->homeDirectoryRep()->fullPath(), fs->separatorChar()))
            show = fs->homeDirectoryRep();
    } else {
        const kw::PLDict* root = state.dict("ViewerRoot");
        viewerRoot_ = root ? fs->repFromDict(*root) : nullptr;
        if (!viewerRoot_ || !viewerRoot_->isDirectory()) viewerRoot_ = fs->viewerRootRep();
    }
    int height = static_cast<int>(kw::integerValue(state.string("ViewerHeight")));
    int rows = static_cast<int>(kw::integerValue(state.string("ViewerShelfRows")));
    int visible = static_cast<int>(kw::integerValue(state.string("ViewerVisibleColumns")));
    // A missing or bad count falls back to the preference; setupWindow raises a zero there to one.
    if (visible <= 0) visible = static_cast<int>(kw::UserDefaults::standard().integerForKey("KWNumVisibleCols"));
    setupWindow(height > 100 ? height : 450, 4, 4, 1, defaultColumnWidth(), rows > 0 ? rows : 1, visible, fs);
    if (const kw::PLValue* shelf = state.find("ViewerShelf")) shelf_->loadFromDict(*shelf, *fs);
    if (state.contains("ViewerOriginX"))
        window_->move(static_cast<int>(kw::integerValue(state.string("ViewerOriginX"))),
                      static_cast<int>(kw::integerValue(state.string("ViewerOriginY"))));
    loadRep(show);
    // Puts the current column last, or starts at column 0 if it fits. With three visible, column 1
    // gives the range 0 to 2 and column 5 gives 3 to 5.
    setLastColumn(currentCol_ < numVisibleCols_ ? numVisibleCols_ - 1 : currentCol_);
    window_->show();
    if (!QApplication::activeWindow()) window_->activateWindow();
    initRep_.reset();
    return 1;
}

// ---- Window events -------------------------------------------------------------------------

bool KWDisplayManager::windowShouldClose() {
    // Once closing has begun, a further close request is granted without a second question or a
    // second removal.
    if (closing_ || !fileSystemRep_) return true;
    auto keep = shared_from_this();
    KWFileSystemRep* fs = fileSystemRep_;
    // This viewer counts as one of the list, so the last window takes the connection with it. A
    // local file system closes without asking.
    if (fs->displayList().size() <= 1) {
        if (!fs->isLocal()) {
            std::string message = "Closing this Viewer will Close the Connection to " + fs->remoteHostName();
            if (fs->numOps() > 0) message += "(including " + std::to_string(fs->numOps()) + " background processes)";
            if (kw::runAlert("Alert", message, "Close Connection", "Cancel") != kw::AlertDefault) return false;
        }
        // Set before the connection is told, because closing it may close this window again and
        // re-enter this method.
        closing_ = true;
        fs->closeConnection();
    } else {
        closing_ = true;
        fs->removeViewer(this);
        kw::privateNotificationCenter().post("KWInspectorUpdate", nullptr);
    }
    return true;
}

void KWDisplayManager::windowDidBecomeKey() {
    // Stays set when the window loses focus, so current() still answers while a panel is in front.
    gCurrent = this;
    kw::privateNotificationCenter().post("KWCurrentViewerChanged", this);
    if (browser_) browser_->setResponderForColumn(std::max(currentCol_ - 1, 0));
}

void KWDisplayManager::windowDidResize() {
    if (!window_) return;
    // The 20 pixels make up for the borders shared past four columns. Ten 200-pixel columns snap
    // to 1998, which alone would count as 9; 2018 / 200 gives 10.
    int n = (window_->width() + 20) / columnWidth_;
    if (n < 1) return;
    int d = n - numVisibleCols_;
    if (d == 0) return;
    // The first visible column stays put and the range grows or shrinks at its right end. Growing
    // from three to four turns 0 to 2 into 0 to 3; shrinking keeps the columns already made.
    numVisibleCols_ += d;
    lastVisibleCol_ += d;
    if (d > 0) makeColumns(numCols_ + d);
    displayAvailSpace();
    displayMessage(message_);
}

// ---- The Local File Viewer -----------------------------------------------------------------

int KWLocalDisplayManager::loadFromDictState(const kw::PLDict& state) {
    kw::PLDict fixed = state;
    if (const kw::PLDict* viewerPath = state.dict("ViewerPath")) {
        std::string path = viewerPath->string("RepFullPath");
        // A saved place that went away opens at the nearest readable directory above it.
        while (!path.empty() && ::access(path.c_str(), R_OK) != 0) {
            auto parent = kw::stringByDeletingLastPathComponent(path, '/');
            // At the root the parent equals the path itself; the empty string ends the loop there,
            // and the home directory or "/" is used instead.
            path = parent && *parent != path ? *parent : std::string();
        }
        if (path.empty()) path = fileSystemRep_ && fileSystemRep_->homeDirectoryRep() ? fileSystemRep_->homeDirectoryRep()->fullPath() : "/";
        // Replaces the entry only if the path had to change, so an intact one keeps its other
        // saved values.
        if (path != viewerPath->string("RepFullPath")) {
            kw::PLDict corrected;
            corrected.set("RepFullPath", path);
            corrected.set("RepType", "YES");
            fixed.set("ViewerPath", corrected);
        }
    }
    return KWDisplayManager::loadFromDictState(fixed);
}

void KWLocalDisplayManager::loadRep(const KWFileRepPtr& repIn) {
    // Resolved here as well as in the base method, so that a plain refresh also marks the current
    // directory for rereading.
    KWFileRepPtr rep = repIn ? repIn : currentFileRep_;
    if (rep && rep->isDirectory()) rep->setRepStatus(KWStatusInvalid, false);  // read afresh
    KWDisplayManager::loadRep(rep);
    if (fileSystemRep_) fileSystemRep_->restartTimer();
    displayAvailSpace();
}

void KWLocalDisplayManager::loadRep(const KWFileRepPtr& rep, int column) {
    // Must come before the base call, which does the loading. A null rep is passed on as it is,
    // without falling back to the current file.
    if (rep && rep->isDirectory() && !rep->isMultiple()) rep->setRepStatus(KWStatusInvalid, false);
    KWDisplayManager::loadRep(rep, column);
    if (fileSystemRep_) fileSystemRep_->restartTimer();
}

void KWLocalDisplayManager::selectPathWithString(const std::string& text) {
    if (text.empty()) return;
    std::string path = text.front() == '/' ? text
                                           : kw::stringByAppendingPathComponent(
                                                 currentFileRep_ ? currentFileRep_->fullPath() : std::string("/"), text, '/');
    // Tests existence only, not readability. The typed text goes on unchanged, and the base method
    // resolves it against the current file again.
    if (::access(path.c_str(), F_OK) != 0) {
        kw::runAlert("Alert", text + " does not exist");
        return;
    }
    KWDisplayManager::selectPathWithString(text);
}

void KWLocalDisplayManager::ejectMedia() {
    if (!currentFileRep_ || (currentFileRep_->fileType() != KWTypeCDROM && currentFileRep_->fileType() != KWTypeRemovable))
        return;
    std::string path = currentFileRep_->fullPath();
    std::weak_ptr<KWDisplayManager> weak = weak_from_this();
    // A device (or the server of a network mount) can take its time: the window does not wait.
    std::thread([weak, path]() {
        kw::ProcessOptions options;
        options.timeoutSeconds = kEjectTimeoutSeconds;
        kw::ProcessResult r = kw::runProcess({"gio", "mount", "-e", path}, options);
        // Second attempt if gio is absent or refuses. Each attempt has its own limit, so a failure
        // can take up to 2 * 60 = 120 seconds to show. The "--" keeps the path from being read as
        // an option.
        if (!r.ok()) r = kw::runProcess({"umount", "--", path}, options);
        kw::runOnMain([weak, r]() {
            if (!kw::isMainThread()) return;  // the program is ending
            if (!r.ok()) {
                std::string why = r.reason.empty() ? r.errorOutput : r.reason;
                kw::runAlert("Alert", "Unmount failed:" + why);
                return;
            }
            if (auto self = weak.lock())
                if (self->fileSystemRep()) self->fileSystemRep()->updateViewers();
        });
    }).detach();
}
