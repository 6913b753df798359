/*
 * Unpacks the planned files of an archive into a staging folder, several at a time. Each thread
 * opens its own reader and takes the next index from a shared counter, so no file is unpacked
 * twice; the plan is only read. The packed bytes are inflated here, not by minizip, and the size
 * and checksum are held to what the plan declares. The first failure stops the others from taking
 * more files and is the one reported. Partial files stay in the folder for the caller to remove.
 */
#include "sdk/host/PackageStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sdk/host/ArchiveReader.h"
#include "sdk/host/InstallFiles.h"

namespace kelo::install {
namespace {

constexpr std::size_t kPackedChunk = 64 * 1024;
constexpr std::size_t kUnpackedChunk = 128 * 1024;
// Fewer files than this per thread are not worth a thread of their own.
constexpr std::size_t kFilesPerThread = 8;
constexpr unsigned kMaxThreads = 16;

// One thread's reader of the archive and its buffers.
class EntryUnpacker {
 public:
  explicit EntryUnpacker(const std::string& archivePath)
      : zip_(openArchive(archivePath)), packed_(kPackedChunk), unpacked_(kUnpackedChunk) {
    // Negative window bits select raw deflate, the form zip entries use, without a zlib header. A
    // failure here, or an archive that did not open, is reported by unpack.
    inflateReady_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~EntryUnpacker() {
    if (zip_) unzClose(zip_);
    if (inflateReady_) inflateEnd(&stream_);
  }
  EntryUnpacker(const EntryUnpacker&) = delete;
  EntryUnpacker& operator=(const EntryUnpacker&) = delete;

  // Unpacks `file` into `name` in `stage`; false with `why` on failure (the
  // partial file is left for the caller's clean-up of the work folder).
  bool unpack(const PlannedFile& file, int stage, const std::string& name, std::string& why) {
    if (!zip_ || !inflateReady_) return failWith(why, "cannot read the archive");
    unz64_file_pos position = file.position;
    if (unzGoToFilePos64(zip_, &position) != UNZ_OK) return failWith(why, "cannot locate the entry");
    int method = 0, level = 0;
    // The final 1 asks for raw mode: reads return the packed bytes, and minizip neither inflates
    // them nor checks the CRC. That is why copy does both.
    if (unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK) return failWith(why, "cannot open the entry");
    Fd out(::openat(stage, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool ok = out.valid() ? copy(file, out.get(), why) : failWith(why, "cannot create file: " + errnoText(errno));
    unzCloseCurrentFile(zip_);
    if (!ok) return false;
    // Set after the last write, so that writing does not replace the date. The access time is left
    // alone.
    if (file.dated) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {file.modified, 0}};
      ::futimens(out.get(), times);  // a date that cannot be set leaves the date of writing
    }
    // Start writing the file out now, so that the install's one flush finds
    // little left to wait for.
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(out.release()) != 0) return failWith(why, "write failed: " + errnoText(errno));
    return true;
  }

 private:
  static bool failWith(std::string& why, std::string text) {
    why = std::move(text);
    return false;
  }

  // Copies the entry's packed data through inflate (or as it is, when stored)
  // into `fd`, holding it to exactly what the directory declares.
  bool copy(const PlannedFile& file, int fd, std::string& why) {
    written_ = 0;
    crc_ = crc32(0, nullptr, 0);
    // A stored entry has no end marker of its own, so it counts as ended from the start and only
    // its size and checksum are tested.
    bool ended = !file.deflated;
    // The one inflate state serves all of this thread's entries, so what the previous one left
    // must be cleared, even after a failure.
    if (file.deflated) inflateReset(&stream_);
    for (;;) {
      int n = unzReadCurrentFile(zip_, packed_.data(), static_cast<unsigned>(packed_.size()));
      if (n < 0) return failWith(why, "read error in the archive (" + std::to_string(n) + ")");
      if (n == 0) break;
      if (!file.deflated) {
        if (!emit(file, fd, packed_.data(), static_cast<std::size_t>(n), why)) return false;
        continue;
      }
      if (ended) return failWith(why, "data after the end of its stream");
      if (!inflateChunk(file, fd, static_cast<std::size_t>(n), ended, why)) return false;
    }
    if (!ended) return failWith(why, "its data ends before its stream does");
    if (written_ != file.size)
      return failWith(why, "unpacks to " + std::to_string(written_) + " bytes, not the declared " +
                               std::to_string(file.size));
    if (crc_ != file.crc) return failWith(why, "checksum mismatch");
    return true;
  }

