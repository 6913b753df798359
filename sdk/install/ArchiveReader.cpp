/*
 * Gives minizip a read-only file through a table of callbacks, which openArchive hands to
 * unzOpen2_64. The state of one open archive is a ReaderFile that openFile allocates and closeFile
 * deletes; minizip passes it back as the stream. Seeking only changes its position, and readFile
 * turns that position into pread calls, by way of two memory windows for small requests. A read
 * error is remembered in the ReaderFile and reported by errorFile.
 */
#include "sdk/install/ArchiveReader.h"

#include <fcntl.h>
#include <minizip/ioapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelo::install {
namespace {

constexpr std::size_t kBufferSize = 32 * 1024;

// A piece of the file held in memory.
struct Window {
  std::uint64_t start = 0;  // file offset of data[0]
  std::size_t length = 0;
  // Value of ReaderFile::uses at the last copy out of this window; the window with the lower one
  // is refilled first.
  unsigned lastUse = 0;
  std::vector<char> data = std::vector<char>(kBufferSize);
  bool holds(std::uint64_t at) const { return at >= start && at < start + length; }
};

// Two windows: readers go back and forth between the central directory at the
// end of the file and the entries before it.
struct ReaderFile {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  bool failed = false;
  unsigned uses = 0;
  Window windows[2];
};

// Loops because pread may return less than asked. Reaching the end of the file is a success with
// `got` below `size`; on an error `got` still counts the bytes read before it.
bool readAt(ReaderFile& f, char* out, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(f.fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

voidpf ZCALLBACK openFile(voidpf, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) return nullptr;
  int fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto* f = new ReaderFile;
  f->fd = fd;
  f->size = static_cast<std::uint64_t>(st.st_size);
  return f;
}

// Copies what a window holds at the position, or refills the less recently used window there and
// goes round again. With a window over offsets 0 to 32767, 100 bytes at 32700 take 68 from it and,
// after a refill at 32768, the other 32. A short count means the end of the file or a failed read.
uLong ZCALLBACK readFile(voidpf, voidpf stream, void* buf, uLong size) {
  auto& f = *static_cast<ReaderFile*>(stream);
  char* out = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = f.position;
    Window* w = f.windows[0].holds(at) ? &f.windows[0] : f.windows[1].holds(at) ? &f.windows[1] : nullptr;
    if (w) {
      const std::size_t from = static_cast<std::size_t>(at - w->start);
      const std::size_t n = std::min<std::size_t>(size - done, w->length - from);
      std::memcpy(out + done, w->data.data() + from, n);
      w->lastUse = ++f.uses;
      done += n;
      f.position += n;
      continue;
    }
    std::size_t got = 0;
    if (size - done >= kBufferSize) {  // large reads go straight to the caller
      if (!readAt(f, out + done, size - done, at, got)) f.failed = true;
      done += got;
      f.position += got;
      break;
    }
    w = f.windows[0].lastUse <= f.windows[1].lastUse ? &f.windows[0] : &f.windows[1];
    if (!readAt(f, w->data.data(), kBufferSize, at, got)) f.failed = true;
    w->start = at;
    w->length = got;
    // Nothing came in, so going round again would repeat the same read for ever.
    if (got == 0) break;
  }
  return static_cast<uLong>(done);
}

uLong ZCALLBACK writeFile(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) { return static_cast<ReaderFile*>(stream)->position; }

long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& f = *static_cast<ReaderFile*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = f.position;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = f.size;
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
  f.position = base + offset;
  return 0;
}

int ZCALLBACK closeFile(voidpf, voidpf stream) {
  auto* f = static_cast<ReaderFile*>(stream);
  ::close(f->fd);
  delete f;
  return 0;
}

int ZCALLBACK errorFile(voidpf, voidpf stream) { return static_cast<ReaderFile*>(stream)->failed ? 1 : 0; }

}  // namespace

unzFile openArchive(const std::string& path) {
  zlib_filefunc64_def functions{openFile, readFile, writeFile, tellFile, seekFile, closeFile, errorFile, nullptr};
  return unzOpen2_64(path.c_str(), &functions);
}

}  // namespace kelo::install
