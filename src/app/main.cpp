// The windowed program.
#include "app/KWAppController.h"
#include "cli/CliProtocols.h"
#include "engine/KWProcessPanelManager.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/Signals.h"
#include "platform/UserDefaults.h"
#include "ui/KWAlertDialog.h"
#include "ui/KWApplication.h"
#include "ui/KWImage.h"
#include "ui/KWLaunchLocations.h"
#include "ui/KWLoginPanel.h"
#include "ui/KWScriptRunner.h"
#include "ui/KWViewerFactoryQt.h"
#include "ui/PXAppController.h"
#include "util/StringAdditions.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* kUsage =
    "Usage: kelpwire [--script FILE] [LOCATION...]\n"
    "\n"
    "Kelpwire, a file manager for remote UNIX hosts. Opens a viewer of the local disks and the\n"
    "connection documents (.kwd) or local directories named as LOCATIONs (a path or file:///path).\n"
    "\n"
    "  --script FILE   run the window commands in FILE once started\n"
    "  --help          show this and end\n"
    "  --version       show the version and end\n"
    "Qt's own options (-platform NAME, -display DISPLAY, ...) are taken too.\n"
    "kelpwire-cli is the same program without windows, for terminals and scripts.\n";

}  // namespace

// Until becomeSingleCopy reports First nothing but the arguments and the QApplication exists, so
// the early returns have nothing to undo. From there the order matters: presenter, controllers,
// viewer factory, login panel, windows, event loop, and then the shutdown.
int main(int argc, char** argv) {
    std::vector<std::string> locations;
    std::string script;
    // Read before QApplication is made, so --help and --version answer even where no display can
    // be opened.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("Kelpwire %s\n", KW_VERSION_TEXT);
            return 0;
        } else if (!a.empty() && a[0] != '-') {
            // A relative path is resolved here, against this launch's working directory, since the
            // copy that receives it may have been started in another one: "docs" given in /home/a
            // becomes /home/a/docs.
            locations.push_back(QFileInfo(QString::fromStdString(a)).absoluteFilePath().toStdString());
        }
    }

    kwui::KWApplication app(argc, argv);
    app.setApplicationName("Kelpwire");
    app.setDesktopFileName("kelpwire");
    // A later launch hands what it names to the copy that runs, and ends.
    std::string handOverError;
    switch (app.becomeSingleCopy(locations, &handOverError)) {
    case kwui::KWApplication::Launch::HandedOver: return 0;
    case kwui::KWApplication::Launch::Failed:
        std::fprintf(stderr, "kelpwire: %s\n", handOverError.c_str());
        return 1;
    case kwui::KWApplication::Launch::First: break;
    }

    // Installed ahead of the controllers, so that an alert they raise while starting already finds
    // the dialogs.
    kw::setAlertPresenter(std::make_shared<kwui::KWAlertDialog>());
    kwui::setUpIconTheme();
    KWAppController::initialize();
    KWAppController& controller = KWAppController::shared();
    // Connection documents go to the controller before finishLaunching; the other locations wait
    // until the viewer factory is set.
    for (const auto& l : locations)
        if (kw::hasSuffix(l, ".kwd")) controller.openFile(l);
    // A negative status means go on; zero or more is the exit status, and the program ends before
    // any event loop.
    int status = controller.finishLaunching();
    if (status >= 0) return status;
    kwcli::registerProtocols();
    // Must precede getLocalViewer and openLocation below, which open viewers.
    KWViewerFactory::setShared(std::make_shared<KWViewerFactoryQt>());
    kw::setBeepHandler([]() { QApplication::beep(); });
    PXAppController::shared().setUp();
    app.setLaunchHandler(kwui::openHandedOverLocations);
    kw::quitOnSignals([]() { PXAppController::shared().quit(); });
    // Qt would otherwise end exec() by itself when the last window closes; here the end is left to
    // PXAppController.
    app.setQuitOnLastWindowClosed(false);

    // Lives on main's stack while both controllers hold its address.
    KWLoginPanel loginPanel;
    controller.setLoginPanelHost(&loginPanel);
    PXAppController::shared().setLoginPanel(&loginPanel);
    // A .kwd document counts as a location too, so naming only one opens no local viewer unless
    // the user default asks for it.
    if (kw::UserDefaults::standard().boolForKey("ShowLocalBrowser") || locations.empty()) controller.getLocalViewer(true);
    for (const auto& l : locations)
        if (!kw::hasSuffix(l, ".kwd")) kwui::openLocation(l);
    // After the viewers, so that the panel is in front when it steps through the connections
    // to open; otherwise it stays out of the way unless the user asked for it.
    controller.loadConnections();
    if (!loginPanel.isVisible() && kw::UserDefaults::standard().boolForKey("KWDisplayLoginAtStartup"))
        loginPanel.newDocument();
    // A script that fails is reported but neither ends the program nor changes its exit status.
    std::string error;
    if (!script.empty() && !kwui::runScriptFile(script, &error)) std::fprintf(stderr, "kelpwire: %s\n", error.c_str());

    PXAppController::shared().quitWithLastViewer();
    int result = app.exec();
    KWFileRep::leaveTreesAtExit();
    controller.shutdown();
    // The shared controllers outlive main's locals, so their pointers are cleared before
    // loginPanel is destroyed.
    controller.setLoginPanelHost(nullptr);
    PXAppController::shared().setLoginPanel(nullptr);
    return result;
}
