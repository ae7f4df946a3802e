#include "cli/CliProtocols.h"

#include "ftp/FtpProtocols.h"
#include "shell/ShellProtocols.h"

namespace kwcli {

// The local disks need no registration: the Local File Viewer is made by name.
void registerProtocols() {
    kw::registerShellProtocols();
    kw::registerFtpProtocol();
}

}  // namespace kwcli
