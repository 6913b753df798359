#include "sdk/util/Settings.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_environment.h"
#include "platform/log.h"
#include "platform/tls.h"
#include "platform/url.h"
#include "sdk/util/Ed25519Keys.h"
#include "sdk/util/PercentCodec.h"
#include "sdk/util/RsaKeys.h"

namespace kelo {

namespace {

class Reader {
 public:
  Reader(const std::string& path, const nlohmann::json& doc) : path_(path), doc_(doc) {
    dir_ = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
  }

  [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
    throw std::runtime_error("settings file " + path_ + ": key \"" + key + "\" " + problem);
  }

  const nlohmann::json* find(const std::string& key) const {
    auto it = doc_.find(key);
    if (it == doc_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string requiredString(const std::string& key) const {
    const auto* v = find(key);
    if (!v) fail(key, "is missing");
    if (!v->is_string()) fail(key, "is not a text");
    std::string s = v->get<std::string>();
    if (s.empty()) fail(key, "is empty");
    return s;
  }

  std::optional<std::string> optionalString(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "is not a text");
    return v->get<std::string>();
  }

  std::optional<std::string> optionalPath(const std::string& key) const {
    auto s = optionalString(key);
    if (!s) return std::nullopt;
    if (s->empty()) fail(key, "is empty");
    std::filesystem::path p(*s);
    if (p.is_relative()) p = dir_ / p;
    return p.lexically_normal().string();
  }

  // A file the game may carry in its bundle: a relative name is looked for
  // beside the executable first, then from the settings file's folder.
  std::optional<std::string> optionalBundledPath(const std::string& key) const {
    auto s = optionalString(key);
    if (s && !s->empty() && std::filesystem::path(*s).is_relative()) {
      std::error_code ec;
      std::filesystem::path bundled = std::filesystem::path(platform::executableDirectory()) / *s;
      if (std::filesystem::is_regular_file(bundled, ec)) return bundled.lexically_normal().string();
    }
    return optionalPath(key);
  }

  std::optional<double> optionalPositiveNumber(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number() || v->get<double>() <= 0) fail(key, "is not a positive number");
    return v->get<double>();
  }

 private:
  std::string path_;
  const nlohmann::json& doc_;
  std::filesystem::path dir_;
};

const char* const kKnownKeys[] = {
    "api_base_url",      "des_key",           "des_iv",          "order_signing_key",
    "alipay_public_key", "ca_file",           "bridge_allowed_origins", "mac_interface",
    "download_timeout_seconds", "log_timeout_seconds", "download_max_bytes", "install_max_bytes", "install_max_entries",
    "install_max_ratio", "package_public_key", "keychain_backend"};

bool isKnownKey(const std::string& key) {
  for (const char* known : kKnownKeys)
    if (key == known) return true;
  return false;
}

// The key is shown as one line (a file may hold any bytes).
std::string unknownKeyWarning(const std::string& path, std::string key) {
  for (char& c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "settings file " + path + ": unknown key \"" + key + "\" ignored";
}

}  // namespace

std::string Settings::desIvBytes() const {
  if (desIv.size() != 16) return "";
  std::string bytes;
  for (size_t i = 0; i < 16; i += 2) {
    int hi = hexDigitValue(desIv[i]);
    int lo = hexDigitValue(desIv[i + 1]);
    if (hi < 0 || lo < 0) return "";
    bytes.push_back(static_cast<char>((hi << 4) | lo));
  }
  return bytes;
}

std::string apiBaseUrlProblem(const std::string& url) {
  if (platform::documentOrigin(url).rfind("https://", 0) != 0) return "is not an https URL";
  return "";
}

std::string apiURL(const std::string& apiBaseUrl, const std::string& pathAndQuery) {
  std::string base = apiBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + pathAndQuery;
}

SettingsLoad loadSettings(const std::string& path) {
  SettingsLoad load;
  // Warnings are collected as well as logged.
  try {
    load.settings = loadSettingsFile(path, &load.warnings);
    load.ok = true;
  } catch (const std::exception& e) {
    load.error = e.what();
  }
  return load;
}

Settings loadSettingsFile(const std::string& path) { return loadSettingsFile(path, nullptr); }

Settings loadSettingsFile(const std::string& path, std::vector<std::string>* warnings) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("settings file " + path + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) throw std::runtime_error("settings file " + path + ": not valid JSON");
  if (!doc.is_object()) throw std::runtime_error("settings file " + path + ": not a JSON object");

