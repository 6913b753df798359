#pragma once
// Template packages that ship with the game: signed archives in the game's
// bundle folder, kelo/packages/NAME.zip beside the executable. The first time
// a package is wanted its bundled archive is put where a download would put
// it, and installs the same way, with the same checks. Each package is taken
// from the bundle once per data folder: later installs (after a page removed
// the package, or a newer one) come from the server as usual.
#include <optional>
#include <string>

namespace kelo {

class BundledPackages {
 public:
  // The folder below the bundle holding the packages.
  static constexpr const char* kFolder = "kelo/packages";

  // The bundled archive of a package, when the game ships one.
  static std::optional<std::string> archiveOf(const std::string& name);
  // Whether the bundled archive of `name` was already handed to the installer.
  static bool used(const std::string& name);
  // When the game ships `name` and it was not used before: copies its archive
  // to archivePath (whole or not at all), remembers that it was used, and
  // answers true. False, changing nothing, otherwise or when the copy fails
  // (logged).
  static bool stage(const std::string& name, const std::string& archivePath);
};

}  // namespace kelo
