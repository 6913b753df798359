#pragma once
// Builds a template package archive: a zip whose entries all sit under one
// top-level directory named after the package, with a directory entry for
// every folder and each file's modification time as its entry date (local
// time, as the zip format stores it). Symbolic links and other special files
// in the source folder are not packed.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// A package's template folder: "NAME" holds an unversioned package,
// "NAME@VERSION" (VERSION as a signed manifest writes it) a versioned one.
struct PackageFolder {
  std::string path;
  std::optional<std::uint64_t> version;
};

class PackageWriter {
 public:
  // Writes the archive of `sourceDir` to `zipPath` (replacing it) with the
  // top-level directory `packageName`. On failure returns false, sets *error
  // and leaves no partial file at `zipPath`. With a signing key (Base64 PKCS#8
  // DER of an Ed25519 key) the last entry is the package's signed manifest
  // (sdk/package/PackageManifest.h), covering every entry before it and
  // naming `version` when there is one (a version needs a key).
  static bool writeZip(const std::string& sourceDir, const std::string& packageName, const std::string& zipPath,
                       std::string* error, std::vector<PackageEntry>* entries = nullptr,
                       const std::vector<GeneratedFile>& generated = {}, const std::string& signingKey = "",
                       std::optional<std::uint64_t> version = std::nullopt);
  // The archive as bytes (built through a temporary file).
  static std::optional<std::string> zipBytes(const std::string& sourceDir, const std::string& packageName,
                                             std::string* error, const std::vector<GeneratedFile>& generated = {},
                                             const std::string& signingKey = "",
                                             std::optional<std::uint64_t> version = std::nullopt);
  // The files every package carries besides its own: the regular files of a
  // templates folder's "common" folder (the pages' shared script and style sheet).
  static std::vector<GeneratedFile> commonFiles(const std::string& commonDir);
  static constexpr const char* kCommonFolder = "common";
  // The pages' config.js, naming the API base URL they talk to.
  static GeneratedFile configScript(const std::string& apiBaseUrl);
  // A package name the server and the tools accept: 1 to 64 of [A-Za-z0-9_-].
  static bool isSafePackageName(const std::string& name);
  // The name and version of a folder named "NAME@VERSION"; nothing for any other name.
  static std::optional<std::pair<std::string, std::uint64_t>> versionedFolderName(const std::string& folderName);
  // The folder the server packs for the package `name` in `templatesDir`: the
  // "NAME@VERSION" folder of the highest version, else the folder "NAME";
  // nothing when neither is a directory.
  static std::optional<PackageFolder> newestFolder(const std::string& templatesDir, const std::string& name);
};

}  // namespace kelo
