// The connection preferences window: it shows the manager of the connection's protocol,
// for an open connection or for a stored one, and asks before unsaved edits are left.
#pragma once

#include "platform/PropertyList.h"
#include "ui/KWConnPrefManager.h"

#include <QDialog>

#include <memory>
#include <string>

class KWFileSystemRep;
class KWFTPConnPrefManager;
class KWLocalConnPrefManager;
class KWRexecConnPrefManager;
class QLabel;

class KWConnPrefsPanel : public QDialog {
public:
    explicit KWConnPrefsPanel(QWidget* parent = nullptr);
    ~KWConnPrefsPanel() override;

    // Shows an open connection (`doc`) or the stored one at `path`.
    void resetConnPrefsPanel(const std::shared_ptr<KWFileSystemRep>& doc, const std::string& path);
    // The stored connection of these names; its document is made when there is none yet.
    void openConnectionPrefs(const std::string& host, const std::string& user, const std::string& protocol);

    KWConnPrefManager* currentPrefManager() const { return current_; }
    KWFTPConnPrefManager& ftpManager() const { return *ftp_; }
    KWRexecConnPrefManager& rexecManager() const { return *rexec_; }
    KWLocalConnPrefManager& localManager() const { return *local_; }
    // The manager of a protocol by its name; none for a protocol without preferences.
    KWConnPrefManager* managerForProtocol(const std::string& protocol) const;
    KWConnPrefManager* managerForDocument(const KWFileSystemRep& doc) const;
    std::vector<KWConnPrefManager*> managers() const;
    // What the login panel hears from every manager.
    void setPrefsChangedHandler(const KWConnPrefManager::PrefsChanged& handler);

protected:
    void closeEvent(QCloseEvent* e) override;
    // Escape closes the panel like its close button, with the question.
    void reject() override { close(); }

private:
    void showManager(KWConnPrefManager* manager);

    std::unique_ptr<KWFTPConnPrefManager> ftp_;
    std::unique_ptr<KWRexecConnPrefManager> rexec_;
    std::unique_ptr<KWLocalConnPrefManager> local_;
    KWConnPrefManager* current_ = nullptr;
    QLabel* noSelectionBox_;
};
