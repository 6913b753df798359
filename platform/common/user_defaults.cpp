#include "platform/user_defaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/bundle.h"
#include "platform/common/per_process.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/worker.h"

namespace platform {
namespace {

// The journal extends one particular version of the file: its first line names
// the file's inode, and a rewrite (a new inode) makes the journal stale.
constexpr std::size_t kJournalLimit = 256 * 1024;  // bytes before the next append folds it in

// The inode a journal extends (0 when its header is unreadable).
unsigned long long journalBase(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return 0;
  auto header = nlohmann::json::parse(line, nullptr, false);
  if (!header.is_object()) return 0;
  auto it = header.find("inode");
  return it != header.end() && it->is_number_unsigned() ? it->get<unsigned long long>() : 0;
}

// Journal appends reach the disk on a worker: the run loop's thread writes
// an entry (the kernel holds it from then on, for every reader and past the
// process's end) and a worker makes it durable. Entries of one journal that
// come while a flush waits share it.
struct JournalFlushes {
  std::mutex mutex;
  std::map<unsigned long long, int> waiting;  // inode -> a descriptor of that journal
  bool queued = false;
};

// The process's flushes: a child forked while a worker held the mutex starts
// afresh, the parent's flushes are the parent's.
JournalFlushes& journalFlushes() { return perProcess<JournalFlushes>(); }

void flushInBackground(int fd, unsigned long long inode) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    ::fdatasync(fd);  // no descriptor to spare: the flush cannot wait
    return;
  }
  auto& flushes = journalFlushes();
  {
    std::lock_guard<std::mutex> lock(flushes.mutex);
    auto [it, added] = flushes.waiting.emplace(inode, copy);
    if (!added) ::close(copy);
    if (flushes.queued) return;
    flushes.queued = true;
  }
  auto failed = std::make_shared<bool>(false);
  runInBackground(
      [failed] {
        std::map<unsigned long long, int> taken;
        {
          auto& flushes = journalFlushes();
          std::lock_guard<std::mutex> lock(flushes.mutex);
          taken.swap(flushes.waiting);
          flushes.queued = false;
        }
        for (auto& [inode, descriptor] : taken) {
          if (::fdatasync(descriptor) != 0) *failed = true;
          ::close(descriptor);
        }
      },
      [failed] {
        if (*failed) UserDefaults::standard().journalNotDurable();
      });
}

// The rewritten file reaches the disk on a worker; once it has (and is still
// the file), the previous version kept for a power loss goes.
// (The worker takes no lock: a process forked meanwhile would keep it.)
void flushRewriteInBackground(const std::string& path, const std::string& lockPath, const std::string& previous,
                              const std::string& previousJournal) {
  auto flushed = std::make_shared<std::optional<std::uint64_t>>();
  runInBackground([path, flushed] { *flushed = flushFileAndFolder(path); },
                  [path, lockPath, previous, previousJournal, flushed] {
                    if (!*flushed) return;  // the previous version stays, for a later flush to drop
                    FileLock lock(lockPath, FileLock::Mode::Exclusive);
                    auto now = fileIdentity(path);
                    if (!now || now->inode != **flushed) return;
                    ::unlink(previous.c_str());
                    ::unlink(previousJournal.c_str());
                  });
}

bool& saveScheduled() {
  static bool scheduled = false;
  return scheduled;
}

// Like the system's defaults, changes reach the disk soon even without synchronize.
void scheduleSave() {
  if (saveScheduled()) return;
  saveScheduled() = true;
  runLoop().post([] {
    saveScheduled() = false;
    UserDefaults::standard().synchronize();
  });
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults;
  return defaults;
}

std::string UserDefaults::filePath() const {
  std::string name = Bundle::main().bundleIdentifier().value_or("app");
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) name = "app";
  return appEnvironment().dataDir + "/Preferences/" + name + ".plist";
}

// Two stats tell whether another process has written since the last read.
bool UserDefaults::upToDate() const {
  return loaded_ && fileIdentity(filePath()) == file_ && fileIdentity(journalPath()) == journal_;
}

void UserDefaults::refresh() {
  if (upToDate()) return;
  FileLock lock(lockPath(), FileLock::Mode::Shared);
  load();
}

