// Saved passwords, kept in the desktop's keyring (the Secret Service), never in files.
#pragma once

#include <optional>
#include <string>

namespace kw {

// The keyring entry of one connection.
std::string keyringKey(const std::string& host, const std::string& user, const std::string& protocol);

// Each waits for the keyring (at most a few seconds); `error` says why it failed, for
// example that no keyring service runs.
bool storePassword(const std::string& key, const std::string& password, std::string* error = nullptr);
// Nothing when there is no entry or no keyring; `error` is empty when there is just no entry.
std::optional<std::string> readPassword(const std::string& key, std::string* error = nullptr);
bool deletePassword(const std::string& key, std::string* error = nullptr);

}  // namespace kw
