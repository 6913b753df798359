#pragma once
// Checks a template package against its signed manifest (PackageManifest):
// an archive before anything of it is unpacked, and an installed package
// folder before its pages open.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/util/Outcome.h"

namespace kelo {

class PackageSignature {
 public:
  // Ok when the signature covers exactly the archive's entries; then
  // `version` (when given) receives the signed version (nothing: unversioned).
  // A failure says why the archive must not be installed as `package`: no
  // signed manifest, a signature that does not verify with the key, a manifest
  // of another package, or an entry added, changed or missing since signing.
  static Outcome checkArchive(const std::string& archivePath, const std::string& package,
                              std::string_view publicKeyBase64, std::optional<std::uint64_t>* version = nullptr);
  // The same for documentsDir/package as installed: the manifest kept beside
  // the pages must verify and every file below the folder must be one it lists,
  // with the listed bytes (empty folders are not looked at).
  static Outcome checkInstalled(const std::string& documentsDir, const std::string& package,
                                std::string_view publicKeyBase64);
};

}  // namespace kelo
