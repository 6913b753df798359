/*
 * Reads the JSON settings file into a Settings value, checking each key on the way. The text is
 * parsed, unknown keys are warned about, and then a fixed series of steps fills one Settings
 * object through a Reader. The first step that fails ends the load with a message naming the file
 * and the key, and the half-filled object is discarded. The order matters, because the default
 * bridge origin is derived from the API URL read earlier. loadSettings wraps this and returns the
 * outcome together with the collected warnings.
 */
#include "sdk/util/Settings.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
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

// Typed access to the parsed document, shared by all steps. It holds the document by reference, so
// the document must outlive it. Its failure messages carry the file and the key but not the value,
// which keeps secrets out of them.
class Reader {
 public:
  Reader(const std::string& path, const nlohmann::json& doc) : path_(path), doc_(doc) {
    // The path is made absolute first, because a bare file name has an empty parent. Relative
    // entries then resolve against the settings file's folder, not the working directory at the
    // time of use.
    dir_ = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
  }

  Outcome fail(const std::string& key, const std::string& problem) const {
    return Outcome::failure("settings file " + path_ + ": key \"" + key + "\" " + problem);
  }

  // An explicit JSON null counts as absent: an optional key keeps its default and a required one
  // is reported as missing. The pointer refers into the document.
  const nlohmann::json* find(const std::string& key) const {
    auto it = doc_.find(key);
    if (it == doc_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  Result<std::string> requiredString(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return fail(key, "is missing");
    if (!v->is_string()) return fail(key, "is not a text");
    std::string s = v->get<std::string>();
    if (s.empty()) return fail(key, "is empty");
    return s;
  }

  // Two levels of result: a failure means the wrong type, while success holding nothing means the
  // key is absent. An empty text is passed on for the caller to judge.
  Result<std::optional<std::string>> optionalString(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return fail(key, "is not a text");
    return std::optional<std::string>(v->get<std::string>());
  }

  Result<std::optional<std::string>> optionalPath(const std::string& key) const {
    auto s = optionalString(key);
    // Passes on both a failure and an absent key unchanged.
    if (!s || !*s) return s;
    if ((*s)->empty()) return fail(key, "is empty");
    std::filesystem::path p(**s);
    if (p.is_relative()) p = dir_ / p;
    // Normalizing works on the text alone, without looking at the disk: "../ca.pem" beside a
    // settings file in /etc/game becomes /etc/ca.pem.
    return std::optional<std::string>(p.lexically_normal().string());
  }

  // A file the game may carry in its bundle: a relative name is looked for
  // beside the executable first, then from the settings file's folder.
  Result<std::optional<std::string>> optionalBundledPath(const std::string& key) const {
    // Only a non-empty relative name is tried beside the executable. Wrong types, empty texts,
    // absolute paths and names not found there all fall through to optionalPath, which reports or
    // resolves them.
    auto s = optionalString(key);
    if (s && *s && !(*s)->empty() && std::filesystem::path(**s).is_relative()) {
      // With an error code, a failing file test counts as not found instead of throwing.
      std::error_code ec;
      std::filesystem::path bundled = std::filesystem::path(platform::executableDirectory()) / **s;
      if (std::filesystem::is_regular_file(bundled, ec))
        return std::optional<std::string>(bundled.lexically_normal().string());
    }
    return optionalPath(key);
  }

  Result<std::optional<double>> optionalPositiveNumber(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::optional<double>();
    if (!v->is_number() || v->get<double>() <= 0) return fail(key, "is not a positive number");
    return std::optional<double>(v->get<double>());
  }

 private:
  std::string path_;
  const nlohmann::json& doc_;
  std::filesystem::path dir_;
};

// Each key that a step reads has to be listed here too; otherwise the file gets a warning that the
// key is ignored although it is used.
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
  // Control characters become "?", so a key holding a line feed cannot split the log line. Bytes
  // from 0x80 up stay as they are.
  for (char& c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "settings file " + path + ": unknown key \"" + key + "\" ignored";
}

// The steps of reading a settings file, in the order their keys are checked;
// each stops at the first problem.

Outcome readApiBaseUrl(const Reader& r, Settings& s) {
  auto url = r.requiredString("api_base_url");
  if (!url) return url.outcome();
  s.apiBaseUrl = *url;
  // checkApiBaseUrl gives only the bare reason; fail puts the file and key in front of it.
  if (Outcome https = checkApiBaseUrl(s.apiBaseUrl); !https) return r.fail("api_base_url", https.reason());
  return Outcome::ok();
}

// Values of secrets never go into the messages.
Outcome readDesKeys(const Reader& r, Settings& s) {
  auto key = r.requiredString("des_key");
  if (!key) return key.outcome();
  s.desKey = *key;
  if (s.desKey.size() != 36) return r.fail("des_key", "must have 36 characters");
  for (char c : s.desKey)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return r.fail("des_key", "must be printable ASCII");

  auto iv = r.requiredString("des_iv");
  if (!iv) return iv.outcome();
  s.desIv = *iv;
  // desIvBytes returns an empty text for a wrong length as well as for a character that is not
  // hexadecimal, so this one size test covers both.
  if (s.desIvBytes().size() != 8) return r.fail("des_iv", "must be 16 hexadecimal digits");
  return Outcome::ok();
}

Outcome readRsaKeys(const Reader& r, Settings& s) {
  auto signing = r.requiredString("order_signing_key");
  if (!signing) return signing.outcome();
  s.orderSigningKey = *signing;
  // This applies the same read and key check as signSha1, so an unusable key stops the load
  // instead of surfacing with the first order.
  if (!RsaKeys::isUsablePrivateKey(s.orderSigningKey))
    return r.fail("order_signing_key", "is not a usable RSA private key (Base64 PKCS#8 DER)");
  auto alipay = r.requiredString("alipay_public_key");
  if (!alipay) return alipay.outcome();
  s.alipayPublicKey = *alipay;
  if (!RsaKeys::isPublicKey(s.alipayPublicKey))
    return r.fail("alipay_public_key", "is not an RSA public key (Base64 SubjectPublicKeyInfo DER)");
  return Outcome::ok();
}

Outcome readCaFile(const Reader& r, Settings& s) {
  auto caFile = r.optionalBundledPath("ca_file");
  if (!caFile) return caFile.outcome();
  s.caFile = *caFile;
  if (!s.caFile) return Outcome::ok();
  // The file is examined during loading, so an unreadable file or one without certificates fails
  // here. Without a configured file the step has already succeeded.
  switch (platform::checkCAFile(*s.caFile)) {
    case platform::CAFileProblem::None: break;
    case platform::CAFileProblem::Unreadable: return r.fail("ca_file", "names a file that cannot be read");
    case platform::CAFileProblem::NotCertificate: return r.fail("ca_file", "names a file without PEM certificates");
  }
  return Outcome::ok();
}

Outcome readBridgeOrigins(const Reader& r, Settings& s) {
  const auto* origins = r.find("bridge_allowed_origins");
  // Without the key, the origin of the API URL is the one entry added, which is why readApiBaseUrl
  // must run before this step. An empty list in the file is accepted and adds no entry, not even
  // that default.
  if (!origins) {
    s.bridgeAllowedOrigins.push_back(platform::documentOrigin(s.apiBaseUrl));
    return Outcome::ok();
  }
  if (!origins->is_array()) return r.fail("bridge_allowed_origins", "is not a list of texts");
  for (const auto& o : *origins) {
    if (!o.is_string()) return r.fail("bridge_allowed_origins", "is not a list of texts");
    s.bridgeAllowedOrigins.push_back(o.get<std::string>());
  }
  return Outcome::ok();
}

Outcome readMacInterface(const Reader& r, Settings& s) {
  auto mac = r.optionalString("mac_interface");
  if (!mac) return mac.outcome();
  // Absent leaves the member at the default that Settings gives it, whereas an empty text is an
  // error.
  if (!*mac) return Outcome::ok();
  if ((*mac)->empty()) return r.fail("mac_interface", "is empty");
  s.macInterface = **mac;
  return Outcome::ok();
}

Outcome readLimits(const Reader& r, Settings& s) {
  // Pairs each key with the member it fills. A new limit needs a row here and an entry in
  // kKnownKeys.
  static const std::pair<const char*, double Settings::*> kLimits[] = {
      {"download_timeout_seconds", &Settings::downloadTimeoutSeconds},
      {"log_timeout_seconds", &Settings::logTimeoutSeconds},
      {"download_max_bytes", &Settings::downloadMaxBytes},
      {"install_max_bytes", &Settings::installMaxBytes},
      {"install_max_entries", &Settings::installMaxEntries},
      {"install_max_ratio", &Settings::installMaxRatio},
  };
  for (const auto& [key, member] : kLimits) {
    auto value = r.optionalPositiveNumber(key);
    if (!value) return value.outcome();
    // An absent limit leaves the default of Settings in place. Zero and negative numbers have
    // already failed, so a limit cannot be switched off with 0.
    if (*value) s.*member = **value;
  }
  return Outcome::ok();
}

Outcome readPackageKey(const Reader& r, Settings& s) {
  auto key = r.optionalString("package_public_key");
  if (!key) return key.outcome();
  // A missing key and an empty text are treated alike: the member becomes empty and the key test
  // is skipped.
  s.packagePublicKey = key->value_or("");
  if (!s.packagePublicKey.empty() && !Ed25519Keys::isPublicKey(s.packagePublicKey))
    return r.fail("package_public_key", "is not a Base64 Ed25519 public key");
  return Outcome::ok();
}

Outcome readKeychainBackend(const Reader& r, Settings& s) {
  auto backend = r.optionalString("keychain_backend");
  if (!backend) return backend.outcome();
  if (!*backend) return Outcome::ok();
  const std::string& name = **backend;
  // The comparison is exact, so "Auto" is refused.
  if (name != "auto" && name != "secret_service" && name != "file")
    return r.fail("keychain_backend", "must be \"auto\", \"secret_service\" or \"file\"");
  s.keychainBackend = name;
  return Outcome::ok();
}

}  // namespace

// Joins each pair of hex digits into one byte, so 16 digits give 8 bytes; "1f" becomes 1 * 16 + 15
// = 31. The result is either all 8 bytes or empty.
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

Outcome checkApiBaseUrl(const std::string& url) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test,
  // made on the origin and not on the raw URL.
  if (platform::documentOrigin(url).rfind("https://", 0) != 0) return Outcome::failure("is not an https URL");
  return Outcome::ok();
}

