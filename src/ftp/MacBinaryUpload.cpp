/*
 * Works out what has to surround a local file's bytes so that it goes up as MacBinary.
 * prepareUpload first lets through files that are too large or already converted, then picks type
 * and creator from the extension table, or from a sample of the contents when the table gives
 * nothing, and has buildHeader make the header. The table is shared by all callers behind a lock
 * and kept after its first successful read.
 */
#include "ftp/MacBinaryUpload.h"

#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/Resources.h"
#include "util/PathAdditions.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace kw::ftp::macbinary {

namespace {

constexpr const char* kTableName = "MacBinaryTypes.dict";
// An entry holds the type, the creator and a mode whose first character "A" marks text.
constexpr size_t kEntryFields = 3;
constexpr char kTextMode = 'A';
const TypeEntry kPlainText{"TEXT", "R*ch", true};
const TypeEntry kUnknownData{"????", "????", false};

// Guards gTable, also while it is being read from disk and while entries inside it are in use.
std::mutex gTableLock;
std::optional<PLDict> gTable;

// Reads at `offset` without moving the descriptor, which the transfer reads afterwards.
std::string readAt(int fd, size_t length, off_t offset) {
    std::string bytes(length, '\0');
    size_t got = 0;
    // pread may return fewer bytes than asked for, so reading goes on until the end of the file or
    // an error. The result may therefore be shorter than length.
    while (got < length) {
        ssize_t n = ::pread(fd, bytes.data() + got, length - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::optional<TypeEntry> typeForExtension(const std::string& extension, bool& missing) {
    std::lock_guard lock(gTableLock);
    if (!gTable) {
        auto read = readPropertyListFile(resourcePath(kTableName));
        if (!read || !read->isDict()) {
            missing = true;
            return std::nullopt;
        }
        gTable = read->dict();
    }
    // entry points into gTable. The strings are copied into the TypeEntry while the lock is held,
    // since forgetTypeTable may destroy the table afterwards.
    const PLValue* entry = gTable->find(extension);
    if (!entry || !entry->isArray() || entry->array().size() < kEntryFields) return std::nullopt;
    const PLArray& fields = entry->array();
    for (size_t i = 0; i < kEntryFields; ++i)
        if (!fields[i].isString()) return std::nullopt;
    return TypeEntry{fields[0].str(), fields[1].str(), !fields[2].str().empty() && fields[2].str()[0] == kTextMode};
}

void forgetTypeTable() {
    std::lock_guard lock(gTableLock);
    gTable.reset();
}

std::optional<Upload> prepareUpload(int fd, const struct stat& st, const std::string& path, const std::string& name,
                                    std::string& error, std::string& notes) {
    if (!S_ISREG(st.st_mode)) {
        error += path + " is not a regular file cannot transfer";
        return std::nullopt;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Must come before the cast to 32 bits further down, which would cut off the length of a
    // larger file.
    if (size >= kForkLimit) {
        trace(0, "%s: 4 GiB or more, sent without MacBinary\n", path.c_str());
        return Upload{};
    }
    if (size >= kHeaderSize && looksLikeMacBinary(readAt(fd, kHeaderSize, 0), size)) return Upload{};

    std::optional<TypeEntry> entry;
    const std::string extension = pathExtension(lastPathComponent(path, '/'));
    if (!extension.empty()) {
        bool missing = false;
        entry = typeForExtension(extension, missing);
        if (missing) notes += "Cannot find MacBinaryTypes.dict, default type and creator will be used!";
    }
    // Reached without an extension, with one the table lacks or holds in a bad form, and when the
    // table cannot be read.
    if (!entry) {
        // An empty file gives an empty sample of the expected size 0 and so counts as text.
        const std::string sample = readAt(fd, std::min<uint64_t>(size, kTextSample), 0);
        // A file that shrank under us reads short: the zeros it lacks are no text.
        const bool text = sample.size() == std::min<uint64_t>(size, kTextSample) && looksLikeText(sample);
        entry = text ? kPlainText : kUnknownData;
    }
    FileInfo info;
    info.name = name;
    info.type = entry->type;
    info.creator = entry->creator;
    info.dataLength = static_cast<uint32_t>(size);
    info.created = info.modified = macSeconds(st.st_mtime);
    const Header header = buildHeader(info);
    Upload upload;
    upload.header.assign(reinterpret_cast<const char*>(header.data()), header.size());
    upload.padding.assign(paddingFor(size), '\0');
    upload.textLineEnds = entry->text;
    return upload;
}

}  // namespace kw::ftp::macbinary