  Reader r(path, doc);
  for (const auto& item : doc.items())
    if (!isKnownKey(item.key()))
    {
      std::string warning = unknownKeyWarning(path, item.key());
      platform::logLine(platform::LogLevel::Warning, warning);
      if (warnings) warnings->push_back(std::move(warning));
    }
  Settings s;
  s.path = std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();

  s.apiBaseUrl = r.requiredString("api_base_url");
  if (std::string problem = apiBaseUrlProblem(s.apiBaseUrl); !problem.empty()) r.fail("api_base_url", problem);

  // Values of secrets never go into the messages.
  s.desKey = r.requiredString("des_key");
  if (s.desKey.size() != 36) r.fail("des_key", "must have 36 characters");
  for (char c : s.desKey)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      r.fail("des_key", "must be printable ASCII");

  s.desIv = r.requiredString("des_iv");
  if (s.desIvBytes().size() != 8) r.fail("des_iv", "must be 16 hexadecimal digits");

  s.orderSigningKey = r.requiredString("order_signing_key");
  if (!RsaKeys::isUsablePrivateKey(s.orderSigningKey))
    r.fail("order_signing_key", "is not a usable RSA private key (Base64 PKCS#8 DER)");
  s.alipayPublicKey = r.requiredString("alipay_public_key");
  if (!RsaKeys::isPublicKey(s.alipayPublicKey))
    r.fail("alipay_public_key", "is not an RSA public key (Base64 SubjectPublicKeyInfo DER)");
  s.caFile = r.optionalBundledPath("ca_file");
  if (s.caFile) {
    switch (platform::checkCAFile(*s.caFile)) {
      case platform::CAFileProblem::None: break;
      case platform::CAFileProblem::Unreadable: r.fail("ca_file", "names a file that cannot be read"); break;
      case platform::CAFileProblem::NotCertificate: r.fail("ca_file", "names a file without PEM certificates"); break;
    }
  }

  if (const auto* origins = r.find("bridge_allowed_origins")) {
    if (!origins->is_array()) r.fail("bridge_allowed_origins", "is not a list of texts");
    for (const auto& o : *origins) {
      if (!o.is_string()) r.fail("bridge_allowed_origins", "is not a list of texts");
      s.bridgeAllowedOrigins.push_back(o.get<std::string>());
    }
  } else {
    s.bridgeAllowedOrigins.push_back(platform::documentOrigin(s.apiBaseUrl));
  }
  if (auto mac = r.optionalString("mac_interface")) {
    if (mac->empty()) r.fail("mac_interface", "is empty");
    s.macInterface = *mac;
  }
  if (auto t = r.optionalPositiveNumber("download_timeout_seconds")) s.downloadTimeoutSeconds = *t;
  if (auto t = r.optionalPositiveNumber("log_timeout_seconds")) s.logTimeoutSeconds = *t;
  if (auto n = r.optionalPositiveNumber("download_max_bytes")) s.downloadMaxBytes = *n;
  if (auto n = r.optionalPositiveNumber("install_max_bytes")) s.installMaxBytes = *n;
  if (auto n = r.optionalPositiveNumber("install_max_entries")) s.installMaxEntries = *n;
  if (auto n = r.optionalPositiveNumber("install_max_ratio")) s.installMaxRatio = *n;

  s.packagePublicKey = r.optionalString("package_public_key").value_or("");
  if (!s.packagePublicKey.empty() && !Ed25519Keys::isPublicKey(s.packagePublicKey))
    r.fail("package_public_key", "is not a Base64 Ed25519 public key");
  if (auto backend = r.optionalString("keychain_backend")) {
    if (*backend != "auto" && *backend != "secret_service" && *backend != "file")
      r.fail("keychain_backend", "must be \"auto\", \"secret_service\" or \"file\"");
    s.keychainBackend = *backend;
  }

  return s;
}

}  // namespace kelo
