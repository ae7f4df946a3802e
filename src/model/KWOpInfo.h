// The parameters that travel with one operation from its start to its completion.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KWFileRep;
class KWViewer;

struct KWOpInfo {
    // The operation's argument: the source rep or selection (kept under the code's number).
    std::shared_ptr<KWFileRep> argument;
    // The new name of a rename, or of the one item of a transfer.
    std::string newName;
    // 13 when a transfer between connections moves: the sources go once they arrived.
    int transferMode = 0;
    // The viewer that asked; told when the operation succeeds.
    std::weak_ptr<KWViewer> sourceViewer;
    // The placeholder made for a new folder, new file or duplicate, and whether the viewer
    // should select it.
    std::shared_ptr<KWFileRep> targetRep;
    bool targetNeedsSelect = false;
    // The local document's size recorded before a save-back.
    double saveBackNewSize = -1;
    // Runs once the operation has ended, told whether it succeeded.
    std::function<void(bool)> whenEnded;
};
