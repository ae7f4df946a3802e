// One viewer window of a connection: the shelf, the path slider over the column browser,
// the free-space and message lines; the column bookkeeping and the window's life.
#pragma once

#include "model/KWFileRep.h"
#include "model/KWViewer.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QScrollBar;
class QSplitter;
class KWBrowserView;
class KWDisplayManager;
class KWFSScrollView;
class KWShelfMatrix;
class KWSliderMatrix;
class KWSliderScrollView;
class KWFileSystemRep;

// The viewer's window: it reports its events to its viewer.
class KWViewerWindow : public QMainWindow {
public:
    explicit KWViewerWindow(KWDisplayManager* viewer);
    KWDisplayManager* viewer() const { return viewer_; }
    void detach() { viewer_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    KWDisplayManager* viewer_;
    int requestedWidth_ = -1;  // the snapped width asked for and not yet reported
};

class KWDisplayManager : public KWViewer, public std::enable_shared_from_this<KWDisplayManager> {
public:
    KWDisplayManager();
    ~KWDisplayManager() override;

    // A new viewer of `fs` rooted at `root` (its viewer root when none) showing `show`; type 1
    // with a source viewer places it beside the source. Nothing when it cannot be made.
    static std::shared_ptr<KWDisplayManager> getNewViewerRootedAt(KWFileRepPtr root, KWFileSystemRep* fs,
                                                                  KWDisplayManager* source, int type,
                                                                  const KWFileRepPtr& show);
    // A second viewer of the same connection with the source's root, file and shelf.
    static std::shared_ptr<KWDisplayManager> duplicateViewer(KWDisplayManager* source);
    // The viewer whose window is key (or was key last).
    static KWDisplayManager* current();
    static std::vector<KWDisplayManager*> allViewers();

    // ---- KWViewer
    void updateDisplayFor(KWFileRep* rep) override;
    void updateViewer() override;
    void displayAvailSpace() override;
    void displayMessage(const std::string& message) override;
    kw::PLDict stateDict() const override;
    void loadFromDict(const kw::PLDict& state) override { loadFromDictState(state); }
    void repArrayFor(std::vector<KWFileRepPtr>& reps) override;
    void operationFinished(const KWOpInfo& info) override;
    void bringToFront() override;
    void putOnShelf(const KWFileRepPtr& rep) override;

    // ---- Creation
    virtual int loadFromDictState(const kw::PLDict& state);
    void setupWindow(int height, int leftOffset, int rightOffset, int viewerType, int columnWidth, int shelfRows,
                     int visible, KWFileSystemRep* fs);
    // Window width for n columns.
    int calculateWindowWidthWithColumns(int n) const;
    // The width a resize to `proposed` snaps to: whole columns, never fewer than two.
    int snapWidth(int proposed) const;

    // ---- Showing files
    virtual void loadRep(const KWFileRepPtr& rep = nullptr);
    virtual void loadRep(const KWFileRepPtr& rep, int column);
    void makeColumns(int n);
    void makeColumnCurrent(int c);
    void setLastColumn(int c);
    void scrollIntoFirstVisibleCol(int f);
    bool isColumnVisible(int c) const { return c >= firstVisibleCol_ && c <= lastVisibleCol_; }
    std::vector<KWFileRepPtr> pathTo(const KWFileRepPtr& rep) const;
    std::vector<std::string> pathComponentsOfRep(const KWFileRep& rep) const;
    virtual void selectPathWithString(const std::string& text);
    void loadRepWithNameApprox(const std::string& text);
    void leftArrowKeyHit();
    void rightArrowKeyHit();
    void updateCurrentDirectory();
    void openAsDirectory();
    virtual void ejectMedia() {}
    void setCurrentFileRep(const KWFileRepPtr& rep);
    const KWFileRepPtr& currentFileRep() const { return currentFileRep_; }
    void sortSelectedDirectory(int tag);
    int currentSortTag() const;
    bool usesRep(const KWFileRep* rep) const;
    void updateSelfForRep(const KWFileRepPtr& rep = nullptr);
    // A file command on the current file (or selection).
    void fileOp(int op);
    // The drop menu's choice (an operation code; 0 for none) for the shelf and the slider.
    void dragMenuCallBack(int tag);

    // ---- Window events
    bool windowShouldClose();
    void windowDidBecomeKey();
    void windowDidResize();

    // ---- Fields
    KWFileSystemRep* fileSystemRep() const { return fileSystemRep_; }
    KWViewerWindow* window() const { return window_; }
    KWBrowserView* browserView() const { return browser_; }
    KWSliderMatrix* sliderMatrix() const { return slider_; }
    KWSliderScrollView* sliderScroll() const { return sliderScroll_; }
    QScrollBar* columnScroller() const;
    KWShelfMatrix* shelfMatrix() const { return shelf_; }
    const KWFileRepPtr& viewerRoot() const { return viewerRoot_; }
    void setViewerRoot(KWFileRepPtr root) { viewerRoot_ = std::move(root); }
    void setInitRep(KWFileRepPtr rep) { initRep_ = std::move(rep); }
    const KWFileRepPtr& initRep() const { return initRep_; }
    void setFileSystemRep(KWFileSystemRep* fs) { fileSystemRep_ = fs; }
    int tag() const { return tag_; }
    int firstVisibleCol() const { return firstVisibleCol_; }
    int lastVisibleCol() const { return lastVisibleCol_; }
    int currentCol() const { return currentCol_; }
    int numCols() const { return numCols_; }
    int numVisibleCols() const { return numVisibleCols_; }
    int columnWidth() const { return columnWidth_; }
    QLabel* availSpaceText() const { return availSpaceText_; }
    QLabel* messageText() const { return messageText_; }

protected:
    void resetAvailSpaceTextFor(const std::string& text);

    KWFileSystemRep* fileSystemRep_ = nullptr;  // the document holds its viewers
    KWFileRepPtr currentFileRep_;
    KWFileRepPtr viewerRoot_;
    KWFileRepPtr initRep_;
    KWViewerWindow* window_ = nullptr;
    QSplitter* splitView_ = nullptr;
    KWShelfMatrix* shelf_ = nullptr;
    KWFSScrollView* boundingScroll_ = nullptr;
    KWSliderMatrix* slider_ = nullptr;
    KWSliderScrollView* sliderScroll_ = nullptr;
    KWBrowserView* browser_ = nullptr;
    QLabel* availSpaceText_ = nullptr;
    QLabel* messageText_ = nullptr;
    int tag_ = 0;
    int firstVisibleCol_ = 0, lastVisibleCol_ = 0, currentCol_ = 0, numCols_ = 0, numVisibleCols_ = 3;
    int columnWidth_ = 200, leftOffset_ = 4, rightOffset_ = 4;
    std::string message_;
    bool closing_ = false;
};

// The Local File Viewer's windows: paths are checked on the disk, directories are read
// afresh when shown, and removable media can be ejected.
class KWLocalDisplayManager : public KWDisplayManager {
public:
    int loadFromDictState(const kw::PLDict& state) override;
    void loadRep(const KWFileRepPtr& rep = nullptr) override;
    void loadRep(const KWFileRepPtr& rep, int column) override;
    void selectPathWithString(const std::string& text) override;
    void ejectMedia() override;
};
