/*
 * Starts the program, keeps what the rest of it shares, and winds it down. initialize registers
 * the defaults first, because initGlobals reads its settings from them and finishLaunching gives
 * up when their file was not found. initGlobals then loads the table from protocol to class name,
 * sets up logging and hooks in the failure handler and transfer observer. Later, protocol lookups
 * go through that table, failures pass from the handler to a queued alert, and quitting works
 * through the list of open documents. Two flags make each setup step run once per process.
 */
#include "app/KWAppController.h"

#include "documents/ImageServer.h"
#include "documents/KWDocumentMonitor.h"
#include "engine/KWProcessPanelManager.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

#include <ctime>

namespace {
// Stays false until initialize has read a dictionary; finishLaunching returns 1 while it is false.
bool gGlobalDefaultsFound = false;
bool gInitialized = false;
}  // namespace

KWAppController& KWAppController::shared() {
    // Built on the first call and kept for the rest of the process, so the handlers that call
    // shared() later reach the same object.
    static KWAppController controller;
    return controller;
}

// ---- Defaults ------------------------------------------------------------------------------

kw::PLDict KWAppController::codeDefaults() {
    kw::PLDict d;
    // The login name serves twice: for the user joe, KWAnonymousPasswd becomes "joe@" and
    // KWSocksUserId plain "joe".
    std::string login = kw::loginName();
    // The desktop's default handler stands in for the platform's demo text editor.
    d.set("KWAnonymousPasswd", login + "@");
    d.set("KWDefaultOpenApp", "xdg-open");
    d.set("KWAppForHiddenFiles", "xdg-open");
    d.set("KWImageSize", "32");
    d.set("KWCompressedExtensions", "Z,gz");
    d.set("UsesThreads", "YES");
    d.set("SeenIntlOpenWarning", "NO");
    d.set("KWFMFix1", "YES");
    d.set("KWSocksUserId", login);
    return d;
}

void KWAppController::initialize() {
    if (gInitialized) return;
    // Set before the file is read, so a failed read is not tried again by a later call.
    gInitialized = true;
    std::string error;
    auto file = kw::readPropertyListFile(kw::resourcePath("GlobalDefaults.dict"), &error);
    // Without a dictionary nothing is registered, not even the values of codeDefaults. Only a read
    // that gave an error text is logged.
    if (!file || !file->isDict()) {
        gGlobalDefaultsFound = false;
        if (!error.empty()) kw::logFailure("KWAppController", "initialize", error);
        return;
    }
    gGlobalDefaultsFound = true;
    kw::PLDict defaults = file->dict();
    // The values set in code replace the file's for the same key: a KWImageSize of 48 in the file
    // is registered as 32. Keys found only in the file pass through unchanged.
    for (const auto& [key, value] : codeDefaults()) defaults.set(key, value);
    kw::UserDefaults::standard().registerDefaults(defaults);
}

bool KWAppController::globalDefaultsFound() { return gGlobalDefaultsFound; }

// ---- Globals -------------------------------------------------------------------------------

int KWAppController::initGlobals() {
    if (globalsInitialized_) return 1;
    // Set at the start, so a call that comes back here during the setup returns at once instead of
    // installing everything twice.
    globalsInitialized_ = true;
    kw::UserDefaults& defaults = kw::UserDefaults::standard();
    animateAppIcon_ = static_cast<int>(defaults.integerForKey("KWAnimateAppIcon"));
    // Read as a float and cut toward zero, so 32.9 gives 32.
    imageSize_ = static_cast<int>(defaults.floatForKey("KWImageSize"));
    sshClientPathDefault_ = defaults.stringForKey("SSHClientPath");
    kw::setUncaughtExceptionHandler(
        [](const std::string& name, const std::string& reason) { shared().uncaughtException(name, reason); });
    kw::setMainThread();
    ImageServer::setupWithTypes();
    KWDocumentController::setShared(this);
    // A positive delta counts as a start; anything else, zero included, counts as an end.
    KWProcessPanelManager::shared().setTransferObserver([this](int delta) {
        if (delta > 0)
            transferStarted();
        else
            transferEnded();
    });
    readProtocolMappings();
    if (protocolMappings_.empty())
        kw::runAlert("Alert", "Cannot find ProtocolClassMappings.dict in the AppWrapper, exiting...");
    // The level has to be set before checkLogFile, which decides from it whether to open or close
    // the log.
    kw::setLoggingLevel(static_cast<int>(defaults.integerForKey("KWLoggingLevel")));
    checkLogFile();
    std::string error;
    localTempDirectory_ = kw::privateTempDirectory(&error);
    // A failure here is only logged; setup goes on with an empty directory path.
    if (localTempDirectory_.empty()) kw::logFailure("KWAppController", "initGlobals", error);
    KWDocumentMonitor::install();
    return 1;
}

