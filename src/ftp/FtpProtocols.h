// The FTP protocol for the front ends: its registration with the class registry.
#pragma once

namespace kw {

// Registers KWFTPFileSystemRep ("FTP"); safe to call more than once.
void registerFtpProtocol();

}  // namespace kw
