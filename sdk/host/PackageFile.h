#pragma once
// A package archive as it downloads. The run loop's thread only hands each
// piece of the body over; a worker writes it to a temporary file beside the
// archive and, at the end, flushes the file, puts it in the archive's place,
// checks it and installs it. A body past the size cap is refused as it comes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/worker.h"
#include "sdk/install/PackageInstaller.h"
#include "sdk/util/Outcome.h"

namespace kelo {

// What the worker found once the body was whole.
struct PackageOutcome {
  Outcome saved = Outcome::ok();  // a failure: the archive could not be written; nothing else was done
  bool archive = false;           // the file was a zip archive (and was installed)
  InstallReport report;
};

class PackageFile {
 public:
  using Done = std::function<void(PackageOutcome)>;

  PackageFile(std::string archivePath, std::uint64_t maxBytes);
  // Unless finish took it, the temporary file goes (on the worker).
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  // Hands a piece over. False, writing nothing more, once the body would
  // pass the cap.
  bool append(const std::string& data);
  std::uint64_t size() const { return size_; }
  std::uint64_t maxBytes() const { return maxBytes_; }
  // After the last piece: flush, rename over the archive's path, and when it
  // is a zip archive install it into documents and delete it; then done on
  // the run loop.
  void finish(std::string documents, InstallOptions options, Done done);

  // Installs an archive already in place (an install that never ended left
  // it) on a worker, deletes it, then done on the run loop.
  static void install(std::string archivePath, std::string documents, InstallOptions options, Done done);

 private:
  struct Target;
  std::shared_ptr<Target> target_;
  platform::SerialWork work_;
  std::uint64_t size_ = 0;
  std::uint64_t maxBytes_;
  bool opened_ = false;  // the worker was asked to create the file
  bool finished_ = false;
  bool refused_ = false;
};

}  // namespace kelo
