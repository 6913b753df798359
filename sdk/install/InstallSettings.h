#pragma once
// The install options the SDK and `kelo install` use: the limits and the
// package public key of the settings they were given.
#include "sdk/install/PackageInstaller.h"
#include "sdk/util/Settings.h"

namespace kelo {

InstallOptions installOptionsFrom(const Settings& settings);

}  // namespace kelo
