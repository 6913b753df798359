#pragma once
// What the C API's files share: the handles' insides, the check every call
// makes first, and the copy of a string handed to the game.
#include <memory>
#include <string>

#include "kelo/kelo_c.h"
#include "sdk/facade/RootView.h"

struct kelo_root_view {
  std::shared_ptr<kelo::RootView> view;
};

namespace kelo {
namespace capi {

// What a call needs before it may run.
enum class Needs {
  Thread,  // the SDK thread, and the SDK not shut down
  Init     // that, and kelo_init done
};

// KELO_OK when the call may run; otherwise the status, with an error line
// naming `call`.
kelo_status check(const char* call, Needs needs);

// A copy of `text` the game frees with kelo_string_free (NULL when out of memory).
char* copyString(const std::string& text);

// Stores a copy of `text` in `*out`: KELO_OK or KELO_ERR_NO_MEMORY.
kelo_status copyOut(const std::string& text, char** out);

}  // namespace capi
}  // namespace kelo
