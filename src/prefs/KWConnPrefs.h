// What the preference panels decide without a window: the connection limits as they are
// stored, port numbers, a new connection's settings, and writing or removing a stored
// connection's document.
#pragma once

#include "platform/PropertyList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwprefs {

constexpr int kMaxConnectionLimit = 10;
constexpr long long kHighestPort = 65535;

struct ConnectionLimits {
    int maxConnections = 1;
    int maxPersistentConnections = 0;
};
// Connections 1 to 10; kept-open connections 0 to 10 and never above the connections.
ConnectionLimits clampedLimits(long long maxConnections, long long maxPersistentConnections);

// The port a text names, 1 to 65535 (blanks around it allowed); nothing for anything else.
std::optional<uint16_t> portNumber(std::string_view text);
// "invalid SOCKS port: this value must be between 1 and 65535", for `what` "SOCKS".
std::string invalidPortMessage(const std::string& what);

// The settings of a new connection of the protocol, before it has a host or user: the
// user defaults' limits and times, and for shell protocols the shell templates' defaults.
kw::PLDict newPrefDict(const std::string& protocol);
bool isShellProtocol(const std::string& protocol);

// Replaces the stored connection's document atomically. A file that is there but does not
// read is never replaced: it may hold what its owner wants back. Answers the reason of a
// refusal or failure, empty when written.
std::string writeStoredConnection(const std::string& path, const kw::PLDict& dict);
// Removes the document and the password the keyring keeps under `keyringKey` (none when
// empty); the reason when the document could not be removed (a password left behind is
// only logged).
std::string removeStoredConnection(const std::string& path, const std::string& keyringKey);

// The names of the no-proxy text: split at blanks, line ends and commas, none empty.
std::vector<std::string> noSocksDomains(std::string_view text);

}  // namespace kwprefs
