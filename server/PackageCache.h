#pragma once
// The signed template packages the server hands out, each packed once and kept
// in memory until a file it was packed from changes. Whether anything changed
// is told by a walk of the package's folder and the common folder that looks
// at names, kinds, sizes, inodes and change times only (no file is read). The
// walk runs only after inotify reported a change below the templates folder
// (or always, where inotify is not to be had), so a request for an unchanged
// package costs one read of the inotify descriptor: no walk, no zip, no
// signature, no temporary file.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/PackageWriter.h"

namespace kelo {

class PackageCache {
 public:
  struct Package {
    std::shared_ptr<const std::string> bytes;  // the archive
    std::string etag;                          // quoted, from the archive's SHA-256
    std::optional<std::uint64_t> version;
  };
  // What every package is packed with besides its folder.
  struct Inputs {
    std::string templatesDir;
    std::vector<GeneratedFile> generated;  // after the common folder's files
    std::string signingKey;
  };

  explicit PackageCache(Inputs inputs);
  ~PackageCache();
  PackageCache(const PackageCache&) = delete;
  PackageCache& operator=(const PackageCache&) = delete;

  // The newest package `name` (PackageWriter::newestFolder). Nothing when
  // there is no such package (`missing` set) or it cannot be packed (`error` set).
  std::optional<Package> package(const std::string& name, bool& missing, std::string& error);

  // The names of the packages the templates folder holds, sorted.
  std::vector<std::string> names() const;
  // Whether packages carry a signed manifest.
  bool signs() const { return !inputs_.signingKey.empty(); }
  // Whole archives handed out (not 304 answers) since the server started.
  void countDownload(const std::string& name);
  std::uint64_t downloads(const std::string& name);

 private:
  struct Entry {
    std::string fingerprint;
    Package package;
    bool current = false;  // no change noticed since the fingerprint was taken
  };
  std::string fingerprintOf(const PackageFolder& folder);
  // Whether the folders may have changed since the last walk (reads the
  // pending change notices; true when nothing watches them).
  bool mayHaveChanged();
  void watch(const std::string& directory);

  const Inputs inputs_;
  int notices_ = -1;  // inotify descriptor, -1 without
  std::mutex mutex_;
  std::vector<std::pair<std::string, Entry>> entries_;  // by package name; a handful
  std::mutex downloadsMutex_;
  std::map<std::string, std::uint64_t> downloads_;
};

}  // namespace kelo
