// A small file system of a test's own (tmpfs), mounted on a fresh directory and unmounted
// with everything on it when the object goes; for a disk that runs full. Mounting needs root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kwtest {

class SmallDisk {
public:
    // Nothing, with the reason in `why`, when it cannot be mounted (not root, say).
    static std::unique_ptr<SmallDisk> mount(uint64_t bytes, std::string* why);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& path() const { return path_; }
    // Takes the room that is left, but for about `leaveBytes`, with a file of its own; true
    // when it did.
    bool fill(uint64_t leaveBytes = 0);
    // Gives the room taken by fill() back.
    void empty();
    uint64_t freeBytes() const;

private:
    explicit SmallDisk(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace kwtest