void KWAppController::readProtocolMappings() {
    auto v = kw::readPropertyListFile(kw::resourcePath("ProtocolClassMappings.dict"));
    // A missing file and one that holds no dictionary both give an empty table, which is what the
    // callers test for.
    protocolMappings_ = v && v->isDict() ? v->dict() : kw::PLDict();
}

// Looks up in two steps, protocol to class name and class name to registered class. Only hits are
// cached, so an unknown protocol is looked up again, and raises its alert again, on each call.
const KWDocumentClass* KWAppController::classObjectForProtocol(const std::string& protocol) {
    if (auto it = protocolClassCache_.find(protocol); it != protocolClassCache_.end()) return it->second;
    if (const KWDocumentClass* cls = KWDocumentClassRegistry::classNamed(protocolMappings_.string(protocol))) {
        protocolClassCache_[protocol] = cls;
        return cls;
    }
    kw::runAlert("Alert", "Cannot find class object for " + protocol);
    return nullptr;
}

uint16_t KWAppController::protocolPort(const std::string& protocol) const {
    const KWDocumentClass* cls = KWDocumentClassRegistry::classNamed(protocolMappings_.string(protocol));
    // Gives 0 without an alert when the class is unknown or supplies no port function.
    return cls && cls->protocolPort ? cls->protocolPort() : 0;
}

// ---- Launch --------------------------------------------------------------------------------

int KWAppController::finishLaunching() {
    appVersion_ = "Version 2.60 October 1998";
    if (std::time(nullptr) == static_cast<std::time_t>(-1))
        kw::runAlert("Alert", "Could not determine current date, something is wrong with the installation!!");
    if (!globalsInitialized_) initGlobals();
    if (!globalDefaultsFound()) {
        kw::runAlert("Alert", "Cannot find GlobalDefaults.dict, exiting...");
        return 1;
    }
    if (kw::runningAsRoot()) {
        int answer = kw::runAlert("Alert", "You are running as root!\n\n(I hope you have a recent system backup\xE2\x80\xA6)",
                                  "Quit", "Continue");
        if (answer == kw::AlertDefault) return 0;
    }
    if (protocolMappings_.empty()) {
        kw::runAlert("Alert", "Cannot find ProtocolClassMappings.dict in the AppWrapper, exiting...");
        return 1;
    }
    // Copies of remote documents left by an earlier run go; only this copy of the program
    // cleans, and only inside its own document directory.
    if (auto error = KWDocumentMonitor::cleanTempDirectoryForFSRep(nullptr))
        kw::runAlert("Alert", KWDocumentMonitor::documentRootDirectory() +
                                  " already exist and cannot be removed for the following reason:\n" + *error +
                                  ".\nOpening documents may fail for this reason. Please try to remove it manually");
    return -1;
}

// ---- Log file ------------------------------------------------------------------------------

std::string KWAppController::logFilePath() {
    // The name holds the time of the first call, such as KWLOG900000000.kwl, so it is kept; built
    // anew, it would differ a second later and no longer match the open file.
    if (logFilePath_.empty()) {
        // A directory of the user's own: a shared temporary directory would let others
        // plant a file or a link under the name.
        logFilePath_ = kw::stateDirectory() + "/KWLOG" + std::to_string(static_cast<long long>(std::time(nullptr))) + ".kwl";
    }
    return logFilePath_;
}

void KWAppController::checkLogFile() {
    std::string path = logFilePath();
    if (kw::loggingLevel() > 0 && !kw::LogFile::isOpen()) {
        // Cuts the file name off: "/a/KWLOG5.kwl" leaves "/a", which must exist before the log can
        // be opened.
        std::string dir = path.substr(0, path.rfind('/'));
        std::string error;
        if (kw::ensurePrivateDirectory(dir, &error) && kw::LogFile::open(path, &error))
            kw::runAlert("Alert", "Logfile opened at " + path);
        else
            kw::runAlert("Alert", "Failed to open logfile " + path + ", logging is disabled");
    } else if (kw::loggingLevel() <= 0 && kw::LogFile::isOpen()) {
        kw::LogFile::close();
        kw::runAlert("Alert", "Logfile " + path + " closed");
    }
}

