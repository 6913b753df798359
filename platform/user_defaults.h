#pragma once
// User defaults: one property-list file per app in its data directory.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class UserDefaults {
 public:
  static UserDefaults& standard();
  std::optional<nlohmann::json> objectForKey(const std::string& key);
  void setObject(const std::string& key, const nlohmann::json& value);
  void removeObject(const std::string& key);
  // Writes the file atomically (temp, fsync, rename); false on failure.
  bool synchronize();
  // Appends item to the array under key without rewriting the whole file: the
  // item goes to a journal beside it (made durable at once) that every later
  // load replays, and that the next full write folds in. False, changing
  // nothing, when the stored array does not hold exactly expectedSizeBefore
  // items or the journal cannot be written; the caller then sets the whole value.
  bool appendToArray(const std::string& key, const nlohmann::json& item, std::size_t expectedSizeBefore);
  // Forgets what is in memory; the next read loads the file again (tests, restarts).
  void reset();
  std::string filePath() const;
  std::string journalPath() const { return filePath() + ".journal"; }

 private:
  void load();
  void replayJournal();
  bool writeAll();
  nlohmann::json values_ = nlohmann::json::object();
  bool loaded_ = false;
  bool dirty_ = false;
  // Bytes of a journal known to extend the current file; unknown until checked.
  std::optional<std::uintmax_t> journalSize_;
};

}  // namespace platform
