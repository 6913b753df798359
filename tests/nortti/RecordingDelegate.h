#pragma once
// A game's delegate built as many engines build: without RTTI (see
// tests/CMakeLists.txt; the sanitizer build keeps RTTI for UBSan). It overrides every optional message and records each
// as one line ("screenShown:login", "failure:ca_file_unreadable", ...).
#include <memory>
#include <string>
#include <vector>

#include "kelo/KeloSdkDelegate.h"

namespace kelo::test {

std::shared_ptr<KeloSdkDelegate> makeNoRttiDelegate(std::shared_ptr<std::vector<std::string>> events);

}  // namespace kelo::test
