// Where file reps get their images by extension, application and path. Until images are
// served for real, every question is answered with nothing and the type rules decide.
#pragma once

#include <memory>
#include <string>

class KWIconLookup {
public:
    virtual ~KWIconLookup() = default;
    // An image name for files with the extension, or empty when it has none of its own.
    virtual std::string imageForExtension(const std::string& extension) { (void)extension; return {}; }
    virtual bool isKnownExtension(const std::string& extension) { (void)extension; return false; }
    virtual std::string imageForApp(const std::string& name, const std::string& directory) {
        (void)name; (void)directory; return {};
    }
    virtual std::string imageForPath(const std::string& path) { (void)path; return {}; }

    static KWIconLookup& shared();
    static void setShared(std::shared_ptr<KWIconLookup> lookup);
};
