#pragma once
// The development server's own settings file, server.json beside the settings
// file it shares with the game (settings.json): keys only the server reads.
#include <optional>
#include <string>

#include "sdk/util/Outcome.h"

namespace kelo {

struct ServerSettings {
  std::string alipaySandboxPrivateKey;  // "alipay_sandbox_private_key": the sandbox signs results with it
  std::string packageSigningKey;        // "package_signing_key": Base64 PKCS#8 DER of an Ed25519 key
  // "tls_cert_file", "tls_key_file", "data_dir": absolute after loading.
  std::optional<std::string> tlsCertFile, tlsKeyFile, dataDir;
  std::string path;  // the file they came from
};

// DIR/server.json for the settings file DIR/settings.json (any name).
std::string serverSettingsPathFor(const std::string& settingsPath);

// Loads a server settings file; a failure's reason names the file and the key.
// The server's tuning keys (database_url, max_connections, ...) live in the
// same file and are read by readServerOptions.
Result<ServerSettings> loadServerSettingsFile(const std::string& path);

}  // namespace kelo
