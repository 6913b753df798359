#include "sdk/host/PackageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/files.h"

namespace kelo {

// Touched only by the worker's tasks, which run one at a time, except for
// `abandoned`, under its mutex.
struct PackageFile::Target {
  std::string path;
  std::string temp;
  int fd = -1;
  std::string error;  // the first write that failed
  std::mutex mutex;
  bool abandoned = false;  // the download ended without it: the file is not made

  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    if (abandoned) return;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) error = "cannot create " + temp + ": " + std::strerror(errno);
  }
  // On the run loop's thread: a file made by now goes, and none is made later.
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex);
    abandoned = true;
    ::unlink(temp.c_str());
  }
  void write(const std::string& data) {
    if (fd < 0) return;
    if (!platform::writeAll(fd, data.data(), data.size())) fail("write failed");
  }
  void fail(const char* what) {
    if (error.empty()) error = std::string(what) + ": " + std::strerror(errno);
    discard();
  }
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(temp.c_str());
  }
  // Flushed before the rename: the archive's path never names a partial file.
  Outcome keep() {
    if (fd < 0) return notKept();
    if (::fsync(fd) != 0) return fail("cannot flush"), notKept();
    if (::close(fd) != 0) return fd = -1, fail("cannot close"), notKept();
    fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename"), notKept();
    return Outcome::ok();
  }
  Outcome notKept() const { return Outcome::failure(error.empty() ? "nothing was written" : error); }
};

namespace {

PackageOutcome installArchive(const std::string& path, const std::string& documents, const InstallOptions& options) {
  PackageOutcome outcome;
  outcome.archive = PackageInstaller::isArchive(path);
  if (outcome.archive) outcome.report = PackageInstaller::install(path, documents, options);
  ::unlink(path.c_str());
  return outcome;
}

}  // namespace

PackageFile::PackageFile(std::string archivePath, std::uint64_t maxBytes)
    : target_(std::make_shared<Target>()), maxBytes_(maxBytes) {
  target_->path = std::move(archivePath);
  // A name of its own: a download that ended may still have a worker task
  // on its file when the next one for the same package starts.
  static unsigned counter = 0;
  target_->temp = target_->path + ".download-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// The name goes at once: a download that ended leaves nothing in Documents,
// even while its worker still has the file open.
PackageFile::~PackageFile() {
  if (finished_) return;
  target_->abandon();
  if (opened_) work_.add([target = target_] { target->discard(); });
}

bool PackageFile::append(const std::string& data) {
  if (refused_ || finished_) return false;
  if (data.size() > maxBytes_ - size_) {
    refused_ = true;
    work_.add([target = target_] { target->discard(); });
    return false;
  }
  size_ += data.size();
  if (!opened_) work_.add([target = target_] { target->open(); });
  opened_ = true;
  work_.add([target = target_, data] { target->write(data); });
  return true;
}

void PackageFile::finish(std::string documents, InstallOptions options, Done done) {
  finished_ = true;
  if (!opened_) work_.add([target = target_] { target->open(); });  // an empty body
  opened_ = true;
  auto outcome = std::make_shared<PackageOutcome>();
  work_.add(
      [target = target_, outcome, documents = std::move(documents), options = std::move(options)] {
        outcome->saved = target->keep();
        if (!outcome->saved) return;
        *outcome = installArchive(target->path, documents, options);
      },
      [outcome, done = std::move(done)] {
        if (done) done(std::move(*outcome));
      });
}

void PackageFile::install(std::string archivePath, std::string documents, InstallOptions options, Done done) {
  auto outcome = std::make_shared<PackageOutcome>();
  platform::runInBackground(
      [outcome, path = std::move(archivePath), documents = std::move(documents), options = std::move(options)] {
        *outcome = installArchive(path, documents, options);
      },
      [outcome, done = std::move(done)] {
        if (done) done(std::move(*outcome));
      });
}

}  // namespace kelo
