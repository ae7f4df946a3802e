// The windowed application: the main menu and its actions on the current viewer, the menu
// validation rules, the info, process and go-to panels, a file clipboard for copying and
// moving, and quitting.
#pragma once

#include "model/KWFileRep.h"

#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class KWDisplayManager;
class KWFileSystemRep;
class KWLoginPanel;
class KWProcessPanel;

// Whether the compress item compresses or decompresses the selection, or is off.
struct KWCompressMenuState {
    bool enabled = false;
    std::string title = "Compress";
};
KWCompressMenuState kwCompressMenuState(const KWFileRep* current, bool onLocalViewer, const std::string& compressedExtensions);

class PXAppController : public QObject {
public:
    static PXAppController& shared();

    // Builds the actions and panels; called once the application object exists.
    void setUp();
    // The menu bar of a viewer window: the same actions in every window.
    void installMenus(QWidget* window);
    // The login panel behind "New Connection…".
    void setLoginPanel(KWLoginPanel* panel) { loginPanel_ = panel; }
    KWProcessPanel* processPanel();
    void showProcessPanel();

    // Enables the actions for the current viewer.
    void validateMenus();
    QAction* action(const std::string& name) const;

    // The file clipboard: "copy" and "cut" remember the selection, "paste" starts the
    // copy or move into the current directory.
    void copySelection(bool cut);
    void paste();
    bool canPaste() const { return !clipboard_.empty() && !clipboardDoc_.expired(); }

    void showInfoPanel();
    void showGoToPanel();
    void renameCurrent();
    void quit();

private:
    PXAppController() = default;
    QAction* add(QMenu* menu, const std::string& name, const QString& title, const QKeySequence& key,
                 std::function<void()> run);
    KWDisplayManager* viewer() const;
    void rebuildKnownConnections();

    std::map<std::string, QAction*> actions_;
    std::vector<QMenu*> menus_;  // the menus every window shows, in order
    KWProcessPanel* processPanel_ = nullptr;
    KWLoginPanel* loginPanel_ = nullptr;
    QMenu* knownConnectionsMenu_ = nullptr;
    std::vector<KWFileRepPtr> clipboard_;
    std::weak_ptr<KWFileSystemRep> clipboardDoc_;
    bool clipboardCut_ = false;
    bool setUp_ = false;
};
