/*
 * Packs a dragged item into MIME data, reads such data back, decides what a drop may do and starts
 * it. pasteboardFor keeps the item itself in one process-wide slot, and the header of its MIME
 * text names the process and a serial, so draggedItems can hand back the live object when both
 * match. performDrop then asks canDropOn and dropOperation before it starts anything, and endDrag
 * empties the slot. runDrag hands a drag over to be carried out, while deliverDrag sends the Qt
 * events to a widget itself.
 */
#include "ui/KWDragAndDrop.h"

#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <cstdint>
#include <sstream>
#include <unistd.h>

namespace kwui {

namespace {

constexpr const char* kHeader = "kelpwire-drag";

// The serial only grows, and endDrag leaves it alone, so data from an earlier drag does not match
// a later item.
struct CurrentDrag {
    uint64_t serial = 0;
    KWFileRepPtr item;
};
CurrentDrag& currentDrag() {
    static CurrentDrag drag;
    return drag;
}

DragRunner& dragRunner() {
    static DragRunner runner;
    return runner;
}

// A selection yields its members and any other item a list of itself, so callers loop the same way
// over one file or many.
std::vector<KWFileRepPtr> membersOf(const KWFileRepPtr& item) {
    if (auto* selection = dynamic_cast<KWMultipleRep*>(item.get())) return selection->selectedArray();
    return {item};
}

// A file URL that holds the path's bytes exactly, whatever their encoding.
QUrl fileUrlFor(const std::string& path) {
    // Bytes outside the unreserved set and the slash are escaped, so a name such as a#b becomes
    // a%23b and is not cut at the fragment mark.
    QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

// The local path of a file URL, as bytes; empty for any other URL.
std::string localPathOf(const QUrl& url) {
    if (!url.isValid() || url.scheme() != "file") return {};
    if (!url.host().isEmpty() && url.host() != "localhost") return {};
    // The path is taken still encoded and decoded to bytes here: %E9 stays the single byte E9,
    // although that alone is no valid UTF-8.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty() || path.front() != '/' || path.contains('\0')) return {};
    return path.toStdString();
}

// Climbs from `dir` to the top of the tree: with /a dropped on /a/b the walk meets b, then a, and
// answers true.
bool isInsideOrSame(const KWFileRep* dir, const KWFileRep* item) {
    for (const KWFileRep* r = dir; r; r = r->parent())
        if (r == item) return true;
    return false;
}

// The widget under `pos` that takes drops, and `pos` in its own coordinates.
QWidget* dropTargetAt(QWidget* top, QPoint& pos) {
    // childAt gives the innermost child, which may be one that takes no drops, so the search
    // climbs from there, but not past `top`. `pos` changes only when a target is found.
    QWidget* w = top->childAt(pos);
    if (!w) w = top;
    while (w && w != top && !w->acceptDrops()) w = w->parentWidget();
    if (!w || !w->acceptDrops()) return nullptr;
    pos = w->mapFrom(top, pos);
    return w;
}

}  // namespace

QMimeData* pasteboardFor(const KWFileRepPtr& item) {
    auto* data = new QMimeData;
    if (!item) return data;
    CurrentDrag& drag = currentDrag();
    drag.serial += 1;
    drag.item = item;
    std::ostringstream text;
    // The first line identifies the drag, for example kelpwire-drag 4711 3 for serial 3 of process
    // 4711; draggedItems reads no further than this.
    text << kHeader << ' ' << ::getpid() << ' ' << drag.serial << '\n';
    QList<QUrl> urls;
    for (const KWFileRepPtr& member : membersOf(item)) {
        std::string path = member->fullPath();
        QByteArray encoded = QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/");
        text << (member->fsRep() ? member->fsRep()->identity() : 0) << '\t' << encoded.toStdString() << '\n';
        if (member->isLocal()) urls << fileUrlFor(path);
    }
    data->setData(kItemsMimeType, QByteArray::fromStdString(text.str()));
    // Other programs get file URLs of local files only, and of all or nothing.
    if (urls.size() == static_cast<qsizetype>(membersOf(item).size())) data->setUrls(urls);
    return data;
}

void endDrag() { currentDrag().item.reset(); }

KWDraggedItems draggedItems(const QMimeData* data) {
    KWDraggedItems out;
    if (!data) return out;
    // Data with the program's own type is settled in this block even when nothing matches, so its
    // file URLs are not taken for foreign files.
    if (data->hasFormat(kItemsMimeType)) {
        std::istringstream in(data->data(kItemsMimeType).toStdString());
        std::string header;
        long pid = 0;
        uint64_t serial = 0;
        in >> header >> pid >> serial;
        const CurrentDrag& drag = currentDrag();
        if (header == kHeader && pid == ::getpid() && serial == drag.serial && drag.item) out.item = drag.item;
        return out;  // another run's items cannot be reached from here
    }
    if (!data->hasUrls()) return out;
    for (const QUrl& url : data->urls()) {
        std::string path = localPathOf(url);
        if (path.empty()) return {};  // all local files, or nothing
        out.localPaths.push_back(std::move(path));
    }
    return out;
}

unsigned dragOpForModifiers(Qt::KeyboardModifiers mods) {
    mods &= Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (mods == Qt::ControlModifier) return KWDragCopy;
    if (mods == Qt::ShiftModifier) return KWDragMove;
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) return KWDragLink;
    return KWDragNone;
}

unsigned dragOpForMenuTag(int tag) {
    switch (tag) {
    case KWOpMove: return KWDragMove;
    case KWOpCopy: return KWDragCopy;
    case KWOpLink: return KWDragLink;
    default: return KWDragNone;
    }
}

bool canDropOn(const KWFileRep* target, const KWDraggedItems& items) {
    if (!target || target->isRoot() || !target->isDirectory() || target->isMultiple()) return false;
    if (target->repStatus() < KWStatusInvalid) return false;
    if (items.foreign()) return true;
    if (!items.item) return false;
    // An item of another file system cannot lie around the target, so the tree checks below are
    // needed only within one.
    if (items.item->fsRep() != target->fsRep()) return true;
    for (const KWFileRepPtr& member : membersOf(items.item)) {
        if (member->parent() == target) return false;  // already there
        if (isInsideOrSame(target, member.get())) return false;
    }
    return true;
}

int dropOperation(const KWDraggedItems& items, const KWFileRep& target, unsigned dragOp) {
    if (items.foreign()) return KWFileRep::transferCode(true, target.isLocal());
    if (!items.item) return 0;
    if (items.item->fsRep() != target.fsRep()) return KWFileRep::transferCode(items.item->isLocal(), target.isLocal());
    switch (dragOp) {
    case KWDragCopy: return KWOpCopy;
    case KWDragLink: return KWOpLink;
    case KWDragMove: return KWOpMove;
    default: return 0;
    }
}

int performDrop(const KWDraggedItems& items, const KWFileRepPtr& target, unsigned dragOp) {
    if (!target || !canDropOn(target.get(), items)) return 0;
    int code = dropOperation(items, *target, dragOp);
    if (!code) return 0;
    if (items.foreign()) {
        target->copyLocalPath(items.localPaths, KWOpUploadPlan);
    } else if (items.item->fsRep() != target->fsRep()) {
        target->remoteFileDropped(items.item, 0);
    } else {
        // Asked only for operations within one file system. The default button is Abort, and
        // taking it answers 0 with nothing started.
        if (!target->isWritable() &&
            kw::runAlert("Alert", target->fullPath() + " may not be writable,file transfer is likely to fail", "Abort",
                         "Try Anyway") == kw::AlertDefault)
            return 0;
        target->fileOp(code, items.item);
    }
    return code;
}

int runDropMenu(QWidget* parent, QPoint globalPos) {
    QMenu menu(parent);
    struct Item {
        const char* title;
        int tag;
    };
    const Item items[] = {{"Move Here", KWOpMove}, {"Copy Here", KWOpCopy}, {"Link Here", KWOpLink}};
    for (const Item& i : items) menu.addAction(i.title)->setData(i.tag);
    menu.addSeparator();
    menu.addAction("Cancel")->setData(0);
    // The chosen action belongs to the menu on the stack, so its tag is read before returning.
    // Dismissing the menu and choosing Cancel both give 0.
    QAction* chosen = menu.exec(globalPos);
    return chosen ? chosen->data().toInt() : 0;
}

void setDragRunner(DragRunner runner) { dragRunner() = std::move(runner); }

Qt::DropAction runDrag(QDrag* drag) {
    if (dragRunner()) return dragRunner()(drag);
    return drag->exec(kDragActions, Qt::MoveAction);
}

Qt::DropAction deliverDrag(const QMimeData* data, QWidget* top, QPoint pos, Qt::DropActions actions,
                           Qt::KeyboardModifiers mods) {
    if (!data || !top) return Qt::IgnoreAction;
    QWidget* target = dropTargetAt(top, pos);
    if (!target) return Qt::IgnoreAction;
    // Events are sent at once rather than queued, so the target's answer can be read right after
    // each call. Each event starts out ignored, and the target must accept enter, move and drop in
    // turn.
    QDragEnterEvent enter(pos, actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(pos, actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) {
        // The target has already been entered, so the leave lets it undo what it showed for the
        // drag.
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return Qt::IgnoreAction;
    }
    QDropEvent drop(QPointF(pos), actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

}  // namespace kwui
