/*
 * Turns a text file into lists of words and carries them out one line at a time from Qt's event
 * loop. runScriptFile reads the lines and schedules the first step; a step runs one command and
 * schedules the next through later, so the windows can repaint and other work can go on in
 * between. The position and the wait timer live in a Script that the pending timer call keeps
 * alive. A command that has to wait moves the position back and is run again shortly. One that
 * cannot be carried out asks the application to exit and schedules nothing more.
 */
#include "ui/KWScriptRunner.h"

#include "app/KWAppController.h"
#include "model/KWFileSystemRep.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "ui/KWBrowserMatrix.h"
#include "ui/KWBrowserView.h"
#include "ui/KWDisplayManager.h"
#include "ui/KWGlobalPrefManager.h"
#include "ui/KWInspectorController.h"
#include "ui/KWLoginPanel.h"
#include "ui/KWScriptedDrag.h"
#include "ui/KWShelfMatrix.h"
#include "ui/KWSliderMatrix.h"
#include "ui/PXAppController.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <memory>

namespace kwui {

namespace {

// How long a wait may last before the script gives up.
constexpr qint64 kWaitLimitMs = 60 * 1000;
constexpr int kPollMs = 100;
constexpr int kPauseMs = 300;
constexpr int kStartMs = 500;
constexpr int kExitFailed = 1;

struct Script {
    std::vector<std::vector<std::string>> lines;
    size_t next = 0;
    // One timer serves all the waiting commands, as only one line runs at a time. It is valid only
    // while a wait is under way, so whatever ends a wait must invalidate it, or the next would
    // begin with time already used up.
    QElapsedTimer waiting;  // started at the first look of a wait
};

void step(std::shared_ptr<Script> script);

// The lambda holds its own reference to the script, which keeps it alive until the step has run.
void later(std::shared_ptr<Script> script, int ms) {
    QTimer::singleShot(ms, qApp, [script]() { step(script); });
}

// QApplication::exit only asks the event loop to end and control comes back here, so a caller has
// to return by itself.
void fail(const std::string& why) {
    std::fprintf(stderr, "kelpwire: script: %s\n", why.c_str());
    kw::logPlatform("script: " + why);
    QApplication::exit(kExitFailed);
}

// Finds the entry in its parent's listing, which works for files as well as directories. The
// listing is validated first; a missing viewer, parent or entry gives nullptr.
KWFileRepPtr localEntry(const std::string& path) {
    auto doc = KWAppController::shared().getLocalViewer(false);
    auto parent = kw::stringByDeletingLastPathComponent(path, '/');
    if (!doc || !parent) return nullptr;
    KWFileRepPtr dir = doc->directoryForPath(*parent);
    if (!dir) return nullptr;
    dir->validateNow(false);
    return dir->fileWithName(kw::lastPathComponent(path, '/'));
}

// With two viewers open, "2" picks all[1], while "0" and "3" give nullptr, which the callers
// check.
KWDisplayManager* viewerNumber(const std::string& number) {
    std::vector<KWDisplayManager*> all = KWDisplayManager::allViewers();
    long n = kw::integerValue(number);
    return n >= 1 && n <= static_cast<long>(all.size()) ? all[static_cast<size_t>(n - 1)] : nullptr;
}

// A column counts only once its directory's status is valid, so one still being read keeps a wait
// going. The path has to equal fullPath() exactly.
bool listsDirectory(KWDisplayManager* v, const std::string& path) {
    if (!v || !v->browserView()) return false;
    for (int c = 0; c < v->browserView()->numColumns(); ++c) {
        KWBrowserMatrix* col = v->browserView()->column(c);
        if (col && col->directoryRep() && col->directoryRep()->fullPath() == path &&
            col->directoryRep()->repStatus() == KWStatusValid)
            return true;
    }
    return false;
}

// The slider cell of the viewer's current directory: its current file's, or that file's
// directory's when the current file is no directory.
int currentDirectoryCell(KWDisplayManager* v) {
    KWSliderMatrix* s = v->sliderMatrix();
    int tag = s->currentColumn();
    KWFileRepPtr rep = s->repAt(tag);
    // With a file at cell 3 the answer is 2; cell 0 stays, as there is none before it.
    if (rep && !rep->isDirectory() && tag > 0) --tag;
    return tag;
}

Qt::KeyboardModifiers modifiersFor(const std::string& op) {
    if (op == "copy") return Qt::ControlModifier;
    if (op == "move") return Qt::ShiftModifier;
    if (op == "link") return Qt::ControlModifier | Qt::ShiftModifier;
    return Qt::NoModifier;
}

// An unreadable file and an empty first line both give an empty string, which login refuses.
std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A wait: true when done; false to look again shortly; gives up after the limit.
bool waited(Script& script, bool done, const std::string& what) {
    if (done) {
        script.waiting.invalidate();
        return true;
    }
    // The limit counts from the first look that fails. With a look every 100 ms, a wait gives up
    // after about 600 of them at most.
    if (!script.waiting.isValid()) script.waiting.start();
    if (script.waiting.elapsed() > kWaitLimitMs) {
        script.waiting.invalidate();
        fail("gave up waiting for " + what);
    }
    return false;
}

// The position moves on before the command runs, so going back by one repeats the line. At the end
// of the script nothing more is scheduled and the program stays open unless a quit came first.
void step(std::shared_ptr<Script> script) {
    if (script->next >= script->lines.size()) return;
    const auto& words = script->lines[script->next++];
    const std::string& cmd = words[0];
    // A missing argument reads as an empty string instead of running past the end of the words.
    auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
    int pause = kPauseMs;
    auto again = [&]() {
        --script->next;  // the same line again, shortly
        pause = kPollMs;
    };
    if (cmd == "open") {
        auto doc = KWAppController::shared().getLocalViewer(false);
        KWFileRepPtr dir = doc && kw::pathExists(arg(1)) ? doc->directoryForPath(arg(1)) : nullptr;
        if (!dir || !KWDisplayManager::getNewViewerRootedAt(nullptr, doc.get(), nullptr, 2, dir))
            return fail("cannot open a viewer at " + arg(1));
    } else if (cmd == "select") {
        KWDisplayManager* v = KWDisplayManager::current();
        KWFileSystemRep* fs = v ? v->fileSystemRep() : nullptr;
        if (!fs) return fail("select: no viewer");
        // A directory is shown as typed; a file once its directory is listed.
        auto parentPath = kw::stringByDeletingLastPathComponent(arg(1), fs->separatorChar());
        KWFileRepPtr parent = parentPath ? fs->directoryForPath(*parentPath) : nullptr;
        // A local directory is validated on the spot, so an entry not found here is not waited
        // for; the path goes to selectPathWithString instead.
        if (fs->isLocal() && parent) parent->validateNow(false);
        KWFileRepPtr entry = parent ? parent->fileWithName(kw::lastPathComponent(arg(1), fs->separatorChar())) : nullptr;
        if (entry && !entry->isDirectory()) {
            // An earlier look at this same line may have started the timer, and this branch ends
            // the wait without going through waited.
            script->waiting.invalidate();
            v->loadRep(entry);
        } else if (entry || fs->isLocal() || !parent) {
            script->waiting.invalidate();
            v->selectPathWithString(arg(1));
        } else {
            // An idle timer marks the first look, so the directory is loaded once and not again at
            // each poll.
            if (!script->waiting.isValid()) v->loadRep(parent);  // listed, then looked at again
            if (!waited(*script, false, arg(1) + " to be listed")) again();
        }
    } else if (cmd == "front") {
        KWDisplayManager* v = viewerNumber(arg(1));
        if (!v) return fail("no viewer " + arg(1));
        v->window()->raise();
        v->window()->activateWindow();
        // Called directly too, so the viewer's handling does not hang on the window system
        // reporting the activation.
        v->windowDidBecomeKey();
    } else if (cmd == "place") {
        KWDisplayManager* v = viewerNumber(arg(1));
        if (!v || words.size() < 4) return fail("place N X Y: no viewer " + arg(1));
        v->window()->move(static_cast<int>(kw::integerValue(arg(2))), static_cast<int>(kw::integerValue(arg(3))));
    } else if (cmd == "copy") {
        KWFileRepPtr source = localEntry(arg(1));
        auto doc = KWAppController::shared().getLocalViewer(false);
        KWFileRepPtr target = doc ? doc->directoryForPath(arg(2)) : nullptr;
        if (!source || !target) return fail("cannot copy " + arg(1) + " into " + arg(2));
        target->validateNow(false);
        target->fileOp(KWOpCopy, source);
    } else if (cmd == "shelf") {
        KWDisplayManager* v = KWDisplayManager::current();
        KWFileSystemRep* fs = v ? v->fileSystemRep() : nullptr;
        // On a local connection PATH may be a file or a directory; on others it is looked up as a
        // directory.
        KWFileRepPtr rep = !fs ? nullptr : fs->isLocal() ? localEntry(arg(1)) : fs->directoryForPath(arg(1));
        if (!rep || !v->shelfMatrix()) return fail("cannot put " + arg(1) + " on the shelf");
        // An item that is on the shelf already counts as success, even when no cell is free.
        if (!v->shelfMatrix()->dropRepInAvailableCell(rep)) return fail("the shelf has no room for " + arg(1));
    } else if (cmd == "login") {
        KWLoginPanel* panel = PXAppController::shared().loginPanel();
        const std::string password = firstLineOf(arg(4));
        if (!panel || words.size() < 5 || password.empty()) return fail("login PROTOCOL HOST USER PASSWORDFILE");
        KWLoginPanelHost::Fill fill;
        fill.protocol = arg(1);
        fill.host = arg(2);
        fill.user = arg(3);
        panel->runLoginPanel(fill);
        // As when the user types them: a stored connection of that host and user brings its
        // switches (passive mode, home only), which the panel's own defaults would replace.
        panel->controlTextDidEndEditing(panel->remoteUserText());
        // The password goes in after the steps above have filled the panel, and before login
        // starts.
        panel->currentPasswordText()->setText(QString::fromStdString(password));
        panel->login();
    } else if (cmd == "waitshows") {
        // A viewer that does not exist yet lists nothing, so it is waited for instead of being an
        // error.
        if (!waited(*script, listsDirectory(viewerNumber(arg(1)), arg(2)), "viewer " + arg(1) + " to list " + arg(2)))
            again();
    } else if (cmd == "drag") {
        KWDisplayManager* from = viewerNumber(arg(1));
        KWDisplayManager* to = viewerNumber(arg(2));
        // Names the viewer that is missing: the second when the first was found, else the first.
        if (!from || !to) return fail("drag: no viewer " + arg(from ? 2 : 1));
        KWSliderMatrix* source = from->sliderMatrix();
        // IgnoreAction also comes back when the source or target cell does not exist or no drag
        // began.
        if (scriptedDragToCell(source, source->currentColumn(), to->sliderMatrix(), currentDirectoryCell(to),
                               modifiersFor(arg(3))) == Qt::IgnoreAction)
            return fail("the drop on viewer " + arg(2) + " was refused");
    } else if (cmd == "inspector") {
        KWInspectorController::shared().getInspectorPanel();
    } else if (cmd == "connprefs") {
        KWDisplayManager* v = viewerNumber(arg(1));
        if (!v) return fail("connprefs: no viewer " + arg(1));
        PXAppController::shared().showConnPrefs(v);
    } else if (cmd == "globalprefs") {
        PXAppController::shared().globalPrefManager()->getGlobalPrefsPanel();
    } else if (cmd == "processes") {
        PXAppController::shared().showProcessPanel();
    } else if (cmd == "wait") {
        // Replaces the usual pause: "wait 1.5" gives 1500 ms.
        pause = static_cast<int>(kw::floatValue(arg(1)) * 1000);
    } else if (cmd == "shot") {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Window 0 stands for the whole screen, and the suffix of the file name decides the image
        // format.
        if (!screen || !screen->grabWindow(0).save(QString::fromStdString(arg(1)))) return fail("could not save " + arg(1));
    } else if (cmd == "waitfor") {
        if (!waited(*script, kw::pathExists(arg(1)), arg(1))) again();
    } else if (cmd == "list") {
        std::ofstream out(arg(1));
        // A viewer without a current file still gets an empty line, so line N belongs to viewer N.
        for (KWDisplayManager* v : KWDisplayManager::allViewers())
            out << (v->currentFileRep() ? v->currentFileRep()->fullPath() : std::string()) << "\n";
        // Tested after the loop, which also catches a file that could not be opened.
        if (!out) return fail("could not write " + arg(1));
    } else if (cmd == "quit") {
        // Ends without the questions a user's Quit asks: the run is unattended.
        QApplication::exit(0);
        return;
    } else {
        return fail("unknown command " + cmd);
    }
    later(script, pause);
}

}  // namespace

// True means that the script was read and its first step scheduled, not that its commands worked.
// The steps need a running event loop.
bool runScriptFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    auto script = std::make_shared<Script>();
    std::string line;
    while (std::getline(in, line)) {
        auto words = kw::tokenizeStringWithDelimiters(line, " \t");
        // Runs of blanks can leave empty words between them. There is no quoting, so a path with a
        // space in it becomes two arguments.
        std::erase_if(words, [](const std::string& w) { return w.empty(); });
        // Skipping empty lines here is what lets step read words[0] without a check.
        if (words.empty() || words[0][0] == '#') continue;
        script->lines.push_back(std::move(words));
    }
    later(script, kStartMs);
    return true;
}

}  // namespace kwui