  bool inflateChunk(const PlannedFile& file, int fd, std::size_t size, bool& ended, std::string& why) {
    stream_.next_in = reinterpret_cast<Bytef*>(packed_.data());
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(unpacked_.data());
      stream_.avail_out = static_cast<uInt>(unpacked_.size());
      const int r = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible. It comes up when the previous round
      // used all the input and exactly filled the output buffer; this round then produces nothing
      // and returns below for more input.
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return failWith(why, "damaged data");
      const std::size_t produced = unpacked_.size() - stream_.avail_out;
      if (produced && !emit(file, fd, unpacked_.data(), produced, why)) return false;
      if (r == Z_STREAM_END) {
        ended = true;
        return stream_.avail_in == 0 || failWith(why, "data after the end of its stream");
      }
      if (stream_.avail_out != 0) return true;  // all input taken; more is needed
    }
  }

  bool emit(const PlannedFile& file, int fd, const char* data, std::size_t size, std::string& why) {
    // Tested before writing, so no byte beyond the declared size reaches the file. With 100
    // declared and 90 written, a piece of 11 is refused. Since written_ never passes file.size,
    // the subtraction cannot wrap.
    if (size > file.size - written_)
      return failWith(why, "unpacks to more than the declared " + std::to_string(file.size) + " bytes");
    written_ += size;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
    int err = 0;
    if (!writeAll(fd, data, size, err)) return failWith(why, "write failed: " + errnoText(err));
    return true;
  }

  unzFile zip_;
  z_stream stream_{};
  bool inflateReady_ = false;
  std::vector<char> packed_, unpacked_;
  std::uint64_t written_ = 0;
  uLong crc_ = 0;
};

unsigned threadCount(const InstallOptions& options, std::size_t files) {
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
  unsigned wanted = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // With 40 files and 8 threads wanted, 40 / 8 allows 5 threads. Fewer than 8 files would give 0,
  // which is raised to 1.
  const std::size_t useful = std::max<std::size_t>(1, files / kFilesPerThread);
  return static_cast<unsigned>(std::min<std::size_t>({wanted, useful, kMaxThreads}));
}

}  // namespace

// Files are staged flat under their index in the plan, so entry 3 is "f3" and archive names play
// no part in the path.
std::string stagedName(std::size_t index) { return "f" + std::to_string(index); }

StagingOutcome stageFiles(const std::string& archivePath, int stage, const ArchivePlan& plan,
                          const InstallOptions& options) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failureLock;
  StagingOutcome outcome;

  auto work = [&] {
    EntryUnpacker unpacker(archivePath);
    std::string why;
    // Taking an index and advancing the counter is one atomic step. After a failure the other
    // threads finish the file in hand and then leave.
    for (std::size_t i = next++; i < plan.files.size() && !stop; i = next++) {
      if (unpacker.unpack(plan.files[i], stage, stagedName(i), why)) {
        // Called on whichever thread finished the file, so calls can overlap when several threads
        // run.
        if (options.afterStep) options.afterStep();
        continue;
      }
      std::lock_guard<std::mutex> hold(failureLock);
      // exchange returns the earlier value, so only the first failing thread fills in the outcome.
      if (!stop.exchange(true)) {
        outcome.failedEntry = plan.files[i].entry;
        outcome.error = why;
      }
    }
  };

  std::vector<std::thread> helpers;
  const unsigned threads = threadCount(options, plan.files.size());
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
  // The calling thread works as well, so the files are handled even if no helper could be started.
  work();
  // The helpers use this function's local variables by reference, so all must end before it
  // returns; only then is outcome complete.
  for (auto& t : helpers) t.join();
  return outcome;
}

}  // namespace kelo::install
