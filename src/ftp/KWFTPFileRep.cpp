#include "ftp/KWFTPFileRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWOpCode.h"

KWFileRepPtr KWFTPFileRep::newWithType(int type, std::string name, KWFileSystemRep* fs) {
    return make<KWFTPFileRep>(type, std::move(name), fs);
}

int KWFTPFileRep::parseData(std::string_view data, int, KWFileSystemRep* fs, const std::string& path, bool, std::string* error) {
    std::string text;
    text.reserve(data.size());
    for (char c : data)
        if (c != '\r') text += c;
    return tokenize(text, nullptr, fs, path, parent() == nullptr, error, false, false);
}

kw::ftp::TrialLine KWFTPFileRep::trialParse(std::string_view line) {
    auto entry = kw::parseLsLine(line, 100, kw::LsClock::fromNow(), false);
    kw::ftp::TrialLine trial;
    if (!entry || entry->owner.empty() || entry->group.empty() || !entry->modifyDate) return trial;
    trial.complete = true;
    trial.ownerWidth = static_cast<int>(entry->group.data() - entry->owner.data());
    return trial;
}

void KWFTPFileRep::operationFinished(const std::string& key, const KWData& data, int retCode) {
    auto keep = self();
    auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
    int op = cell ? cell->op() : 0;
    if (op == KWOpLoadDirectory && retCode == 1 && data) {
        if (parseData(*data, op, fsRep_, fullPath(), false, nullptr) == 1)
            setRepStatus(KWStatusValid, true);
        else if (repStatus() > KWStatusInvalid)
            setRepStatus(KWStatusInvalid, true);
        KWFileRep::operationFinished(key, data, retCode);
        return;
    }
    KWRexecFileRep::operationFinished(key, data, retCode);
}
