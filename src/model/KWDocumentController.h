// What a document asks of the application: its version, where connection documents live,
// the Local File Viewer, and being freed or logged in again.
#pragma once

#include <memory>
#include <string>

class KWFileSystemRep;

class KWDocumentController {
public:
    virtual ~KWDocumentController() = default;
    virtual std::string appVersion() const = 0;
    // The connection document's path, or empty when documents cannot be saved.
    virtual std::string docPathForHost(const std::string& host, const std::string& user,
                                       const std::string& protocol) = 0;
    // The Local File Viewer's document, made without a window when there is none.
    virtual std::shared_ptr<KWFileSystemRep> localViewerDocument() = 0;
    virtual void localViewerDidRelease() {}
    virtual void freeDoc(KWFileSystemRep* doc) = 0;
    virtual void reRunLoginPanelFor(KWFileSystemRep* doc) = 0;
    virtual void launchNewConnection(const std::shared_ptr<KWFileSystemRep>& doc) = 0;

    static KWDocumentController* shared();
    static void setShared(KWDocumentController* controller);
};
