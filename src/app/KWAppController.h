// The application controller: start-up, the process-wide objects, protocol mappings, the
// log file, uncaught-failure reports and quitting. The windowed front end adds its panels
// and menus on top of this; the headless one uses it as it is.
#pragma once

#include "app/KWConnectionDocuments.h"
#include "model/KWDocumentClass.h"
#include "model/KWDocumentController.h"
#include "platform/PropertyList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KWFileSystemRep;

// The login panel, which the windowed front end provides: it is filled and shown for a
// connection to open, steps through the connections to open at start, and comes back for
// a connection that failed.
class KWLoginPanelHost {
public:
    virtual ~KWLoginPanelHost() = default;
    struct Fill {
        std::string host, user, password, account, protocol, dirPath;
        std::string tlsUse;  // FTPUseTLS; empty: the default
        bool isPassive = false, homeOnly = false, savesPassword = false;
    };
    // Fills and shows the panel; an empty fill shows the next connection to open at start.
    virtual void runLoginPanel(const Fill& fill) = 0;
    // Steps through the controller's autoLoginArray(), one connection at a time.
    virtual void startAutoLogin() = 0;
    // Ends that sequence; with `miniaturize` the panel gets out of the way.
    virtual void finishAutoLogin(bool miniaturize) = 0;
    virtual void reRunLoginPanelFor(KWFileSystemRep* doc) = 0;
};

class KWAppController : public KWDocumentController {
public:
    static KWAppController& shared();

    // Class initialisation: registers the user defaults ("GlobalDefaults.dict" overlaid with
    // the values set in code). Safe to call more than once.
    static void initialize();
    static bool globalDefaultsFound();
    // The values set in code, which replace those of the file.
    static kw::PLDict codeDefaults();

    // Creates the process-wide objects; answers 1.
    int initGlobals();
    bool globalsInitialized() const { return globalsInitialized_; }

    // The launch steps that need no window. Answers -1 to go on, or the exit status with
    // which the process must stop.
    int finishLaunching();

    std::string appVersion() const override { return appVersion_; }
    static std::string majorVersion() { return "2"; }

    // Protocol name to document class.
    const kw::PLDict& protocolMappings() const { return protocolMappings_; }
    void readProtocolMappings();
    const KWDocumentClass* classObjectForProtocol(const std::string& protocol);
    // The protocol's own port; 0 for a protocol without one or unknown.
    uint16_t protocolPort(const std::string& protocol) const;

    // Opens or closes the log file to match KWLoggingLevel.
    void checkLogFile();
    std::string logFilePath();

    // Uncaught failures: the reason is kept and the report shown later on the main thread.
    void uncaughtException(const std::string& name, const std::string& reason);
    void errorReport();
    std::string lastExceptionReason() const;

    // Quitting: confirmation when remote connections are open; 1 quit, 0 stay.
    std::string quitConfirmationMessage() const;
    int applicationShouldTerminate();

    void transferStarted();
    void transferEnded();
    int totalTransferCount() const { return totalTransferCount_; }

    bool usesSocksProxy() const;
    bool usesFirewallToolkit() const;

    // The private temporary directory for local copies and transfer files.
    const std::string& localTempDirectory() const { return localTempDirectory_; }
    int imageSize() const { return imageSize_; }
    int animateAppIcon() const { return animateAppIcon_; }
    void setAnimateAppIcon(int animate) { animateAppIcon_ = animate; }
    const std::string& sshClientPathDefault() const { return sshClientPathDefault_; }
    void setSshClientPathDefault(std::string path) { sshClientPathDefault_ = std::move(path); }

    // Every open document, the Local File Viewer's included.
    std::vector<std::shared_ptr<KWFileSystemRep>>& docArray() { return docArray_; }
    const std::vector<std::shared_ptr<KWFileSystemRep>>& docArray() const { return docArray_; }
    // Document path to open document.
    std::map<std::string, std::shared_ptr<KWFileSystemRep>>& connectionDict() { return connectionDict_; }
    bool isLocalViewerDocument(const KWFileSystemRep* doc) const;

