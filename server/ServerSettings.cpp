/*
 * Finds the server's settings file and turns its JSON into a ServerSettings. Loading stops at the
 * first problem and returns it as a failure, so a caller gets either a complete result or a
 * reason. Each key passes through the text lambda, and keys that name files go on through
 * filePath, which makes them absolute.
 */
#include "server/ServerSettings.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "sdk/util/Ed25519Keys.h"

namespace kelo {

namespace fs = std::filesystem;

std::string serverSettingsPathFor(const std::string& settingsPath) {
  // The path is made absolute before its parent is taken, so a bare "settings.json" still has a
  // directory: from /srv it gives /srv/server.json. The normalising works on the text alone and
  // does not resolve symbolic links.
  return (fs::absolute(fs::path(settingsPath)).parent_path() / "server.json").lexically_normal().string();
}

Result<ServerSettings> loadServerSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Outcome::failure("server settings file " + path + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Outcome::failure("server settings file " + path + ": not a JSON object");

  auto fail = [&](const std::string& key, const std::string& problem) {
    return Outcome::failure("server settings file " + path + ": key \"" + key + "\" " + problem);
  };
  // Three results are possible: a failure for a wrong type, an empty optional for a missing or
  // null key, or the text.
  auto text = [&](const std::string& key) -> Result<std::optional<std::string>> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(key, "is not a text");
    return std::optional<std::string>(it->get<std::string>());
  };
  // Relative file names count from the settings file's directory, not from the working directory.
  const fs::path dir = fs::absolute(fs::path(path)).parent_path();
  auto filePath = [&](const std::string& key) -> Result<std::optional<std::string>> {
    auto value = text(key);
    if (!value || !*value) return value;
    // Joined to dir, an empty name would point at the directory itself.
    if ((*value)->empty()) return fail(key, "is empty");
    fs::path p(**value);
    if (p.is_relative()) p = dir / p;
    return std::optional<std::string>(p.lexically_normal().string());
  };

  ServerSettings s;
  s.path = fs::absolute(fs::path(path)).lexically_normal().string();
  // Values of secrets never go into the messages.
  auto sandboxKey = text("alipay_sandbox_private_key");
  if (!sandboxKey) return sandboxKey.outcome();
  s.alipaySandboxPrivateKey = sandboxKey->value_or("");
  auto signingKey = text("package_signing_key");
  if (!signingKey) return signingKey.outcome();
  s.packageSigningKey = signingKey->value_or("");
  if (!s.packageSigningKey.empty() && !Ed25519Keys::isPrivateKey(s.packageSigningKey))
    return fail("package_signing_key", "is not a Base64 Ed25519 private key");
  // Pairing each key with a pointer to its member lets one loop load them all; a missing key
  // leaves its member empty.
  const std::pair<const char*, std::optional<std::string> ServerSettings::*> files[] = {
      {"tls_cert_file", &ServerSettings::tlsCertFile},
      {"tls_key_file", &ServerSettings::tlsKeyFile},
      {"data_dir", &ServerSettings::dataDir},
  };
  for (const auto& [key, member] : files) {
    auto file = filePath(key);
    if (!file) return file.outcome();
    s.*member = *file;
  }
  return s;
}

}  // namespace kelo