std::unique_ptr<FileLock> UserDefaults::lockForWriting() {
  ensureDirectory(std::filesystem::path(filePath()).parent_path().string());
  auto lock = std::make_unique<FileLock>(lockPath(), FileLock::Mode::Exclusive);
  if (!upToDate()) load();
  return lock;
}

// Reads the file and its journal as they are now (the caller holds the lock)
// and applies this process's unwritten changes over them.
void UserDefaults::load() {
  loaded_ = true;
  values_ = nlohmann::json::object();
  journalBroken_ = false;
  journal_.reset();
  const std::string path = filePath();
  file_ = fileIdentity(path);
  if (file_) {
    auto value = readPropertyList(path);
    if (value && value->is_object()) {
      values_ = std::move(*value);
      replayJournal(journalPath(), *file_);
    } else {
      // Keep an unreadable file aside rather than overwrite it on the next save.
      std::error_code ec;
      std::filesystem::rename(path, path + ".corrupt", ec);
      file_.reset();
      recoverPrevious();
    }
  }
  for (const auto& change : pending_) apply(values_, change);
}

void UserDefaults::replayJournal(const std::string& path, const FileIdentity& file) {
  std::ifstream file_in(path, std::ios::binary);
  if (!file_in) return;
  journal_ = fileIdentity(path);
  std::ostringstream whole;
  whole << file_in.rdbuf();
  const std::string text = whole.str();
  std::istringstream in(text);
  if (journalBase(in) != file.inode) {
    // None, or stale (left by an interrupted rewrite: already folded in). The
    // next append starts the journal afresh.
    journalBroken_ = journal_.has_value() && journal_->size > 0;
    return;
  }
  std::string line;
  while (std::getline(in, line)) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    bool readable = entry.is_object() && entry.contains("item") && entry.contains("key") &&
                    entry["key"].is_string() && !entry["item"].is_null();
    nlohmann::json* array = nullptr;
    if (readable) {
      array = &values_[entry["key"].get<std::string>()];
      if (array->is_null()) *array = nlohmann::json::array();
    }
    if (!array || !array->is_array()) {
      // A torn or unreadable entry ends the replay. Nothing may be appended
      // after it (it would never be read back): the next change rewrites the
      // whole file, which folds in what was replayed and drops the journal.
      journalBroken_ = true;
      break;
    }
    array->push_back(entry["item"]);
  }
  // A last entry without its line end reads back whole, but the next entry
  // would continue its line and both would be lost: the next change rewrites
  // the file instead.
  if (!text.empty() && text.back() != '\n') journalBroken_ = true;
}

// A file left unreadable by a power loss before its flush: what the version
// before it held (with its journal) is written back at the next save.
bool UserDefaults::recoverPrevious() {
  auto previous = fileIdentity(previousPath());
  if (!previous) return false;
  auto value = readPropertyList(previousPath());
  if (!value || !value->is_object()) return false;
  values_ = std::move(*value);
  replayJournal(previousJournalPath(), *previous);
  // The journal read was the previous one: the next append starts afresh
  // after the rewrite this asks for.
  journal_ = fileIdentity(journalPath());
  journalBroken_ = true;
  rewriteWanted_ = true;
  scheduleSave();
  return true;
}

void UserDefaults::apply(nlohmann::json& values, const Pending& change) {
  if (change.append) {
    auto& array = values[change.key];
    if (array.is_null()) array = nlohmann::json::array();
    if (array.is_array()) array.push_back(change.value);
  } else if (change.value.is_null()) {
    values.erase(change.key);
  } else {
    values[change.key] = change.value;
  }
}

void UserDefaults::addPending(Pending change) {
  apply(values_, change);
  pending_.push_back(std::move(change));
  scheduleSave();
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) {
  refresh();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
  refresh();
  if (value.is_null() && !values_.contains(key)) return;
  addPending({key, value});
}

void UserDefaults::removeObject(const std::string& key) { setObject(key, nullptr); }

bool UserDefaults::synchronize() {
  if (pending_.empty() && !rewriteWanted_) return true;
  auto lock = lockForWriting();
  return writeAll();
}

