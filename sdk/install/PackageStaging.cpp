#include "sdk/install/PackageStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sdk/install/InstallFiles.h"

namespace kelo::install {
namespace {

// A thread's window on the archive and its inflate output.
constexpr std::size_t kWindowBytes = 256 * 1024;
constexpr std::size_t kUnpackedChunk = 128 * 1024;
// Entries up to this size unpacked (whose packed data fits the window) are
// inflated in one call into a buffer of the thread's; larger ones stream.
constexpr std::uint64_t kWholeFileBytes = 512 * 1024;
// The files a thread takes at a time: consecutive in the archive, so that one
// read of the window serves several of them, and small enough that the
// threads finish together.
constexpr std::uint64_t kBatchPackedBytes = 128 * 1024;
constexpr std::size_t kBatchFiles = 32;
constexpr unsigned kMaxThreads = 16;

// A piece of the archive file held in memory: the packed data of consecutive
// entries comes out of one read.
class ArchiveWindow {
 public:
  explicit ArchiveWindow(int fd) : fd_(fd), data_(kWindowBytes) {}

  // Up to `want` bytes (at most the window) at `offset`, read ahead up to
  // `until` when the window has to be filled; with `whole`, filled again
  // unless all `want` bytes are in it. The byte count (0 at the end of the
  // file or on a read error, with `err` set for the latter) and where they are.
  std::size_t view(std::uint64_t offset, std::size_t want, std::uint64_t until, const char*& out, int& err,
                   bool whole = false) {
    err = 0;
    const bool inside = offset >= start_ && offset < start_ + length_ && (!whole || offset + want <= start_ + length_);
    if (!inside) {
      const std::uint64_t ahead = until > offset ? until - offset : 0;
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, std::max<std::uint64_t>(want, ahead)));
      start_ = offset;
      length_ = 0;
      while (length_ < size) {
        ssize_t n = ::pread(fd_, data_.data() + length_, size - length_, static_cast<off_t>(offset + length_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        length_ += static_cast<std::size_t>(n);
      }
      if (length_ == 0) return 0;
    }
    const std::size_t from = static_cast<std::size_t>(offset - start_);
    out = data_.data() + from;
    return std::min(want, length_ - from);
  }

 private:
  int fd_;
  std::vector<char> data_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

// One thread's unpacking state: a window on the archive, a whole-buffer
// decompressor with its output buffer, and an inflate state with its own.
class EntryUnpacker {
 public:
  explicit EntryUnpacker(int archive)
      : window_(archive), decompressor_(libdeflate_alloc_decompressor()), unpacked_(kUnpackedChunk) {
    inflateReady_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~EntryUnpacker() {
    if (inflateReady_) inflateEnd(&stream_);
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
  }
  EntryUnpacker(const EntryUnpacker&) = delete;
  EntryUnpacker& operator=(const EntryUnpacker&) = delete;

  // Unpacks `file` into `name` in `stage`, reading ahead up to `readAhead` in
  // the archive; false with `why` on failure (the partial file is left for the
  // caller's clean-up of the work folder).
  bool unpack(const PlannedFile& file, std::uint64_t readAhead, int stage, const std::string& name, std::string& why) {
    if (!inflateReady_) return failWith(why, "cannot read the archive");
    Fd out(::openat(stage, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) return failWith(why, "cannot create file: " + errnoText(errno));
    if (!copy(file, readAhead, out.get(), why)) return false;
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

  // Copies the entry's packed data (exactly the bytes the directory gives it)
  // through inflate, or as it is when stored, into `fd`, holding it to exactly
  // what the directory declares.
  bool copy(const PlannedFile& file, std::uint64_t readAhead, int fd, std::string& why) {
    bool done = false;
    if (file.deflated && file.size > 0 && file.size <= kWholeFileBytes && file.packedSize > 0 &&
        file.packedSize <= kWindowBytes && decompressor_ && inflateWhole(file, readAhead, fd, done, why))
      return done;
    return stream(file, readAhead, fd, why);
  }

  // The common case in one call: the whole packed entry from the window into
  // a buffer, which is written only when it is exactly the declared data. True
  // when the entry is settled (`done` tells how); false when it is left to
  // stream(), which also says precisely what is wrong with a bad entry.
  bool inflateWhole(const PlannedFile& file, std::uint64_t readAhead, int fd, bool& done, std::string& why) {
    const char* data = nullptr;
    int err = 0;
    const auto packed = static_cast<std::size_t>(file.packedSize);
    if (window_.view(file.dataStart, packed, readAhead, data, err, true) < packed) return false;
    const auto size = static_cast<std::size_t>(file.size);
    if (whole_.size() < size) whole_.resize(size);
    std::size_t in = 0, out = 0;
    if (libdeflate_deflate_decompress_ex(decompressor_, data, packed, whole_.data(), size, &in, &out) !=
            LIBDEFLATE_SUCCESS ||
        in != packed || out != size || libdeflate_crc32(0, whole_.data(), size) != file.crc)
      return false;
    if (!writeAll(fd, whole_.data(), size, err)) {
      why = "write failed: " + errnoText(err);
      return true;
    }
    done = true;
    return true;
  }

  bool stream(const PlannedFile& file, std::uint64_t readAhead, int fd, std::string& why) {
    written_ = 0;
    crc_ = crc32(0, nullptr, 0);
    bool ended = !file.deflated;
    if (file.deflated) inflateReset(&stream_);
    std::uint64_t offset = file.dataStart, left = file.packedSize;
    while (left > 0) {
      const char* data = nullptr;
      int err = 0;
      const std::size_t n =
          window_.view(offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindowBytes)), readAhead, data, err);
      if (n == 0)
        return failWith(why, err ? "read error in the archive: " + errnoText(err) : "the archive ends inside its data");
      offset += n;
      left -= n;
      if (!file.deflated) {
        if (!emit(file, fd, data, n, why)) return false;
        continue;
      }
      if (ended) return failWith(why, "data after the end of its stream");
      if (!inflateChunk(file, fd, data, n, ended, why)) return false;
    }
    if (!ended) return failWith(why, "its data ends before its stream does");
    if (written_ != file.size)
      return failWith(why, "unpacks to " + std::to_string(written_) + " bytes, not the declared " +
                               std::to_string(file.size));
    if (crc_ != file.crc) return failWith(why, "checksum mismatch");
    return true;
  }

  bool inflateChunk(const PlannedFile& file, int fd, const char* data, std::size_t size, bool& ended, std::string& why) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));  // inflate only reads it
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(unpacked_.data());
      stream_.avail_out = static_cast<uInt>(unpacked_.size());
      const int r = inflate(&stream_, Z_NO_FLUSH);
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
    if (size > file.size - written_)
      return failWith(why, "unpacks to more than the declared " + std::to_string(file.size) + " bytes");
    written_ += size;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
    int err = 0;
    if (!writeAll(fd, data, size, err)) return failWith(why, "write failed: " + errnoText(err));
    return true;
  }

