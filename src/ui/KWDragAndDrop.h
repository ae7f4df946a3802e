// Dragging files between the program's views and in from other programs: what a drag
// carries, what the modifiers and the drop menu choose, and what a drop starts.
#pragma once

#include "model/KWFileRep.h"

#include <QPoint>
#include <Qt>

#include <functional>
#include <string>
#include <vector>

class QDrag;
class QMimeData;
class QWidget;

// The drag operations: chosen with the modifier keys or in the drop menu.
enum KWDragOp : unsigned { KWDragNone = 0, KWDragCopy = 1, KWDragLink = 2, KWDragMove = 4 };

namespace kwui {

// The program's own type: one line per member of the dragged item.
constexpr const char* kItemsMimeType = "application/x-kelpwire-items";
// What a drag from the icon views offers; the drop decides which one happens.
constexpr Qt::DropActions kDragActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// What a drag of `item` (a file or a selection) carries: the program's own type and, for
// local files only, file URLs that other programs take. A remote path is never offered to
// them as a file name. The item is this run's drag until endDrag.
QMimeData* pasteboardFor(const KWFileRepPtr& item);
void endDrag();

struct KWDraggedItems {
    KWFileRepPtr item;                    // an item of this run of the program
    std::vector<std::string> localPaths;  // files dragged in from another program
    bool empty() const { return !item && localPaths.empty(); }
    bool foreign() const { return !item && !localPaths.empty(); }
};
// What a drag brings: this run's item, else the files of local file URLs (absolute paths on
// this machine). Remote URLs, text and items of another run bring nothing.
KWDraggedItems draggedItems(const QMimeData* data);

// The modifiers' choice: Ctrl copies, Shift moves, Ctrl+Shift links; anything else leaves
// the choice to the drop menu.
unsigned dragOpForModifiers(Qt::KeyboardModifiers mods);
// The drop menu's item tags (operation codes) as drag operations.
unsigned dragOpForMenuTag(int tag);

// Whether a directory may receive the items: never a file system's root, never the item
// itself, its own directory or a directory inside it.
bool canDropOn(const KWFileRep* target, const KWDraggedItems& items);
// The operation a drop on `target` starts, 0 for none: local files are copied in, items of
// another connection transferred, items of the same one moved, copied or linked as chosen.
int dropOperation(const KWDraggedItems& items, const KWFileRep& target, unsigned dragOp);
// Carries the drop out, asking first when the target may not be writable; answers the
// operation started, 0 for none.
int performDrop(const KWDraggedItems& items, const KWFileRepPtr& target, unsigned dragOp);

// Raises the drop menu at a point of the screen; answers the chosen item's tag (KWOpMove,
// KWOpCopy, KWOpLink) or 0.
int runDropMenu(QWidget* parent, QPoint globalPos);

// How drags are carried out: by the window system, unless a delivery of one's own is put
// in place (a script under a virtual display, tests).
using DragRunner = std::function<Qt::DropAction(QDrag* drag)>;
void setDragRunner(DragRunner runner);
Qt::DropAction runDrag(QDrag* drag);
// A drag delivered to `target` the way a window system delivers one: it enters and moves
// to `pos`, and is dropped there when accepted. Answers the action the target took.
Qt::DropAction deliverDrag(const QMimeData* data, QWidget* target, QPoint pos, Qt::DropActions actions,
                           Qt::KeyboardModifiers mods);

}  // namespace kwui