    // ---- Connection documents and known connections
    KWConnectionDocuments& documents() { return documents_; }
    std::string docPathForHost(const std::string& host, const std::string& user, const std::string& protocol) override;
    // Builds the menus of known connections and starts the ones to open automatically.
    void loadConnections();
    const KWConnectionMenu& knownConnections() const { return knownConnections_; }
    const std::vector<kw::PLDict>& autoLoginArray() const { return autoLoginArray_; }
    // The login panel is done with the connections to open at start.
    void releaseAutoLoginArray() { autoLoginArray_.clear(); }
    void reloadConnectionMenus();
    // Brings an open connection forward or fills the login panel from its document.
    void openKnownConnectionFor(const std::string& host, const std::string& user, const std::string& protocol);
    // The password a stored connection logs in with: the keyring's, else the older stored
    // form; none when the connection does not save its password.
    std::string storedPasswordFor(const kw::PLDict& stored) const;
    // The same without waiting for the keyring: `done` runs on the main thread, at once when
    // the keyring is not asked.
    void storedPasswordFor(const kw::PLDict& stored, std::function<void(const std::string&)> done) const;
    // Opens the connection described by a login dictionary over its stored document.
    std::shared_ptr<KWFileSystemRep> initiateConnectionWithDict(const kw::PLDict& dict, bool homeOnly);
    std::shared_ptr<KWFileSystemRep> loadConnectionWithDict(const kw::PLDict& dict);
    void launchNewConnection(const std::shared_ptr<KWFileSystemRep>& doc) override;
    // The shell asks to open a connection document.
    int openFile(const std::string& path);
    // The Local File Viewer's document, made when there is none; with `show` its viewers open.
    std::shared_ptr<KWFileSystemRep> getLocalViewer(bool show);
    std::shared_ptr<KWFileSystemRep> localViewerDocument() override { return getLocalViewer(false); }
    void localViewerDidRelease() override;
    void freeDoc(KWFileSystemRep* doc) override;
    void reRunLoginPanelFor(KWFileSystemRep* doc) override;
    std::shared_ptr<KWFileSystemRep> findDocWithID(const std::string& id) const;
    bool isLastConnection(const KWFileSystemRep* doc) const;
    void setLoginPanelHost(KWLoginPanelHost* host) { loginPanel_ = host; }
    bool normalLaunch() const { return normalLaunch_; }

    // Lets go of every document before the application object goes.
    void shutdown();

    // Forgets every document and the globals; for tests only.
    void resetForTesting();

private:
    KWAppController() = default;

    void addDocument(const std::shared_ptr<KWFileSystemRep>& doc);

    std::string appVersion_ = "0.01";
    KWConnectionDocuments newDocuments() {
        return KWConnectionDocuments([this](const std::string& protocol) { return protocolPort(protocol); });
    }
    KWConnectionDocuments documents_ = newDocuments();
    KWConnectionMenu knownConnections_;
    std::vector<kw::PLDict> autoLoginArray_;
    std::shared_ptr<KWFileSystemRep> localViewerDoc_;
    std::string launchDocPath_;
    bool normalLaunch_ = true;
    KWLoginPanelHost* loginPanel_ = nullptr;
    bool globalsInitialized_ = false;
    kw::PLDict protocolMappings_;
    std::map<std::string, const KWDocumentClass*> protocolClassCache_;
    std::vector<std::shared_ptr<KWFileSystemRep>> docArray_;
    std::map<std::string, std::shared_ptr<KWFileSystemRep>> connectionDict_;
    std::string logFilePath_;
    mutable std::mutex exceptionMutex_;
    std::string lastExceptionReason_;
    std::string localTempDirectory_;
    std::string sshClientPathDefault_;
    int imageSize_ = 32;
    int animateAppIcon_ = 0;
    int totalTransferCount_ = 0;
};
