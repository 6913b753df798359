#include "server/ServerSettings.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "sdk/util/Ed25519Keys.h"

namespace kelo {

namespace fs = std::filesystem;

std::string serverSettingsPathFor(const std::string& settingsPath) {
  return (fs::absolute(fs::path(settingsPath)).parent_path() / "server.json").lexically_normal().string();
}

ServerSettings loadServerSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("server settings file " + path + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) throw std::runtime_error("server settings file " + path + ": not a JSON object");

  auto fail = [&](const std::string& key, const std::string& problem) {
    throw std::runtime_error("server settings file " + path + ": key \"" + key + "\" " + problem);
  };
  auto text = [&](const std::string& key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) fail(key, "is not a text");
    return it->get<std::string>();
  };
  const fs::path dir = fs::absolute(fs::path(path)).parent_path();
  auto filePath = [&](const std::string& key) -> std::optional<std::string> {
    auto value = text(key);
    if (!value) return std::nullopt;
    if (value->empty()) fail(key, "is empty");
    fs::path p(*value);
    if (p.is_relative()) p = dir / p;
    return p.lexically_normal().string();
  };

  ServerSettings s;
  s.path = fs::absolute(fs::path(path)).lexically_normal().string();
  // Values of secrets never go into the messages.
  s.alipaySandboxPrivateKey = text("alipay_sandbox_private_key").value_or("");
  s.packageSigningKey = text("package_signing_key").value_or("");
  if (!s.packageSigningKey.empty() && !Ed25519Keys::isPrivateKey(s.packageSigningKey))
    fail("package_signing_key", "is not a Base64 Ed25519 private key");
  s.tlsCertFile = filePath("tls_cert_file");
  s.tlsKeyFile = filePath("tls_key_file");
  s.dataDir = filePath("data_dir");
  return s;
}

}  // namespace kelo
