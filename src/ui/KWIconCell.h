// One large icon of the shelf or the path slider: a file with its name below, observing the
// file so that it redraws when the file system reports a change, with the four-step
// animation while a directory loads, and its part in drags.
#pragma once

#include "model/KWFileRep.h"
#include "platform/PropertyList.h"
#include "ui/KWDragAndDrop.h"

#include <QRect>
#include <QString>

#include <memory>
#include <string>

class QPainter;
class KWFileSystemRep;
class KWIconMatrix;

namespace kwui {
class KWImage;
}

class KWIconCell {
public:
    KWIconCell(KWIconMatrix* matrix, int tag);
    virtual ~KWIconCell();
    KWIconCell(const KWIconCell&) = delete;
    KWIconCell& operator=(const KWIconCell&) = delete;

    // ---- Place
    void setCellAttributes(const QRect& frame, KWIconMatrix* parent, int tag);
    int tag() const { return tag_; }
    const QRect& frameRect() const { return frame_; }
    QRect iconRect() const;
    // Where the name is shown: a field 20 points wider than the text, at most the cell's width.
    QRect textRect() const;
    QPoint iconOrigin() const { return iconRect().topLeft(); }

    // ---- The file
    const KWFileRepPtr& fileRep() const { return fileRep_; }
    // Shows `rep` (none empties the cell) and observes it.
    virtual void setFileRep(const KWFileRepPtr& rep);
    // Empties the cell (the shelf's cells do it later).
    virtual void unloadFileRep();
    void invalidateRep();
    // The file system reported the file changed.
    virtual void loadDir();
    void animateIcon();
    std::shared_ptr<kwui::KWImage> cellImage() const;
    // The name shown, as a person reads it: the file's, or the host's for a file system's root.
    std::string displayName() const;
    // The name as drawn, shortened to the cell.
    QString shownName() const;
    // The file's full path as a person reads it; for a selection every member's, each
    // followed by a blank.
    std::string fullPath() const;

    bool selected() const { return selected_; }
    void setSelected(bool s) { selected_ = s; }
    bool isOpen() const { return isOpen_; }
    void setOpen(bool o) { isOpen_ = o; }
    bool isEditing() const { return editing_; }
    void setEditing(bool e) { editing_ = e; }

    // ---- Drags
    virtual bool canDrop(const kwui::KWDraggedItems& items) const;
    // A drag came over the cell: answers whether the cell takes it (and then shows itself open).
    virtual bool iconEntered(const kwui::KWDraggedItems& items);
    virtual void iconExited();
    // The drop: answers 1.
    virtual int iconDropped(const kwui::KWDraggedItems& items, unsigned dragOp);

    // ---- Saved state
    virtual kw::PLDict stateDict() const;
    // Restores the cell's file; answers whether it shows one.
    virtual bool loadFromDict(const kw::PLDict& state, KWFileSystemRep& fs);

    // ---- Drawing
    virtual void draw(QPainter& p) const;
    // The window is going: the cell stops observing and lets go of its file, which must not
    // outlive its connection inside a window deleted later.
    virtual void aboutToClose();

protected:
    void observe(const KWFileRepPtr& rep);
    void stopObserving();
    KWIconMatrix* matrix_;
    int tag_;
    QRect frame_;
    KWFileRepPtr fileRep_;
    bool selected_ = false, isOpen_ = false, editing_ = false;
};
