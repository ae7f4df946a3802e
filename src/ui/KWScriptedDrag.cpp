/*
 * Plays a drag by sending mouse events straight to the source view, with a drag runner installed
 * for that time that hands the dragged data to the target. The view's own mouse handling thus
 * decides whether a drag begins; if none does, the answer stays IgnoreAction.
 */
#include "ui/KWScriptedDrag.h"

#include "ui/KWDragAndDrop.h"
#include "ui/KWIconCell.h"
#include "ui/KWIconMatrix.h"

#include <QApplication>
#include <QDrag>
#include <QMouseEvent>

namespace kwui {

namespace {

void sendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

Qt::DropAction scriptedDrag(KWIconMatrix* source, int tag, QWidget* target, QPoint at, Qt::KeyboardModifiers mods) {
    KWIconCell* cell = source ? source->cell(tag) : nullptr;
    if (!cell) return Qt::IgnoreAction;
    Qt::DropAction result = Qt::IgnoreAction;
    setDragRunner([&](QDrag* d) {
        if (target) result = deliverDrag(d->mimeData(), target, at, kDragActions, mods);
        return result;
    });
    const QPoint p = cell->iconRect().center();
    sendMouse(source, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    // Each move lies one pixel further right with the button held, to carry the view past the
    // point where it starts a drag.
    for (int i = 1; i <= KWIconMatrix::kDragEvents; ++i)
        sendMouse(source, QEvent::MouseMove, p + QPoint(i, 0), Qt::NoButton, Qt::LeftButton);
    sendMouse(source, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    // The runner refers to locals of this call and must not outlast it.
    setDragRunner(nullptr);
    return result;
}

Qt::DropAction scriptedDragToCell(KWIconMatrix* source, int tag, KWIconMatrix* target, int targetTag,
                                  Qt::KeyboardModifiers mods) {
    KWIconCell* cell = target ? target->cell(targetTag) : nullptr;
    if (!cell) return Qt::IgnoreAction;
    return scriptedDrag(source, tag, target, cell->iconRect().center(), mods);
}

}  // namespace kwui
