#pragma once
// Builds a template package archive: a zip whose entries all sit under one
// top-level directory named after the package, with a directory entry for
// every folder and each file's modification time as its entry date (local
// time, as the zip format stores it). Symbolic links and other special files
// in the source folder are not packed.
#include <optional>
#include <string>
#include <vector>

namespace kelo {

struct PackageEntry {
  std::string name;  // entry name inside the archive, e.g. "default/css/"
  bool directory = false;
};

// A file made by the server rather than read from the template folder (e.g.
// the pages' config.js naming the API base URL).
struct GeneratedFile {
  std::string name;  // relative to the package folder
  std::string content;
};

class PackageWriter {
 public:
  // Writes the archive of `sourceDir` to `zipPath` (replacing it) with the
  // top-level directory `packageName`. On failure returns false, sets *error
  // and leaves no partial file at `zipPath`. With a signing key (Base64 PKCS#8
  // DER of an Ed25519 key) the last entry is the package's signed manifest
  // (sdk/install/PackageManifest.h), covering every entry before it.
  static bool writeZip(const std::string& sourceDir, const std::string& packageName, const std::string& zipPath,
                       std::string* error, std::vector<PackageEntry>* entries = nullptr,
                       const std::vector<GeneratedFile>& generated = {}, const std::string& signingKey = "");
  // The archive as bytes (built through a temporary file).
  static std::optional<std::string> zipBytes(const std::string& sourceDir, const std::string& packageName,
                                             std::string* error, const std::vector<GeneratedFile>& generated = {},
                                             const std::string& signingKey = "");
  // The files every package carries besides its own: the regular files of a
  // templates folder's "common" folder (the pages' shared script and style sheet).
  static std::vector<GeneratedFile> commonFiles(const std::string& commonDir);
  static constexpr const char* kCommonFolder = "common";
  // A package name the server and the tools accept: 1 to 64 of [A-Za-z0-9_-].
  static bool isSafePackageName(const std::string& name);
};

}  // namespace kelo
