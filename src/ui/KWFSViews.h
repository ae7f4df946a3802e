// The views a viewer window is built from: the base of the file-system views, the scroll
// view around the browser, and the pane that holds the path slider above the browser.
#pragma once

#include "model/KWFileRep.h"

#include <QScrollArea>
#include <QWidget>

class KWDisplayManager;
class KWFileSystemRep;

class KWFSView : public QWidget {
public:
    explicit KWFSView(QWidget* parent = nullptr) : QWidget(parent) {}
    KWDisplayManager* displayManager() const { return displayManager_; }
    void setDisplayManager(KWDisplayManager* dm) { displayManager_ = dm; }
    KWFileSystemRep* fileSystemRep() const { return fileSystemRep_; }
    void setFileSystemRep(KWFileSystemRep* fs) { fileSystemRep_ = fs; }

protected:
    KWDisplayManager* displayManager_ = nullptr;  // not held
    KWFileSystemRep* fileSystemRep_ = nullptr;    // not held
};

// A list-style viewer reserved for later; never installed.
class KWListView : public KWFSView {
public:
    using KWFSView::KWFSView;
    KWFileRepPtr loadPath(const std::vector<KWFileRepPtr>&) { return nullptr; }
};

// The scroll view around the browser: it scrolls sideways only; the browser takes its
// height.
class KWFSScrollView : public QScrollArea {
public:
    explicit KWFSScrollView(QWidget* parent = nullptr);
    int width() const { return viewport()->width(); }
    void reflectScroll();

protected:
    void resizeEvent(QResizeEvent* e) override;
};

class KWBottomSplit : public QWidget {
public:
    using QWidget::QWidget;
};
