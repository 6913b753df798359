#pragma once
// The highest version of each package ever installed into a Documents folder,
// so that an older signed package (put back by a server or a cache) is not
// installed over a newer one. Kept in Documents/.kelo-versions:
//
//   kelo-package-versions 1
//   7 NAME                 the version, one space, the package's name
//
// The installer reads it under the Documents lock and replaces it as one more
// file of the install's journal: it changes exactly when the package's files
// do, and a crash in between is finished or undone with them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/util/Outcome.h"

namespace kelo::install {

constexpr const char* kVersionsName = ".kelo-versions";

using PackageVersions = std::map<std::string, std::uint64_t>;

// Lines that are not "VERSION NAME" are passed over.
PackageVersions parseVersions(std::string_view text);
std::string formatVersions(const PackageVersions& versions);
// The record in the Documents folder `documents`; empty when there is none.
PackageVersions readVersions(int documents);

// Ok when `package` at `version` (nothing: unversioned) may replace what was
// installed before, else the refusal saying why: a version below the highest
// installed one, or no version once a versioned package of that name was
// installed.
Outcome checkVersion(const PackageVersions& installed, const std::string& package,
                    std::optional<std::uint64_t> version);

}  // namespace kelo::install
