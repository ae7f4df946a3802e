// The application-wide settings: the global preferences panel and, opened from it, the
// modal SOCKS and FTP firewall panel. Both store into the persistent user defaults at once.
#pragma once

#include "ui/KWPrefManager.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// The firewall panel is both the dialog and the manager of its settings. Edits reach the defaults
// only through setPreferences, which refuses incomplete or invalid ones with a message.
class KWFirewallManager : public QDialog, public KWPrefManager {
public:
    explicit KWFirewallManager(QWidget* parent = nullptr);

    // 1 when the controls differ from the stored settings, else 0; it also enables or disables the
    // proxy fields to match the checkboxes.
    int isUpdated() override;
    void setPreferences() override;
    void refreshPrefsPanel() override;
    // The domains as parsed from the text now in the panel, stored or not.
    std::vector<std::string> noSocksDomains() const;
    // Runs the panel until a button ends it, the window closes or the settings are stored.
    int runModal();

    // The controls belong to the dialog and live no longer than it does.
    QLineEdit* socksProxyServerText() const { return socksProxyServerText_; }
    QLineEdit* ftpProxyServerText() const { return ftpProxyServerText_; }
    QLineEdit* localAddressesText() const { return localAddressesText_; }
    QLineEdit* socksPortText() const { return socksPortText_; }
    QLineEdit* ftpPortText() const { return ftpPortText_; }
    QCheckBox* firewallButton() const { return firewallButton_; }
    QCheckBox* useSocksButton() const { return useSocksButton_; }
    QPlainTextEdit* noProxyText() const { return noProxyText_; }
    QComboBox* addressPopup() const { return addressPopup_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The change is refused with the message; a field's stored text comes back into it.
    void refuse(const std::string& message, QLineEdit* field = nullptr, const char* key = nullptr);

    QLineEdit *socksProxyServerText_, *ftpProxyServerText_, *localAddressesText_, *socksPortText_, *ftpPortText_;
    QCheckBox *firewallButton_, *useSocksButton_;
    QPlainTextEdit* noProxyText_;
    QComboBox* addressPopup_;
    QPushButton* cancelButton_;
    // Refers to the controls above by address, one entry per stored key; the domain list is not
    // among them.
    std::vector<KWPrefBinding> bindings_;
};

class KWGlobalPrefManager : public QDialog, public KWPrefManager {
public:
    explicit KWGlobalPrefManager(QWidget* parent = nullptr);

    // The menu command: refreshed, then in front.
    void getGlobalPrefsPanel();
    // Runs the firewall panel modally, so this returns only after that panel has ended.
    void configureFirewall();
    // 2 when a change waits for the next start, 1 for other changes, 0 for none; setPreferences
    // shows its notice on 2.
    int isUpdated() override;
    void setPreferences() override;
    void refreshPrefsPanel() override;

    KWFirewallManager* firewallManager() const { return firewallManager_; }
    QLineEdit* columnWidthText() const { return columnWidthText_; }
    QLineEdit* defaultAppText() const { return defaultAppText_; }
    QLineEdit* defaultHiddenAppText() const { return defaultHiddenAppText_; }
    QLineEdit* ftpPassText() const { return ftpPassText_; }
    QCheckBox* needsLoginPanelButton() const { return needsLoginPanelButton_; }
    QCheckBox* returnOpensButton() const { return returnOpensButton_; }
    QCheckBox* openLocalButton() const { return openLocalButton_; }
    QCheckBox* beepButton() const { return beepButton_; }
    QCheckBox* highPortButton() const { return highPortButton_; }
    QComboBox* sortPopup() const { return sortPopup_; }
    QComboBox* debugLevelPopup() const { return debugLevelPopup_; }
    QComboBox* animPopup() const { return animPopup_; }
    // The push button that opens the firewall panel, unlike the accessor of the same name in
    // KWFirewallManager, which gives a checkbox.
    QPushButton* firewallButton() const { return firewallButtonOpen_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QLineEdit *columnWidthText_, *defaultAppText_, *defaultHiddenAppText_, *ftpPassText_;
    QCheckBox *needsLoginPanelButton_, *returnOpensButton_, *openLocalButton_, *beepButton_, *highPortButton_;
    QComboBox *sortPopup_, *debugLevelPopup_, *animPopup_;
    QPushButton* firewallButtonOpen_;
    // A child of this dialog, made once in the constructor and reused for each run.
    KWFirewallManager* firewallManager_;
    std::vector<KWPrefBinding> bindings_;
};
