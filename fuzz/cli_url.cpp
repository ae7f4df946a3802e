// The locations kelpwire-cli is given: any text is refused with a reason or gives a URL
// whose parts keep the promises the commands rely on.
#include "FuzzSupport.h"

#include "cli/CliUrl.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto url = kwcli::parseUrl(text, &error);
    if (!url) {
        kwfuzz::require(!error.empty(), "a refused URL without its reason");
        return 0;
    }
    kwfuzz::require(url->scheme == "file" || url->scheme == "unix" || url->scheme == "ssh" || url->scheme == "ftp" ||
                        url->scheme == "ftps",
                    "an unknown scheme was taken");
    kwfuzz::require(url->text == text, "the URL does not keep its text");
    kwfuzz::require(url->path.find('\0') == std::string::npos, "a path holds a NUL byte");
    // A user name goes into login requests whose fields a NUL byte ends.
    kwfuzz::require(url->user.find('\0') == std::string::npos, "a user name holds a NUL byte");
    kwfuzz::require(url->homeRelative || (!url->path.empty() && url->path.front() == '/'), "an absolute path does not begin with /");
    kwfuzz::require(url->path.size() == 1 || url->path.empty() || url->path.back() != '/', "a path keeps a trailing /");
    if (url->isLocal()) {
        kwfuzz::require(url->host.empty() && url->user.empty() && url->port == 0, "a file URL names a host");
    } else {
        kwfuzz::require(!url->host.empty(), "a remote URL without a host");
        kwfuzz::require(url->port >= 0 && url->port <= 65535, "a port out of range");
        url->hostWithPort();
    }
    url->protocol();
    return 0;
}
