// The C API's plain parts: status and level names, strings, the log sink, the
// SDK thread and settings files.
#include "sdk/facade/CApi.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kelo/KeloSDK.h"
#include "kelo/Log.h"
#include "kelo/SdkThread.h"
#include "kelo/Settings.h"
#include "platform/log.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkThread.h"

// Keeps the whole load result, not just the settings, so the warnings can be read for as long as
// the handle lives.
struct kelo_settings {
  kelo::SettingsLoad load;
};

namespace kelo {
namespace capi {

namespace {

void logError(const std::string& line) { platform::logLine(platform::LogLevel::Error, line); }

}  // namespace

// The order matters: the core is touched only after the thread is known to be right, and shut-down
// is tested before set-up, so a call made after shut-down gets KELO_ERR_SHUT_DOWN whether or not
// the SDK view exists.
kelo_status check(const char* call, Needs needs) {
  if (!checkSdkThread(call)) return KELO_ERR_WRONG_THREAD;
  KeloSDKCore& core = KeloSDKCore::getInstance();
  if (core.isShutDown()) {
    logError(std::string("KeloSDK: ") + call + " after kelo_gtk_shutdown; ignored");
    return KELO_ERR_SHUT_DOWN;
  }
  if (needs == Needs::Init && !core.keloSDKView()) {
    logError(std::string("KeloSDK: ") + call + " before kelo_init; ignored");
    return KELO_ERR_NOT_INITIALIZED;
  }
  return KELO_OK;
}

// Uses malloc because kelo_string_free calls free. The extra byte holds the closing NUL: "abc"
// takes 4 bytes. Text with a NUL inside is copied whole, but C string functions will stop at the
// first one.
char* copyString(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

kelo_status copyOut(const std::string& text, char** out) {
  *out = copyString(text);
  return *out ? KELO_OK : KELO_ERR_NO_MEMORY;
}

}  // namespace capi
}  // namespace kelo

using kelo::capi::check;
using kelo::capi::Needs;

extern "C" {

const char* kelo_status_name(kelo_status status) {
  switch (status) {
    case KELO_OK: return "ok";
    case KELO_ERR_INVALID_ARGUMENT: return "invalid_argument";
    case KELO_ERR_NOT_INITIALIZED: return "not_initialized";
    case KELO_ERR_WRONG_THREAD: return "wrong_thread";
    case KELO_ERR_SHUT_DOWN: return "shut_down";
    case KELO_ERR_REFUSED: return "refused";
    case KELO_ERR_UNAVAILABLE: return "unavailable";
    case KELO_ERR_NO_MEMORY: return "no_memory";
  }
  // Reached by a number outside the cases above, which a C caller can pass.
  return "unknown";
}

void kelo_string_free(char* text) { std::free(text); }

const char* kelo_log_level_name(kelo_log_level level) {
  switch (level) {
    case KELO_LOG_INFO: return "info";
    case KELO_LOG_WARNING: return "warning";
    case KELO_LOG_ERROR: return "error";
  }
  return "unknown";
}

// The sink and user_data are captured as bare pointers, so what they point to must stay valid
// until another sink, or none, is set. The line handed to the sink is borrowed for that call; a
// sink that keeps it must copy it.
void kelo_set_log_sink(kelo_log_sink sink, void* user_data) {
  if (!sink) {
    kelo::setLogSink({});
    return;
  }
  kelo::setLogSink([sink, user_data](kelo::LogLevel level, const std::string& line) {
    kelo_log_level c = level == kelo::LogLevel::Error     ? KELO_LOG_ERROR
                       : level == kelo::LogLevel::Warning ? KELO_LOG_WARNING
                                                          : KELO_LOG_INFO;
    sink(user_data, c, line.c_str());
  });
}

kelo_status kelo_post_to_sdk_thread(void (*work)(void* user_data), void* user_data) {
  if (!work) return KELO_ERR_INVALID_ARGUMENT;
  // KELO_OK means only that the work was handed over. user_data is not copied and must live until
  // the work has run.
  kelo::postToSdkThread([work, user_data] { work(user_data); });
  return KELO_OK;
}

int kelo_is_sdk_thread(void) { return kelo::isSdkThread() ? 1 : 0; }

// Both outputs are cleared before the steps that can fail, so after any failure *settings is NULL,
// provided settings itself was given. The error text is optional; when set, it is the caller's to
// free with kelo_string_free.
kelo_status kelo_settings_load(const char* path, kelo_settings** settings, char** error) {
  if (error) *error = nullptr;
  if (!settings) return KELO_ERR_INVALID_ARGUMENT;
  *settings = nullptr;
  if (!path) {
    if (error) *error = kelo::capi::copyString("kelo_settings_load: no path given");
    return KELO_ERR_INVALID_ARGUMENT;
  }
  kelo::SettingsLoad load = kelo::loadSettings(path);
  if (!load.ok) {
    if (error) *error = kelo::capi::copyString(load.error);
    return KELO_ERR_REFUSED;
  }
  auto* made = new (std::nothrow) kelo_settings{std::move(load)};
  // The one failure that leaves no error text, since making a text would need memory too.
  if (!made) return KELO_ERR_NO_MEMORY;
  *settings = made;
  return KELO_OK;
}

size_t kelo_settings_warning_count(const kelo_settings* settings) {
  return settings ? settings->load.warnings.size() : 0;
}

// The text belongs to the handle: it is valid until kelo_settings_free and must not be freed by
// itself.
const char* kelo_settings_warning(const kelo_settings* settings, size_t index) {
  if (!settings || index >= settings->load.warnings.size()) return nullptr;
  return settings->load.warnings[index].c_str();
}

void kelo_settings_free(kelo_settings* settings) { delete settings; }

kelo_status kelo_set_settings(const kelo_settings* settings) {
  if (!settings) return KELO_ERR_INVALID_ARGUMENT;
  // This form, used by the other calls too, relies on KELO_OK being zero: any other status is
  // returned at once.
  if (kelo_status status = check("kelo_set_settings", Needs::Thread)) return status;
  return kelo::KeloSDK::getInstance().setSettings(settings->load.settings) ? KELO_OK : KELO_ERR_REFUSED;
}

// Gives up only this handle's share of the view; the view lives on while someone else holds it.
void kelo_root_view_free(kelo_root_view* root) { delete root; }

}  // extern "C"
