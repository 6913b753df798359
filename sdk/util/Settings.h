#pragma once
// Settings the host app hands to the SDK (read by the demo and the tools from
// a settings file that `kelo init-dev` generates).
#include <optional>
#include <string>
#include <vector>

namespace kelo {

struct Settings {
  std::string apiBaseUrl;        // "api_base_url", https
  std::string desKey;            // "des_key", 36 ASCII characters
  std::string desIv;             // "des_iv", 16 hexadecimal digits (8 bytes)
  std::string orderSigningKey;   // "order_signing_key", Base64 PKCS#8 DER
  std::string alipayPublicKey;   // "alipay_public_key", Base64 SubjectPublicKeyInfo DER
  std::optional<std::string> caFile;  // "ca_file", absolute after loading
  std::vector<std::string> bridgeAllowedOrigins;  // "bridge_allowed_origins"; default: origin of apiBaseUrl
  std::string macInterface = "en0";               // "mac_interface"
  double downloadTimeoutSeconds = 60;             // "download_timeout_seconds" (tests shorten it)
  double logTimeoutSeconds = 60;                  // "log_timeout_seconds"
  // "package_public_key", Base64 SubjectPublicKeyInfo DER of an Ed25519 key;
  // when set, only packages signed with its private half are installed and opened.
  std::string packagePublicKey;
  // "keychain_backend": where the keychain items live. "auto" (the default): the
  // Secret Service when one answers on the session bus, else files;
  // "secret_service" or "file" force one.
  std::string keychainBackend = "auto";
  // Server-side keys, development only.
  std::string alipaySandboxPrivateKey;  // "alipay_sandbox_private_key"
  std::string packageSigningKey;        // "package_signing_key", Base64 PKCS#8 DER of an Ed25519 key
  std::optional<std::string> tlsCertFile, tlsKeyFile, dataDir;  // absolute after loading
  std::string path;  // the file the settings came from

  // The 8 IV bytes (empty when des_iv is not 16 hex digits).
  std::string desIvBytes() const;
};

// Process-wide settings used by the SDK (set by the host app through KeloSDK).
const Settings& settings();
void setSettings(const Settings& settings);

// Loads a settings file; throws std::runtime_error naming the file and the key.
Settings loadSettingsFile(const std::string& path);

// What keeps a text from being the API base URL (it must be an https URL with
// a host: the SDK installs pages from there), or "" when it is one.
std::string apiBaseUrlProblem(const std::string& url);
// The API base URL followed by pathAndQuery ("/template/cache.php?name=x"); a
// trailing "/" of the base changes nothing.
std::string apiURL(const std::string& pathAndQuery);

}  // namespace kelo
