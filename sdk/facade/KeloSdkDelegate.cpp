// The delegate's out-of-line pieces: names of screens, pay outcomes and error codes, and
// the login notification's accessor.
#include "kelo/KeloSdkDelegate.h"

#include <nlohmann/json.hpp>

namespace kelo {

KeloSdkDelegate::~KeloSdkDelegate() = default;

const char* screenName(KeloScreen screen) {
  switch (screen) {
    case KeloScreen::Login: return "login";
    case KeloScreen::UserCenter: return "usercenter";
    case KeloScreen::Pay: return "pay";
  }
  // Reached only by a value outside the enum, such as a cast integer. With no default case,
  // compilers can warn when a new screen lacks a name.
  return "";
}

const char* errorCodeName(KeloErrorCode code) {
  switch (code) {
    case KeloErrorCode::NetworkUnreachable: return "network_unreachable";
    case KeloErrorCode::ServerCertificateUntrusted: return "server_certificate_untrusted";
    case KeloErrorCode::CAFileUnreadable: return "ca_file_unreadable";
    case KeloErrorCode::CAFileNotCertificate: return "ca_file_not_certificate";
    case KeloErrorCode::PackageRefused: return "package_refused";
    case KeloErrorCode::NotAPackage: return "not_a_package";
    case KeloErrorCode::OrderSigningKeyUnusable: return "order_signing_key_unusable";
    case KeloErrorCode::UploadFailed: return "upload_failed";
    case KeloErrorCode::SettingsInvalid: return "settings_invalid";
    case KeloErrorCode::WebExtensionUnavailable: return "web_extension_unavailable";
  }
  return "";
}

const char* payOutcomeName(KeloPayOutcome outcome) {
  switch (outcome) {
    case KeloPayOutcome::NotPaid: return "not_paid";
    case KeloPayOutcome::Paid: return "paid";
    case KeloPayOutcome::AlreadyPaid: return "already_paid";
  }
  return "";
}

// Looks up one top-level key and gives its value as text: for {"id":7} the key "id" yields "7",
// and true yields "true". A missing key, null, an array or a nested object yields nothing.
std::optional<std::string> KeloNotification::stringValue(const std::string& key) const {
  if (!objectJson) return std::nullopt;
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the next check turns it into nothing.
  nlohmann::json object = nlohmann::json::parse(*objectJson, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null() || it->is_structured()) return std::nullopt;
  // Strings are taken as they are, because dump would add quotes and escapes. Numbers are written
  // anew, so 1.50 comes back as "1.5".
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace kelo
