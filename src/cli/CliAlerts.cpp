#include "cli/CliAlerts.h"

#include "cli/TerminalText.h"
#include "util/StringAdditions.h"

#include <unistd.h>

namespace kwcli {

int CliAlerts::run(const kw::AlertRequest& r) {
    // Removing is what the command asked for.
    if (kw::hasPrefix(r.message, "Do you really want to destroy")) return kw::AlertDefault;
    // So is editing: a name's characters, a file that looks read-only or a link are tried
    // anyway (a save back that fails says so); the editor may hold the terminal meanwhile.
    if (kw::hasPrefix(r.message, "This file contains international characters")) return kw::AlertDefault;
    if (kw::containsString(r.message, " is not writable\nSaving this document back will probably fail") ||
        kw::hasPrefix(r.message, "The document you are trying to save is a link.")) {
        printMessage(r.message);
        return kw::AlertAlternate;
    }
    // A rename onto an existing name: "Cancel" or "Overwrite", put as the panel's questions are.
    if (kw::hasSuffix(r.message, " already exist!")) {
        bool all = false;
        int button = progress_->ask(r.message.substr(0, r.message.size() - 1), {"Replace", "Stop", "", ""}, false, all);
        return button == 1 ? kw::AlertAlternate : kw::AlertDefault;
    }
    // Without a terminal nobody can look at the certificate: never trusted unattended.
    if (r.title == "Untrusted Certificate" && !::isatty(STDIN_FILENO)) {
        printMessage(r.message);
        printMessage("(no terminal to ask: not trusted; --trust-fingerprint FP trusts the certificate with that fingerprint)");
        return kw::AlertDefault;
    }
    // TLS offered and refused: an unattended run that asked for TLS "if available" goes on
    // without it, and says so; --tls always refuses before this is asked.
    if (r.title == "Insecure Connection" && !::isatty(STDIN_FILENO)) {
        // What happened, not the question that follows it.
        printMessage("warning: " + r.message.substr(0, r.message.find('\n')));
        printMessage("(no terminal to ask: logging in without TLS; --tls always refuses such a server)");
        return kw::AlertOther;
    }
    // Warnings found while opening a connection do not stop it.
    if (r.title == "Connection Error" && r.defaultButton == "Continue Anyway") {
        printMessage(r.message);
        return kw::AlertDefault;
    }
    if (r.alternateButton.empty() && r.otherButton.empty()) {
        printMessage(r.message);
        if (!kw::hasPrefix(r.message, "Logfile")) ++failures_;
        return kw::AlertDefault;
    }
    kw::AlertRequest shown = r;
    shown.title = terminalLine(r.title);
    shown.message = terminalMessage(r.message);
    shown.defaultButton = terminalLine(r.defaultButton);
    shown.alternateButton = terminalLine(r.alternateButton);
    shown.otherButton = terminalLine(r.otherButton);
    return terminal_.run(shown);
}

}  // namespace kwcli
