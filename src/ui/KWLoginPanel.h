// The login panel: the window in which the user names a connection to open. It checks what
// was typed and hands a connection dictionary to the application controller, fills itself
// from the stored connection while a host and user are typed, steps through the connections
// to open at start, and asks once for the ssh client when none is found.
#pragma once

#include "app/KWAppController.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class KWSSHClientPanel;

class KWLoginPanel : public QDialog, public KWLoginPanelHost {
public:
    explicit KWLoginPanel(QWidget* parent = nullptr);

    // ---- KWLoginPanelHost
    void runLoginPanel(const Fill& fill) override;
    void startAutoLogin() override;
    void finishAutoLogin(bool miniaturizeVisible) override;
    void reRunLoginPanelFor(KWFileSystemRep* doc) override;

    // ---- Actions
    void login();
    // Empties the panel for a new connection and brings it forward.
    void newDocument();
    void skipAutoLogin();
    void cancelAutoLogin() { finishAutoLogin(true); }
    // A connection's preferences changed elsewhere: its switches follow when it is typed here.
    void prefsChangedFor(const std::string& host, const std::string& user, const std::string& protocol,
                         bool isPassive, bool homeOnly);

    // ---- The elements' behaviour
    // Shows the visible password field for anonymous FTP, the hidden one otherwise; true
    // when the visible one is in the panel.
    bool setPasswordVisible();
    // The elements that depend on the protocol; with a sender the stored connection is
    // read again.
    void resetPassTextColor(QObject* sender);
    void controlTextDidChange(QLineEdit* sender);
    // Fills the panel from the stored connection once its host or user has been typed.
    void controlTextDidEndEditing(QLineEdit* sender);
    void disableEverything();
    // The ssh client: the first of the usual places that holds one, else the path the user
    // names, which is remembered. Empty when the user gave up.
    std::string validSSHClientPath();
    bool autoLoginRuns() const { return currentAutoLoginEnum_.has_value(); }

    // For tests: the usual places of the ssh client.
    void setSSHClientCandidates(std::vector<std::string> paths) { sshClientCandidates_ = std::move(paths); }

    // ---- Elements
    QComboBox* protocolPopup() const { return protocolPopup_; }
    QLineEdit* remoteHostText() const { return remoteHostText_; }
    QLineEdit* remoteUserText() const { return remoteUserText_; }
    QLineEdit* remotePasswordText() const { return remotePasswordText_; }
    QLineEdit* remoteVisiblePasswordText() const { return remoteVisiblePasswordText_; }
    QLineEdit* currentPasswordText() const { return currentPasswordText_; }
    QLineEdit* accountText() const { return accountText_; }
    QLineEdit* directoryText() const { return directoryText_; }
    QCheckBox* savePassButton() const { return savePassButton_; }
    QCheckBox* usePasvButton() const { return usePasvButton_; }
    QComboBox* useTlsPopup() const { return useTlsPopup_; }
    QCheckBox* homeOnlyButton() const { return homeOnlyButton_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPushButton* knownConnectionsPopup() const { return knownConnectionsPopup_; }
    // None once the sequence of connections to open at start has ended.
    QGroupBox* autoLoginBox() const { return autoLoginBox_; }
    QPushButton* skipAutoButton() const { return skipAutoButton_; }
    QPushButton* cancelAutoButton() const { return cancelAutoButton_; }
    KWSSHClientPanel* sshClientPanel() const { return sshClientPanel_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    // Escape closes the panel like its close button.
    void reject() override { close(); }

private:
    QWidget* buildForm();
    QWidget* buildAutoLoginBox();
    QWidget* buildButtons();
    std::string protocol() const;
    bool isFTP() const { return protocol() == "FTP"; }
    bool isSSH() const { return protocol() == "SSH"; }
    void selectProtocol(const std::string& name);
    // The FTPUseTLS value, "IfAvailable" for one that names no choice of the popup.
    void selectTlsUse(const std::string& value);
    void protocolChosen();
    // A host and, but for ssh (whose client picks the name), a user.
    bool hasLoginTarget() const;
    void fillFromAutoLoginEntry(const kw::PLDict& entry);
    std::optional<kw::PLDict> nextAutoLoginEntry();
    std::optional<kw::PLDict> storedConnection() const;

    // A connection as the panel names it; the host as its document is named.
    struct ConnectionNames {
        std::string host, user, protocol;
        bool operator==(const ConnectionNames&) const = default;
    };
    ConnectionNames typedConnection() const;
    // The hidden password field holds what a fill put there for the typed connection.
    void passwordFilled();
    // A filled password never goes to a connection other than the one it came from.
    void forgetPasswordOfOtherConnection();
    // Fills the hidden password field from the keyring once it answers, if the panel still
    // names that connection and nobody typed a password meanwhile.
    void lookUpSavedPassword(const kw::PLDict& stored);
    void focusFirstEmptyField();
    void bringToFront();
    void miniaturize() { showMinimized(); }

    QComboBox* protocolPopup_;
    QLineEdit* remoteHostText_;
    QLineEdit* remoteUserText_;
    QLineEdit* remotePasswordText_;
    QLineEdit* remoteVisiblePasswordText_;
    QLineEdit* currentPasswordText_;
    QLineEdit* accountText_;
    QLineEdit* directoryText_;
    QCheckBox* savePassButton_;
    QCheckBox* usePasvButton_;
    QComboBox* useTlsPopup_;
    QCheckBox* homeOnlyButton_;
    QPushButton* loginButton_ = nullptr;
    QPushButton* knownConnectionsPopup_ = nullptr;
    QGroupBox* autoLoginBox_ = nullptr;
    QPushButton* skipAutoButton_ = nullptr;
    QPushButton* cancelAutoButton_ = nullptr;
    KWSSHClientPanel* sshClientPanel_ = nullptr;
    // The next entry of the controller's autoLoginArray() while the sequence runs.
    std::optional<size_t> currentAutoLoginEnum_;
    // The connection whose saved password the hidden field holds; none for one the user typed.
    std::optional<ConnectionNames> passwordSource_;
    // Counts look-ups and fills of the password: a keyring answer applies only to the latest.
    uint64_t passwordLookup_ = 0;
    std::vector<std::string> sshClientCandidates_;
};
