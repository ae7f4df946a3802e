// What starts an operation and receives its result: a file rep, a file-system information
// object or a whole document.
#pragma once

#include <optional>
#include <string>

class KWFileSystemRep;

// An operation's result object: listing bytes, a size text, an error text, or nothing.
using KWData = std::optional<std::string>;

class KWOpTarget {
public:
    virtual ~KWOpTarget() = default;
    // Called on the main thread, exactly once, when an operation it started ends.
    virtual void operationFinished(const std::string& key, const KWData& data, int retCode) = 0;
    virtual std::string fullPath() const = 0;
    virtual std::string description() const = 0;
    // The document this target belongs to; a document answers itself.
    virtual KWFileSystemRep* owningDocument() const = 0;
    virtual bool isFileSystemDocument() const { return false; }
};
