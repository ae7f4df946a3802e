#include "ui/KWScriptRunner.h"

#include "app/KWAppController.h"
#include "model/KWFileSystemRep.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "ui/KWDisplayManager.h"
#include "ui/PXAppController.h"
#include "util/PathAdditions.h"
#include "util/StringAdditions.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <fstream>
#include <memory>

namespace kwui {

namespace {

struct Script {
    std::vector<std::vector<std::string>> lines;
    size_t next = 0;
};

void step(std::shared_ptr<Script> script);

void later(std::shared_ptr<Script> script, int ms) {
    QTimer::singleShot(ms, qApp, [script]() { step(script); });
}

KWFileRepPtr localEntry(const std::string& path) {
    auto doc = KWAppController::shared().getLocalViewer(false);
    auto parent = kw::stringByDeletingLastPathComponent(path, '/');
    if (!doc || !parent) return nullptr;
    KWFileRepPtr dir = doc->directoryForPath(*parent);
    if (!dir) return nullptr;
    dir->validateNow(false);
    return dir->fileWithName(kw::lastPathComponent(path, '/'));
}

void step(std::shared_ptr<Script> script) {
    if (script->next >= script->lines.size()) return;
    const auto& words = script->lines[script->next++];
    const std::string& cmd = words[0];
    auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
    int pause = 300;
    if (cmd == "open") {
        auto doc = KWAppController::shared().getLocalViewer(false);
        if (KWFileRepPtr dir = doc ? doc->directoryForPath(arg(1)) : nullptr)
            KWDisplayManager::getNewViewerRootedAt(nullptr, doc.get(), nullptr, 2, dir);
    } else if (cmd == "select") {
        if (KWDisplayManager* v = KWDisplayManager::current()) v->selectPathWithString(arg(1));
    } else if (cmd == "copy") {
        KWFileRepPtr source = localEntry(arg(1));
        auto doc = KWAppController::shared().getLocalViewer(false);
        KWFileRepPtr target = doc ? doc->directoryForPath(arg(2)) : nullptr;
        if (source && target) {
            target->validateNow(false);
            target->fileOp(KWOpCopy, source);
        } else {
            kw::logPlatform("script: cannot copy " + arg(1) + " into " + arg(2));
        }
    } else if (cmd == "processes") {
        PXAppController::shared().showProcessPanel();
    } else if (cmd == "wait") {
        pause = static_cast<int>(kw::floatValue(arg(1)) * 1000);
    } else if (cmd == "shot") {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || !screen->grabWindow(0).save(QString::fromStdString(arg(1))))
            kw::logPlatform("script: could not save " + arg(1));
    } else if (cmd == "waitfor") {
        if (!kw::pathExists(arg(1))) {
            --script->next;  // the same line again, shortly
            pause = 100;
        }
    } else if (cmd == "list") {
        std::ofstream out(arg(1));
        for (KWDisplayManager* v : KWDisplayManager::allViewers())
            out << (v->currentFileRep() ? v->currentFileRep()->fullPath() : std::string()) << "\n";
        if (!out) kw::logPlatform("script: could not write " + arg(1));
    } else if (cmd == "quit") {
        QApplication::quit();
        return;
    }
    later(script, pause);
}

}  // namespace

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
        if (words.empty() || words[0].empty() || words[0][0] == '#') continue;
        script->lines.push_back(std::move(words));
    }
    later(script, 500);
    return true;
}

}  // namespace kwui
