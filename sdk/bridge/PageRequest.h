#pragma once
// A page to open: its URL, the view name it is opened with, and the game's
// screen it shows, if the game asked for one.
#include <optional>
#include <string>

#include "kelo/KeloSdkDelegate.h"

namespace kelo {

struct PageRequest {
  std::string url;
  std::string viewName;
  std::optional<KeloScreen> screen;
};

}  // namespace kelo
