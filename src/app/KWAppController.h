// The application controller: start-up, the process-wide objects, protocol mappings, the
// log file, uncaught-failure reports and quitting. The windowed front end adds its panels
// and menus on top of this; the headless one uses it as it is.
#pragma once

#include "model/KWDocumentClass.h"
#include "platform/PropertyList.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KWFileSystemRep;

class KWAppController {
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

    const std::string& appVersion() const { return appVersion_; }
    static std::string majorVersion() { return "2"; }

    // Protocol name to document class.
    const kw::PLDict& protocolMappings() const { return protocolMappings_; }
    void readProtocolMappings();
    const KWDocumentClass* classObjectForProtocol(const std::string& protocol);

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
    const std::string& sshClientPathDefault() const { return sshClientPathDefault_; }

    // Every open document, the Local File Viewer's included.
    std::vector<std::shared_ptr<KWFileSystemRep>>& docArray() { return docArray_; }
    const std::vector<std::shared_ptr<KWFileSystemRep>>& docArray() const { return docArray_; }
    // Document path to open document.
    std::map<std::string, std::shared_ptr<KWFileSystemRep>>& connectionDict() { return connectionDict_; }
    bool isLocalViewerDocument(const KWFileSystemRep* doc) const;

    // Forgets every document and the globals; for tests only.
    void resetForTesting();

private:
    KWAppController() = default;

    std::string appVersion_ = "0.01";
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
