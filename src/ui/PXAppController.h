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
class KWConnPrefsPanel;
class KWDisplayManager;
class KWFileSystemRep;
class KWGlobalPrefManager;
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
    // The menu bar of a viewer window: menus of its own, whose commands act on that window's
    // viewer, whichever window the application takes for the current one.
    void installMenus(QWidget* window);
    // The login panel behind "New Connection…".
    void setLoginPanel(KWLoginPanel* panel) { loginPanel_ = panel; }
    KWLoginPanel* loginPanel() const { return loginPanel_; }
    KWProcessPanel* processPanel();
    void showProcessPanel();
    // The preference panels, made on first use.
    KWConnPrefsPanel* connPrefsPanel();
    KWGlobalPrefManager* globalPrefManager();
    // The connection preferences of a viewer's connection.
    void showConnPrefs(KWDisplayManager* viewer);

    // Enables the actions for their viewers.
    void validateMenus();
    // An action of `window`'s menus; without a window, one of the application's own, which
    // acts on the viewer whose window is active.
    QAction* action(const std::string& name, QWidget* window = nullptr) const;

    // The file clipboard: "copy" and "cut" remember the selection, "paste" starts the
    // copy or move into the viewer's current directory.
    void copySelection(KWDisplayManager* viewer, bool cut);
    void paste(KWDisplayManager* viewer);
    bool canPaste() const { return !clipboard_.empty() && !clipboardDoc_.expired(); }

    void showInfoPanel(KWDisplayManager* viewer);
    void showGoToPanel(KWDisplayManager* viewer);
    void renameCurrent(KWDisplayManager* viewer);
    void quit();

private:
    // One set of menus: the application's, or a window's.
    struct MenuSet {
        std::vector<QMenu*> menus;
        std::map<std::string, QAction*> actions;
        QMenu* knownConnections = nullptr;
        QMenu* connectionPrefs = nullptr;
    };
    PXAppController() = default;
    // The menus whose commands act on `window`'s viewer (the active one's for none).
    MenuSet buildMenus(QWidget* window);
    void validate(const MenuSet& set, KWDisplayManager* viewer);
    // The viewer of `window`, or for none the viewer whose window is active (else the last).
    static KWDisplayManager* viewerFor(QWidget* window);
    void rebuildKnownConnections(QMenu* menu);
    void rebuildConnectionPrefs(QMenu* menu);

    MenuSet application_;
    std::map<QWidget*, MenuSet> windows_;
    KWProcessPanel* processPanel_ = nullptr;
    KWLoginPanel* loginPanel_ = nullptr;
    KWConnPrefsPanel* connPrefsPanel_ = nullptr;
    KWGlobalPrefManager* globalPrefManager_ = nullptr;
    std::vector<KWFileRepPtr> clipboard_;
    std::weak_ptr<KWFileSystemRep> clipboardDoc_;
    bool clipboardCut_ = false;
    bool setUp_ = false;
};
