// kelpwire-cli: the headless front end over the same documents and operations.
#include "app/KWAppController.h"
#include "platform/Alert.h"
#include "platform/CoreApplication.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* kUsage =
    "Usage: kelpwire-cli [--help | --version]\n"
    "\n"
    "The headless front end of Kelpwire, a file manager for remote UNIX hosts.\n"
    "\n"
    "Options:\n"
    "  --help      show this text\n"
    "  --version   show the program's version\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("kelpwire-cli (Kelpwire) %s\n", KW_VERSION_TEXT);
        return 0;
    }
    kw::CoreApplication app(argc, argv);
    kw::setAlertPresenter(std::make_shared<kw::TerminalAlertPresenter>());
    KWAppController::initialize();
    KWAppController::shared().initGlobals();
    std::fprintf(stderr, "kelpwire-cli: unknown command \"%s\"\n\n%s", first.c_str(), kUsage);
    return 2;
}
