#pragma once
// The install options the SDK and `kelo install` use: the limits from the
// settings, and the place for checks of the archive before anything is written.
#include "sdk/install/PackageInstaller.h"
#include "sdk/util/Settings.h"

namespace kelo {

InstallOptions installOptionsFrom(const Settings& settings);

}  // namespace kelo