// Links the current file and its journal to the previous names, unless an
// older version that is on the disk is kept there already (its newer one is
// not flushed yet). False when no version can be kept.
bool UserDefaults::keepPreviousVersion() {
  if (!file_ || fileIdentity(previousPath())) return true;
  std::error_code ec;
  std::filesystem::remove(previousJournalPath(), ec);
  if (fileIdentity(journalPath()) && ::link(journalPath().c_str(), previousJournalPath().c_str()) != 0) return false;
  return ::link(filePath().c_str(), previousPath().c_str()) == 0;
}

// Writes values_ whole (the caller holds the lock and has just loaded). The
// new file's flush, and dropping the previous version after it, are left to
// a worker; where no previous version can be kept, the write flushes here.
bool UserDefaults::writeAll() {
  const std::string path = filePath();
  auto text = propertyListXml(values_);
  if (!text) return false;
  const bool flushLater = keepPreviousVersion();
  if (!(flushLater ? replaceFileUnflushed(path, *text) : writeFileAtomically(path, *text))) return false;
  if (flushLater) flushRewriteInBackground(path, lockPath(), previousPath(), previousJournalPath());
  pending_.clear();
  rewriteWanted_ = false;
  // The new file holds everything the journal added.
  std::error_code ec;
  std::filesystem::remove(journalPath(), ec);
  journalBroken_ = false;
  file_ = fileIdentity(path);
  journal_ = fileIdentity(journalPath());
  return true;
}

bool UserDefaults::appendToArray(const std::string& key, const nlohmann::json& item) {
  if (item.is_null()) return false;  // a property list cannot hold it
  auto lock = lockForWriting();
  if (auto it = values_.find(key); it != values_.end() && !it->is_array()) return false;
  // Earlier changes still in memory go first, in one rewrite with this item;
  // so does a journal that cannot take more.
  const bool rewrite =
      !pending_.empty() || journalBroken_ || !file_ || (journal_ && journal_->size > kJournalLimit);
  if (!rewrite && appendToJournal(key, item)) {
    apply(values_, {key, item, true});
    return true;
  }
  addPending({key, item, true});
  return rewrite && writeAll();
}

// Adds one entry to the journal of the current file (the caller holds the
// lock); on failure the journal is as it was.
bool UserDefaults::appendToJournal(const std::string& key, const nlohmann::json& item) {
  const bool fresh = !journal_;
  int fd = ::open(journalPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  if (fresh) text = nlohmann::json{{"inode", static_cast<unsigned long long>(file_->inode)}}.dump() + "\n";
  text += nlohmann::json{{"key", key}, {"item", item}}.dump() + "\n";
  bool ok = platform::writeAll(fd, text.data(), text.size());
  if (!ok && !fresh) {
    // The entries before this one are not in the file yet: cut only the torn
    // entry off (shrinking needs no space on a full disk). Should that fail,
    // the torn entry ends the replay and the next change rewrites the file.
    if (::ftruncate(fd, static_cast<off_t>(journal_->size)) != 0) journalBroken_ = true;
  }
  if (ok) journal_ = fileIdentity(fd);
  if (journal_) flushInBackground(fd, journal_->inode);
  ::close(fd);
  if (!ok) {
    std::error_code ec;
    if (fresh) std::filesystem::remove(journalPath(), ec);  // holds nothing but the torn entry
    journal_ = fileIdentity(journalPath());
  }
  return ok;
}

bool UserDefaults::updateObject(const std::string& key, const Change& change) {
  auto lock = lockForWriting();
  std::optional<nlohmann::json> stored;
  if (auto it = values_.find(key); it != values_.end()) stored = *it;
  nlohmann::json next = change(stored);
  if (stored ? next == *stored : next.is_null()) return true;
  apply(values_, {key, next});
  pending_.push_back({key, next});
  if (writeAll()) return true;
  pending_.pop_back();
  load();
  return false;
}

void UserDefaults::journalNotDurable() {
  // What the journal holds is still what every reader sees; a rewrite makes
  // it durable in the file itself, and a fresh journal follows it.
  journalBroken_ = true;
  rewriteWanted_ = true;
  scheduleSave();
}

void UserDefaults::reset() {
  rewriteWanted_ = false;
  saveScheduled() = false;  // a save still queued finds nothing to write
  values_ = nlohmann::json::object();
  pending_.clear();
  loaded_ = false;
  journalBroken_ = false;
  file_.reset();
  journal_.reset();
}

}  // namespace platform
