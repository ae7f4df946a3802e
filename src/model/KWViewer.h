// A viewer of a connection, as the document sees it. The windows implement it; a headless
// front end has none.
#pragma once

#include "platform/PropertyList.h"

#include <memory>
#include <string>
#include <vector>

class KWFileRep;
class KWFileSystemRep;
struct KWOpInfo;

class KWViewer {
public:
    virtual ~KWViewer() = default;
    // Redraw whatever shows `rep`.
    virtual void updateDisplayFor(KWFileRep* rep) = 0;
    // Reload what is shown.
    virtual void updateViewer() = 0;
    virtual void displayAvailSpace() = 0;
    virtual void displayMessage(const std::string& message) = 0;
    // The viewer's own state, saved in the connection document, and its restoration.
    virtual kw::PLDict stateDict() const = 0;
    virtual void loadFromDict(const kw::PLDict& state) = 0;
    // The reps the viewer shows (for modification checks).
    virtual void repArrayFor(std::vector<std::shared_ptr<KWFileRep>>& reps) = 0;
    // An operation this viewer asked for succeeded.
    virtual void operationFinished(const KWOpInfo& info) = 0;
    virtual void bringToFront() {}
    // Puts a rep (a disk just mounted) on the viewer's shelf.
    virtual void putOnShelf(const std::shared_ptr<KWFileRep>& rep) { (void)rep; }
};

// Makes viewers for documents; the windowed front end installs one.
class KWViewerFactory {
public:
    virtual ~KWViewerFactory() = default;
    // A new viewer of `doc` rooted at `root` showing `show` first; type 2 is a main viewer.
    virtual std::shared_ptr<KWViewer> newViewer(KWFileSystemRep* doc, const std::shared_ptr<KWFileRep>& root,
                                                int type, const std::shared_ptr<KWFileRep>& show) = 0;
    // A viewer to be restored from its saved state.
    virtual std::shared_ptr<KWViewer> viewerForState(KWFileSystemRep* doc, const std::shared_ptr<KWFileRep>& show) = 0;
    static KWViewerFactory* shared();
    static void setShared(std::shared_ptr<KWViewerFactory> factory);
};
