/*
 * Runs the class registration once per process, even when several threads call together.
 */
#include "ftp/FtpProtocols.h"

#include "ftp/KWFTPFileSystemRep.h"

#include <mutex>

namespace kw {

void registerFtpProtocol() {
    static std::once_flag once;
    std::call_once(once, []() { KWFTPFileSystemRep::registerClasses(); });
}

}  // namespace kw
