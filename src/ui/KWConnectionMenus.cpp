/*
 * Fills a menu from a tree of known connections: at each level the groups become submenus, built
 * by recursion, and the entries follow as actions. Choosing an entry calls the given function or,
 * if that is empty, opens the connection through the application controller.
 */
#include "ui/KWConnectionMenus.h"

#include "app/KWAppController.h"

#include <QMenu>

namespace kwui {

namespace {

void addEntries(QMenu* menu, const KWConnectionMenu& known, const std::function<void(const KWKnownConnection&)>& choose) {
    for (const KWConnectionMenu& group : known.groups)
        addEntries(menu->addMenu(QString::fromStdString(group.title)), group, choose);
    for (const KWKnownConnection& c : known.entries) {
        QAction* a = menu->addAction(QString::fromStdString(c.title()));
        // Both captures are copies, because the action fires after this function has returned and
        // its references are gone.
        QObject::connect(a, &QAction::triggered, [choose, c]() { choose(c); });
    }
}

}  // namespace

void fillKnownConnectionsMenu(QMenu* menu, const KWConnectionMenu& known, std::function<void(const KWKnownConnection&)> choose) {
    if (!choose)
        choose = [](const KWKnownConnection& c) { KWAppController::shared().openKnownConnectionFor(c.host, c.user, c.protocol); };
    // clear() lets go of the groups' actions but not of the submenus behind them.
    for (QMenu* group : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) group->deleteLater();
    menu->clear();
    addEntries(menu, known, choose);
}

}  // namespace kwui