  ArchiveWindow window_;
  libdeflate_decompressor* decompressor_;
  std::vector<char> whole_;  // grows to the largest entry inflated whole
  z_stream stream_{};
  bool inflateReady_ = false;
  std::vector<char> unpacked_;
  std::uint64_t written_ = 0;
  uLong crc_ = 0;
};

// Where each batch of files starts in plan.files (and, last, the file count).
std::vector<std::size_t> batchesOf(const std::vector<PlannedFile>& files) {
  std::vector<std::size_t> starts{0};
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > starts.back() && (packed >= kBatchPackedBytes || i - starts.back() >= kBatchFiles)) {
      starts.push_back(i);
      packed = 0;
    }
    packed += files[i].packedSize;
  }
  starts.push_back(files.size());
  return starts;
}

unsigned threadCount(const InstallOptions& options, std::size_t batches) {
  unsigned wanted = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({wanted, std::max<std::size_t>(1, batches), kMaxThreads}));
}

}  // namespace

std::string stagedName(std::size_t index) { return "f" + std::to_string(index); }

StagingOutcome stageFiles(const std::string& archivePath, int stage, const ArchivePlan& plan,
                          const InstallOptions& options) {
  StagingOutcome outcome;
  if (plan.files.empty()) return outcome;
  Fd archive(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive.valid()) {
    outcome.error = "cannot read the archive: " + errnoText(errno);
    outcome.failedEntry = plan.files.front().entry;
    return outcome;
  }
  const std::vector<std::size_t> batches = batchesOf(plan.files);
  const std::size_t batchCount = batches.size() - 1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failureLock;

  auto work = [&] {
    EntryUnpacker unpacker(archive.get());
    std::string why;
    for (std::size_t b = next++; b < batchCount && !stop; b = next++) {
      const PlannedFile& last = plan.files[batches[b + 1] - 1];
      const std::uint64_t batchEnd = last.dataStart + last.packedSize;
      for (std::size_t i = batches[b]; i < batches[b + 1] && !stop; ++i) {
        if (unpacker.unpack(plan.files[i], batchEnd, stage, stagedName(i), why)) {
          if (options.afterStep) options.afterStep();
          continue;
        }
        std::lock_guard<std::mutex> hold(failureLock);
        if (!stop.exchange(true)) {
          outcome.failedEntry = plan.files[i].entry;
          outcome.error = why;
        }
      }
    }
  };

  std::vector<std::thread> helpers;
  const unsigned threads = threadCount(options, batchCount);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
  work();
  for (auto& t : helpers) t.join();
  return outcome;
}

}  // namespace kelo::install
