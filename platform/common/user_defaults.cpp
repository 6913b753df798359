#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/bundle.h"

namespace platform {
namespace {

// The journal extends one particular version of the file: its first line names
// the file's inode, and a rewrite (a new inode) makes the journal stale.
constexpr std::size_t kJournalLimit = 256 * 1024;  // bytes before the next append folds it in

std::optional<ino_t> inodeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

// The inode a journal extends (0 when its header is unreadable).
unsigned long long journalBase(const std::string& journal) {
  std::ifstream in(journal);
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  auto header = nlohmann::json::parse(line, nullptr, false);
  if (!header.is_object()) return 0;
  auto it = header.find("inode");
  return it != header.end() && it->is_number_unsigned() ? it->get<unsigned long long>() : 0;
}

bool writeDurably(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fdatasync(fd) == 0;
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

void UserDefaults::load() {
  if (loaded_) return;
  loaded_ = true;
  values_ = nlohmann::json::object();
  std::string path = filePath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto value = readPropertyList(path);
  if (value && value->is_object()) {
    values_ = std::move(*value);
  } else {
    // Keep an unreadable file aside rather than overwrite it on the next save.
    std::filesystem::rename(path, path + ".corrupt", ec);
    return;
  }
  replayJournal();
}

void UserDefaults::replayJournal() {
  auto inode = inodeOf(filePath());
  if (!inode || journalBase(journalPath()) != *inode) return;  // none, or stale: already folded in
  std::ifstream in(journalPath());
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    auto array = values_.end();
    if (entry.is_object() && entry.contains("item") && entry.contains("key") && entry["key"].is_string())
      array = values_.find(entry["key"].get<std::string>());
    if (array == values_.end() || !array->is_array()) {
      // A torn or unreadable entry ends the replay. Nothing may be appended
      // after it (it would never be read back): the next change rewrites the
      // whole file, which folds in what was replayed and drops the journal.
      dirty_ = true;
      break;
    }
    array->push_back(entry["item"]);
  }
}

bool UserDefaults::appendToArray(const std::string& key, const nlohmann::json& item, std::size_t expectedSizeBefore) {
  load();
  auto it = values_.find(key);
  if (dirty_ || it == values_.end() || !it->is_array() || it->size() != expectedSizeBefore || item.is_null()) {
    return false;
  }
  std::error_code ec;
  if (!journalSize_) {
    // Once per load or full write: is there a journal, and does it extend this file?
    auto inode = inodeOf(filePath());
    if (!inode) return false;
    auto size = std::filesystem::file_size(journalPath(), ec);
    journalSize_ = ec ? 0 : size;
    if (*journalSize_ > 0 && journalBase(journalPath()) != *inode) {
      std::filesystem::remove(journalPath(), ec);  // left by an interrupted rewrite: already folded in
      journalSize_ = 0;
    }
  }
  if (*journalSize_ > kJournalLimit) return false;  // the full write folds the journal in
  const bool fresh = *journalSize_ == 0;
  std::optional<ino_t> inode;
  if (fresh && !(inode = inodeOf(filePath()))) return false;

  int fd = ::open(journalPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  if (fresh) text = nlohmann::json{{"inode", static_cast<unsigned long long>(*inode)}}.dump() + "\n";
  text += nlohmann::json{{"key", key}, {"item", item}}.dump() + "\n";
  bool ok = writeDurably(fd, text);
  if (!ok && !fresh) {
    // The entries before this one are not in the file yet: cut only the torn
    // entry off (shrinking needs no space on a full disk). Should that fail,
    // the torn entry ends the replay and the next full write folds in the rest.
    if (::ftruncate(fd, static_cast<off_t>(*journalSize_)) == 0) ::fdatasync(fd);
  }
  ::close(fd);
  if (!ok) {
    if (fresh) std::filesystem::remove(journalPath(), ec);  // holds nothing but the torn entry
    journalSize_.reset();
    return false;
  }
  *journalSize_ += text.size();
  it->push_back(item);
  return true;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) {
  load();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void UserDefaults::setObject(const std::string& key, const nlohmann::json& value) {
  if (value.is_null()) {
    removeObject(key);
    return;
  }
  load();
  values_[key] = value;
  dirty_ = true;
  scheduleSave();
}

void UserDefaults::removeObject(const std::string& key) {
  load();
  if (values_.erase(key) > 0) {
    dirty_ = true;
    scheduleSave();
  }
}

bool UserDefaults::synchronize() {
  if (!loaded_ || !dirty_) return true;
  return writeAll();
}

bool UserDefaults::writeAll() {
  if (!writePropertyList(filePath(), values_)) return false;
  dirty_ = false;
  // The new file holds everything the journal added.
  std::error_code ec;
  std::filesystem::remove(journalPath(), ec);
  journalSize_.reset();
  return true;
}

void UserDefaults::reset() {
  saveScheduled() = false;  // a save still queued finds nothing to write
  values_ = nlohmann::json::object();
  loaded_ = false;
  dirty_ = false;
  journalSize_.reset();
}

}  // namespace platform
