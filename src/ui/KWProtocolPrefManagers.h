// Each protocol's part of the connection preferences: FTP's port, passive mode, links,
// MacBinary and TLS; a shell connection's shell, search path and links, checked again on
// the host when an open connection takes them; the local disks' few settings.
#pragma once

#include "ui/KWConnPrefManager.h"

#include <thread>

class KWFTPConnPrefManager : public KWConnPrefManager {
public:
    KWFTPConnPrefManager();
    ~KWFTPConnPrefManager() override;

    int isUpdated() override;
    void setPreferences() override;
    void refreshPrefsPanel() override;

    QCheckBox* copyLinkButton() const { return copyLinkButton_; }
    QLineEdit* ftpPortText() const { return ftpPortText_; }
    QComboBox* macbPopup() const { return macbPopup_; }
    QComboBox* tlsPopup() const { return tlsPopup_; }

protected:
    kw::PLDict storedFallbacks() const override;
    kw::PLDict documentSettings(KWFileSystemRep& doc) const override;
    void applyToDocument(KWFileSystemRep& doc, const kw::PLDict& values) override;
    void resetProtocolControls() override;
    void completeStoredDict(kw::PLDict& dict) override;

private:
    // The port field follows the global firewall setting.
    void followFirewall();

    QCheckBox* copyLinkButton_;
    QLineEdit* ftpPortText_;
    QComboBox* macbPopup_;
    QComboBox* tlsPopup_;
};

class KWRexecConnPrefManager : public KWConnPrefManager {
public:
    KWRexecConnPrefManager();
    ~KWRexecConnPrefManager() override;

    QLineEdit* remoteShellText() const { return remoteShellText_; }
    QLineEdit* pathText() const { return pathText_; }
    QCheckBox* followLinksButton() const { return followLinksButton_; }
    // The check of the shell tools on the host is under way.
    bool isChecking() const { return checking_; }

protected:
    kw::PLDict storedFallbacks() const override;
    kw::PLDict documentSettings(KWFileSystemRep& doc) const override;
    void applyToDocument(KWFileSystemRep& doc, const kw::PLDict& values) override;
    void resetProtocolControls() override;
    void completeStoredDict(kw::PLDict& dict) override;
    void finishApplying(const std::shared_ptr<KWFileSystemRep>& doc) override;

private:
    QLineEdit* remoteShellText_;
    QLineEdit* pathText_;
    QCheckBox* followLinksButton_;
    std::thread checker_;
    bool checking_ = false;
    bool linksChanged_ = false;
};

class KWLocalConnPrefManager : public KWConnPrefManager {
public:
    KWLocalConnPrefManager();
};
