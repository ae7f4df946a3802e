// The inspector: one panel for the whole program describing the current file of the current
// viewer (icon, name, directory, owner, group, size, link, date on a clock, the directory's
// sort order, the permissions), where the user changes permissions (recursively if asked)
// and the group and has a directory's size computed. It refreshes itself when a viewer's
// current file changes, a listing arrives, an operation that changes attributes ends, or the
// panel is brought up.
#pragma once

#include "model/KWFileRep.h"

#include <QWidget>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class KWPermissionMatrix;
class KWDisplayManager;

namespace kwui {
class PXAdjFontTextField;
class PXClockView;
}  // namespace kwui

class KWInspectorController : public QWidget {
public:
    static KWInspectorController& shared();
    // Whether the panel was made (it is made on first use).
    static bool exists();
    // The panel goes; the next use makes a new one (tests).
    static void discard();
    // Brings the panel up and refreshes it.
    void getInspectorPanel();

    // Refreshes the panel from the current viewer's current file, while it is visible.
    void update();
    void set();
    void revert();
    void clickedRecursive();
    void getSizeInfo();
    void sortDirectory(int tag);
    // Enables Set and Revert when something would change.
    void dataChanged();
    // The owner (true) or group shown: a selection's common value, an em dash when they differ.
    std::string stringForSel(bool owner) const;
    bool isDirectorySelected() const;

    const KWFileRepPtr& currentRep() const { return currentRep_; }
    // ---- Its parts, for the scripts and the tests
    KWPermissionMatrix* permissionMatrix() const { return permissionMatrix_; }
    QPushButton* setButton() const { return setButton_; }
    QPushButton* revertButton() const { return revertButton_; }
    QPushButton* computeSizeButton() const { return computeSizeButton_; }
    QCheckBox* recursiveButton() const { return recursiveButton_; }
    QComboBox* groupsPopup() const { return groupsPopup_; }
    QComboBox* sortPopup() const { return sortPopup_; }
    QString fileName() const;
    QString filePath() const;
    QString owner() const;
    QString group() const;
    QString size() const;
    QString linkPath() const;
    bool showsContents() const;
    bool showsClock() const;
    bool showsPermissions() const;
    bool showsRecursiveBox() const;

private:
    KWInspectorController();
    ~KWInspectorController() override;
    void showNoSelection();
    // The user whose files may change group here: the login name on the local disks.
    static std::string connectionUser(const KWFileSystemRep& fs);

    KWFileRepPtr currentRep_;
    KWDisplayManager* viewer_ = nullptr;  // not held; the viewer of the file shown
    int currentGroupItemIndex_ = -1;
    bool contentsShown_ = false;

    QStackedWidget* boxes_ = nullptr;
    QWidget* containingBox_ = nullptr;
    QWidget* noSelectionBox_ = nullptr;
    QLabel* fileIconButton_ = nullptr;
    kwui::PXAdjFontTextField* fileNameField_ = nullptr;
    kwui::PXAdjFontTextField* filePathField_ = nullptr;
    kwui::PXAdjFontTextField* linkPathField_ = nullptr;
    QLabel* ownerField_ = nullptr;
    QLabel* groupField_ = nullptr;
    QLabel* sizeField_ = nullptr;
    QComboBox* groupsPopup_ = nullptr;
    QComboBox* sortPopup_ = nullptr;
    QPushButton* computeSizeButton_ = nullptr;
    QPushButton* setButton_ = nullptr;
    QPushButton* revertButton_ = nullptr;
    QWidget* permBox_ = nullptr;
    KWPermissionMatrix* permissionMatrix_ = nullptr;
    QWidget* recursiveBox_ = nullptr;
    QCheckBox* recursiveButton_ = nullptr;
    QWidget* clockBox_ = nullptr;
    kwui::PXClockView* clockView_ = nullptr;
};
