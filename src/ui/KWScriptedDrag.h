// A drag made the way a user makes one, for scripts run under a virtual display: the mouse
// goes down on a cell of an icon view and moves as far as a drag needs, and the drag is
// delivered to a target widget the way a window system delivers one (no pointer of its own
// to move there).
#pragma once

#include <QPoint>
#include <Qt>

class QWidget;
class KWIconMatrix;

namespace kwui {

// Drags the item of `source`'s cell `tag` onto `target` at `at` (its own coordinates) with
// the modifiers held; nullptr drops it over nothing. Answers the action the target took.
Qt::DropAction scriptedDrag(KWIconMatrix* source, int tag, QWidget* target, QPoint at,
                            Qt::KeyboardModifiers mods = Qt::NoModifier);
// The same onto a cell of another icon view.
Qt::DropAction scriptedDragToCell(KWIconMatrix* source, int tag, KWIconMatrix* target, int targetTag,
                                  Qt::KeyboardModifiers mods = Qt::NoModifier);

}  // namespace kwui
