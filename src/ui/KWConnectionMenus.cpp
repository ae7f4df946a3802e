#include "ui/KWConnectionMenus.h"

#include "app/KWAppController.h"

#include <QMenu>

namespace kwui {

namespace {

void addEntries(QMenu* menu, const KWConnectionMenu& known) {
    for (const KWConnectionMenu& group : known.groups) addEntries(menu->addMenu(QString::fromStdString(group.title)), group);
    for (const KWKnownConnection& c : known.entries) {
        QAction* a = menu->addAction(QString::fromStdString(c.title()));
        QObject::connect(a, &QAction::triggered, [host = c.host, user = c.user, protocol = c.protocol]() {
            KWAppController::shared().openKnownConnectionFor(host, user, protocol);
        });
    }
}

}  // namespace

void fillKnownConnectionsMenu(QMenu* menu, const KWConnectionMenu& known) {
    // clear() lets go of the groups' actions but not of the submenus behind them.
    for (QMenu* group : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) group->deleteLater();
    menu->clear();
    addEntries(menu, known);
}

}  // namespace kwui
