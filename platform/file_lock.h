#pragma once
// An advisory lock (flock) on a lock file, held for the object's lifetime:
// what keeps processes that share a data folder from writing a store at once.
#include <string>

namespace platform {

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  // Waits for the lock. A lock file that cannot be opened (a read-only or
  // full disk) leaves the object unlocked: nothing can be written there then.
  FileLock(const std::string& path, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
