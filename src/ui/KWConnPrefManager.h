// The settings of one connection, on one of two targets: an open connection, whose document
// takes the changes at once and saves itself, or a stored one, whose document file is
// rewritten. Each protocol's manager adds its own controls to the common ones.
#pragma once

#include "platform/PropertyList.h"
#include "ui/KWPrefManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWFileSystemRep;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;

class KWConnPrefManager : public KWPrefManager {
public:
    // What the login panel hears after a connection's settings were stored or applied.
    using PrefsChanged = std::function<void(const std::string& host, const std::string& user,
                                            const std::string& protocol, bool isPassive, bool homeOnly)>;

    KWConnPrefManager();
    ~KWConnPrefManager() override;

    QWidget* connPrefView() const { return view_; }
    void setPrefsChangedHandler(PrefsChanged handler) { prefsChanged_ = std::move(handler); }

    // ---- Targets
    void setCurrentFsRep(const std::shared_ptr<KWFileSystemRep>& doc);
    std::shared_ptr<KWFileSystemRep> currentFsRep() const { return currentFsRep_.lock(); }
    void setStoredConnection(const std::string& path, const kw::PLDict& dict);
    const std::optional<kw::PLDict>& unopenedConnDict() const { return unopenedConnDict_; }
    const std::string& dictPath() const { return dictPath_; }
    // The open target is closing: its edits are not asked about any more.
    bool aboutToClose() const;
    std::string remoteHostName() const;
    std::string remoteUserName() const;
    // The panel closed: no target any more.
    void windowWillClose();

    // ---- Actions
    int isUpdated() override;
    void dataChanged() override;
    void setPreferences() override;
    void resetDefaults() override;
    void refreshPrefsPanel() override;
    // Removes the stored connection (its document and saved password) and hides the panel.
    void removePreferences();
    void cancel();

    // ---- Controls (null where a protocol has none)
    QLineEdit* invalidationText() const { return invalidationText_; }
    QLineEdit* maxConnText() const { return maxConnText_; }
    QLineEdit* maxPersConnText() const { return maxPersConnText_; }
    QLineEdit* persConnTimeoutText() const { return persConnTimeoutText_; }
    QCheckBox* autoOpenButton() const { return autoOpenButton_; }
    QCheckBox* homeOnlyButton() const { return homeOnlyButton_; }
    QCheckBox* allFilesButton() const { return allFilesButton_; }
    QCheckBox* memorySaveButton() const { return memorySaveButton_; }
    QCheckBox* monitorButton() const { return monitorButton_; }
    QCheckBox* pasvButton() const { return pasvButton_; }
    QComboBox* encodingsPopup() const { return encodingsPopup_; }
    QPushButton* deletePrefsButton() const { return deletePrefsButton_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    // Which common controls a protocol's view has.
    struct Common {
        bool limits = true;    // connection limits and idle time
        bool openings = true;  // auto-open, home-only, monitor
        bool encoding = true;
    };
    // Builds the common part of the view; a protocol's manager adds its rows to form().
    void buildView(const std::string& title, Common common);
    QFormLayout* form() const { return form_; }
    // The protocol's controls join the comparison, the storing and the showing.
    void bind(std::string key, KWPrefBinding::Kind kind, QWidget* control);

    // The target's settings by key: for a stored connection its entries over what a
    // missing entry means; for an open one the document's values.
    kw::PLDict targetSettings() const;
    virtual kw::PLDict storedFallbacks() const;
    virtual kw::PLDict documentSettings(KWFileSystemRep& doc) const;
    // Gives the open document the controls' values; the limits are already in range.
    virtual void applyToDocument(KWFileSystemRep& doc, const kw::PLDict& values);
    // What the protocol adds to a reset.
    virtual void resetProtocolControls() {}
    // A stored connection shown for the first time may gain entries.
    virtual void completeStoredDict(kw::PLDict& dict) { (void)dict; }
    // After the open document took the common values and saved: the protocol's own steps.
    virtual void finishApplying(const std::shared_ptr<KWFileSystemRep>& doc) { (void)doc; }
    // The controls' values by key.
    kw::PLDict controlSettings() const;
    void tellLoginPanel(const std::string& host, const std::string& user, const std::string& protocol, bool passive,
                        bool homeOnly);
    void saveAndUpdate(const std::shared_ptr<KWFileSystemRep>& doc);

    bool needReload_ = false;

private:
    void fillEncodings();
    bool applyStored(const kw::PLDict& values);

    QWidget* view_ = nullptr;
    QFormLayout* form_ = nullptr;
    std::vector<KWPrefBinding> bindings_;
    QLineEdit *invalidationText_ = nullptr, *maxConnText_ = nullptr, *maxPersConnText_ = nullptr,
              *persConnTimeoutText_ = nullptr;
    QCheckBox *autoOpenButton_ = nullptr, *homeOnlyButton_ = nullptr, *allFilesButton_ = nullptr,
              *memorySaveButton_ = nullptr, *monitorButton_ = nullptr;
    QComboBox* encodingsPopup_ = nullptr;
    QPushButton *deletePrefsButton_ = nullptr, *resetButton_ = nullptr, *cancelButton_ = nullptr;
    std::weak_ptr<KWFileSystemRep> currentFsRep_;
    std::string dictPath_;
    std::optional<kw::PLDict> unopenedConnDict_;
    PrefsChanged prefsChanged_;

protected:
    QCheckBox* pasvButton_ = nullptr;
};
