#include "cli/CliProtocols.h"

namespace kwcli {

// The local disks need no registration: the Local File Viewer is made by name.
void registerProtocols() {}

}  // namespace kwcli
