// The protocols kelpwire-cli can reach, registered by class name.
#pragma once

namespace kwcli {

void registerProtocols();

}  // namespace kwcli
