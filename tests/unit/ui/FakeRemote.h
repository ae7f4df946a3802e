// A remote connection for the window tests whose tree is all known already, so that showing
// it starts no load, and which keeps what the windows asked of the host; its state stays in
// memory.
#pragma once

#include "UiFixture.h"

#include "model/KWOpCode.h"
#include "platform/RunLoop.h"

#include <cstdio>

namespace kwuitest {

class FakeRemote : public KWFileSystemRep {
public:
    explicit FakeRemote(char separator = '/') {
        setRemoteHostName("zephyr");
        setRemoteUserName("me");
        setSeparatorChar(separator);
        setRootRep(newDirectoryRep(KWTypeDirectory, separatorString()));
        rootRep()->setRepStatus(KWStatusValid, false);
    }
    ~FakeRemote() override { *alive_ = false; }
    std::string protocolName() const override { return "FAKE"; }
    void saveState() override {}
    // A listing asked for arrives a moment later, with an entry that was not there before.
    int validateDirectory(KWFileRep* rep, const std::string& key, int) override {
        listed.push_back(rep->fullPath());
        KWFileRepPtr dir = rep->self();
        kw::runOnMain([this, alive = alive_, dir, key]() {
            if (!*alive) return;  // the test is over
            auto f = newFileRep(KWTypeFile, "fresh");
            dir->addFileRep(f);
            f->setParent(dir.get());
            dir->setRepStatus(KWStatusValid, false);
            dir->operationFinished(key, std::nullopt, 1);
        });
        return 1;
    }
    Names listed;
    // Commands succeed on the host a moment later, when set.
    int fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) override {
        asked.push_back("op " + std::to_string(op) + " " + (source ? source->fullPath() : std::string()) + " -> " +
                        target->fullPath());
        if (!makesOnTheHost) return 0;
        kw::runOnMain([target, key]() { target->operationFinished(key, std::nullopt, 1); });
        return 1;
    }
    bool makesOnTheHost = false;
    // A directory (its parents made) holding the given files, all listed.
    KWFileRepPtr dir(const std::string& path, const Names& files = {}) {
        KWFileRepPtr d = directoryForPath(path);
        for (KWFileRep* r = d.get(); r; r = r->parent()) r->setRepStatus(KWStatusValid, false);
        for (const auto& name : files) {
            auto f = newFileRep(KWTypeFile, name);
            d->addFileRep(f);
            f->setParent(d.get());
        }
        return d;
    }
    // What the windows asked of the host, in order: "op 14 /a -> /dir", "upload 41 /src -> /dir",
    // "download 39 ...", "rename /a b", "chmod 0755 /a recursive=0 unchanged=0", "chgrp wheel /a".
    Names asked;
    int localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string&) override {
        asked.push_back("upload " + std::to_string(op) + " " + source->fullPath() + " -> " + into->fullPath());
        return 0;
    }
    int remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op, const std::string&) override {
        asked.push_back("download " + std::to_string(op) + " " + source->fullPath() + " -> " + target->fullPath());
        return 0;
    }
    int changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) override {
        asked.push_back("rename " + rep->fullPath() + " " + newName);
        if (!makesOnTheHost) return 0;
        kw::runOnMain([rep, key]() { rep->operationFinished(key, std::nullopt, 1); });
        return 1;
    }
    int setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories, int files,
                 const std::string&) override {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        char unchanged[16];
        std::snprintf(unchanged, sizeof unchanged, "%04o", changedFlag);
        asked.push_back("chmod " + std::string(octal) + " " + rep->fullPath() + " recursive=" + std::to_string(recursive) +
                        " unchanged=" + unchanged + " dirs=" + std::to_string(directories) + " files=" + std::to_string(files));
        return 0;
    }
    int setGroup(const std::string& group, const KWFileRepPtr& rep, const std::string&) override {
        asked.push_back("chgrp " + group + " " + rep->fullPath());
        return 0;
    }
    const std::vector<std::string>& namedGroups() override { return groups; }
    std::vector<std::string> groups{"staff", "wheel"};

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};


// A viewer of the test connection (made on first use) showing `path`.
inline std::shared_ptr<KWDisplayManager> openFakeRemoteViewer(std::shared_ptr<FakeRemote>& remote, const std::string& path) {
    if (!remote) remote = std::make_shared<FakeRemote>();
    auto v = KWDisplayManager::getNewViewerRootedAt(nullptr, remote.get(), nullptr, 1, remote->dir(path));
    EXPECT_TRUE(v);
    kwtest::spinFor(0.02);
    return v;
}

}  // namespace kwuitest
