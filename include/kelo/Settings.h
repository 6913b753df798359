#pragma once
// The game's SDK settings, usually read from the settings file that
// `kelo init-dev` writes (settings.json) with loadSettings.
#include <optional>
#include <string>
#include <vector>

namespace kelo {

struct Settings {
  std::string apiBaseUrl;        // "api_base_url": https URL of the SDK API server
  std::string desKey;            // "des_key": 36 ASCII characters
  std::string desIv;             // "des_iv": 16 hexadecimal digits (8 bytes)
  std::string orderSigningKey;   // "order_signing_key": Base64 PKCS#8 DER of an RSA key
  std::string alipayPublicKey;   // "alipay_public_key": Base64 SubjectPublicKeyInfo DER
  // "ca_file": PEM certificates trusted beside the system store (a
  // development server's CA); absolute after loading.
  std::optional<std::string> caFile;
  // "bridge_allowed_origins": origins whose pages may send bridge commands;
  // default: the origin of apiBaseUrl.
  std::vector<std::string> bridgeAllowedOrigins;
  std::string macInterface = "en0";    // "mac_interface": the interface whose MAC is reported
  double downloadTimeoutSeconds = 60;  // "download_timeout_seconds"
  double logTimeoutSeconds = 60;       // "log_timeout_seconds"
  // "download_max_bytes": the largest template package archive a download
  // may bring; a larger one ends its download with a PackageRefused failure.
  double downloadMaxBytes = 256.0 * 1024 * 1024;
  // Package install limits: bytes unpacked, entries in an archive, and the
  // unpacked/packed ratio of one entry.
  double installMaxBytes = 200.0 * 1024 * 1024;  // "install_max_bytes"
  double installMaxEntries = 20000;              // "install_max_entries"
  double installMaxRatio = 100;                  // "install_max_ratio"
  // "package_public_key": Base64 SubjectPublicKeyInfo DER of an Ed25519 key;
  // when set, only packages signed with its private half are installed and opened.
  std::string packagePublicKey;
  // "keychain_backend": where the keychain items live. "auto" (the default): the
  // Secret Service when one answers on the session bus, else files;
  // "secret_service" or "file" force one.
  std::string keychainBackend = "auto";
  std::string path;  // the file the settings came from ("" when made in code)

  // The 8 IV bytes (empty when des_iv is not 16 hex digits).
  std::string desIvBytes() const;
};

// What loadSettings found. On success `ok` is true and `settings` holds the
// file's values; otherwise `error` names the file, the key and the problem
// (never a key's value). `warnings` lists keys the SDK does not know (each
// also written to the log as a warning).
struct SettingsLoad {
  bool ok = false;
  Settings settings;
  std::string error;
  std::vector<std::string> warnings;
};

// Reads and checks a settings file (JSON object). Checks: the required keys are
// present, api_base_url is https, des_key and des_iv have their forms, both RSA
// keys parse, the CA file can be read and holds PEM certificates. Relative paths
// are taken from the file's folder. Never throws.
SettingsLoad loadSettings(const std::string& path);

}  // namespace kelo
