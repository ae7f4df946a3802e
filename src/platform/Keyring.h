// Saved passwords, kept in the desktop's keyring (the Secret Service), never in files.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kw {

// The keyring entry of one connection; `host` is the connection's name for its host, with
// the port when it is not the protocol's own.
std::string keyringKey(const std::string& host, const std::string& user, const std::string& protocol);

// Each waits for the keyring (at most a few seconds); `error` says why it failed, for
// example that no keyring service runs.
bool storePassword(const std::string& key, const std::string& password, std::string* error = nullptr);
// Nothing when there is no entry or no keyring; `error` is empty when there is just no entry.
std::optional<std::string> readPassword(const std::string& key, std::string* error = nullptr);
// True when no entry is left: removed, never there, or no keyring that could hold one.
bool deletePassword(const std::string& key, std::string* error = nullptr);

// The same look-up without waiting: `done` runs once, later, on the main thread, with the
// password or nothing (no entry, no keyring, no answer in time). Called on the main thread.
void readPasswordLater(const std::string& key, std::function<void(std::optional<std::string>)> done);

}  // namespace kw