// ---- Failures ------------------------------------------------------------------------------

void KWAppController::uncaughtException(const std::string& name, const std::string& reason) {
    {
        // Held for the assignment alone, so logging and queuing run without the lock.
        std::lock_guard lock(exceptionMutex_);
        lastExceptionReason_ = reason;
    }
    kw::logPlatform(name + ": " + reason);
    // Shown later on the main thread, outside the failing code; reports that come close
    // together collapse into one, showing the latest reason.
    kw::queueSelector(this, "errorReport", []() { shared().errorReport(); });
}

std::string KWAppController::lastExceptionReason() const {
    // Returns a copy made under the lock, since a failure may replace the text while the alert
    // shows it.
    std::lock_guard lock(exceptionMutex_);
    return lastExceptionReason_;
}

void KWAppController::errorReport() {
    kw::runAlert("Internal Error", lastExceptionReason() + "\nPlease restart Kelpwire as soon as possible");
}

// ---- Quitting ------------------------------------------------------------------------------

bool KWAppController::isLocalViewerDocument(const KWFileSystemRep* doc) const { return doc && doc->isLocal(); }

std::string KWAppController::quitConfirmationMessage() const {
    std::string lines;
    for (const auto& doc : docArray_) {
        if (isLocalViewerDocument(doc.get())) continue;
        int ops = doc->numOps();
        if (ops > 0)
            lines += "Host:  " + doc->remoteHostName() + "  (" + std::to_string(ops) + " Active Processes)\n";
        else
            lines += "Host:  " + doc->remoteHostName() + "\n";
    }
    // An empty result means that no remote connection is open, and applicationShouldTerminate then
    // asks nothing.
    if (lines.empty()) return {};
    return "Are you sure you want to quit Kelpwire ?\n\nYou have the following connections open:\n\n" + lines;
}

int KWAppController::applicationShouldTerminate() {
    std::string message = quitConfirmationMessage();
    // Cancelling returns 0 before anything is closed or saved.
    if (!message.empty() && kw::runAlert("", message, "Quit", "Cancel") != kw::AlertDefault) return 0;
    auto docs = docArray_;  // closing changes the list
    for (const auto& doc : docs)
        if (!isLocalViewerDocument(doc.get())) doc->closeConnection();
    for (const auto& doc : docs)
        if (isLocalViewerDocument(doc.get())) doc->saveState();
    kw::LogFile::close();
    return 1;
}

// ---- Small things --------------------------------------------------------------------------

void KWAppController::transferStarted() {
    // Start and end test the same setting, so the count returns to zero only if the setting stays
    // the same between them.
    if (animateAppIcon_ > 0) ++totalTransferCount_;
}

void KWAppController::transferEnded() {
    if (animateAppIcon_ > 0) --totalTransferCount_;
}

bool KWAppController::usesSocksProxy() const { return kw::UserDefaults::standard().boolForKey("KWUseSocksProxy"); }

bool KWAppController::usesFirewallToolkit() const {
    return kw::UserDefaults::standard().boolForKey("KWUseFirewallToolkit");
}

void KWAppController::shutdown() {
    connectionDict_.clear();
    localViewerDoc_.reset();
    docArray_.clear();
    KWProcessPanelManager::shared().reset();
    kw::LogFile::close();
}

void KWAppController::resetForTesting() {
    docArray_.clear();
    localViewerDoc_.reset();
    autoLoginArray_.clear();
    knownConnections_ = {};
    documents_ = newDocuments();
    normalLaunch_ = true;
    loginPanel_ = nullptr;
    connectionDict_.clear();
    protocolClassCache_.clear();
    globalsInitialized_ = false;
    ImageServer::resetForTesting();
    logFilePath_.clear();
    kw::LogFile::close();
    // With both run-once flags cleared, initialize and initGlobals do their work again;
    // gGlobalDefaultsFound keeps its old value until initialize sets it.
    gInitialized = false;
}