// Drops all trailing slashes of the base but adds none, so pathAndQuery must bring its own:
// "host//" and "/a?b=1" give "host/a?b=1".
std::string apiURL(const std::string& apiBaseUrl, const std::string& pathAndQuery) {
  std::string base = apiBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + pathAndQuery;
}

SettingsLoad loadSettings(const std::string& path) {
  SettingsLoad load;
  // Warnings are collected as well as logged.
  Result<Settings> read = loadSettingsFile(path, &load.warnings);
  load.ok = read.isOk();
  // On failure the settings member is left as it was constructed and only the error text is
  // filled. Warnings gathered before the failure remain in the result.
  if (read)
    load.settings = std::move(read).value();
  else
    load.error = read.reason();
  return load;
}

Result<Settings> loadSettingsFile(const std::string& path) { return loadSettingsFile(path, nullptr); }

Result<Settings> loadSettingsFile(const std::string& path, std::vector<std::string>* warnings) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Outcome::failure("settings file " + path + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Outcome::failure("settings file " + path + ": not valid JSON");
  if (!doc.is_object()) return Outcome::failure("settings file " + path + ": not a JSON object");

  Reader r(path, doc);
  // Unknown keys do not fail the load. They are reported before any step runs, so the warnings
  // appear even when a step then fails.
  for (const auto& item : doc.items())
    if (!isKnownKey(item.key())) {
      std::string warning = unknownKeyWarning(path, item.key());
      platform::logLine(platform::LogLevel::Warning, warning);
      // The list is optional; the overload without it passes null and the warnings are only
      // logged.
      if (warnings) warnings->push_back(std::move(warning));
    }
  Settings s;
  s.path = std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
  using Step = Outcome (*)(const Reader&, Settings&);
  // Keep readApiBaseUrl ahead of readBridgeOrigins, which uses its result. When several keys are
  // bad, this order also decides which one is reported.
  for (Step step : {readApiBaseUrl, readDesKeys, readRsaKeys, readCaFile, readBridgeOrigins, readMacInterface,
                    readLimits, readPackageKey, readKeychainBackend})
    if (Outcome read = step(r, s); !read) return read;
  return s;
}

}  // namespace kelo
