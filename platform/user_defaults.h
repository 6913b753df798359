#pragma once
// User defaults: one property-list file per app in its data directory, shared
// by every process that uses the same data folder (two games started from one
// install, a game and a helper). Writes take the file's lock and start from
// what is on disk at that moment, so one process never writes over another's
// changes to other keys or its appended items.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_lock.h"
#include "platform/files.h"

namespace platform {

class UserDefaults {
 public:
  static UserDefaults& standard();
  // The value as stored, with this process's unwritten changes applied; a
  // change another process has written since the last read is seen.
  std::optional<nlohmann::json> objectForKey(const std::string& key);
  // Kept in memory and written by synchronize (or soon, on the run loop).
  void setObject(const std::string& key, const nlohmann::json& value);
  void removeObject(const std::string& key);
  // Writes this process's changes over what the file (and its journal) hold
  // now, atomically (temp, rename); false on failure, the changes then stay in
  // memory for the next write. Every reader sees the new file at once; a
  // worker flushes it to the disk, and until then the version it replaced is
  // kept beside it (previousPath), which a load falls back to should the file
  // be unreadable after a power loss.
  bool synchronize();
  // Appends item to the array under key (a missing key starts one) without
  // rewriting the whole file: the item goes to a journal beside it, which
  // every later load replays and the next full write folds in. The entry is
  // written at once and flushed to the disk by a worker (a failed flush makes
  // the next write a full one). False when the stored value is not an array
  // (nothing changes) or the entry could not be written (the item stays in
  // memory, in order, for the next write, as an unwritten change does).
  bool appendToArray(const std::string& key, const nlohmann::json& item);
  // One read-modify-write of key, written at once: `change` gets the value as
  // stored (nothing when absent) and returns the new one (null removes the
  // key; the same value writes nothing). False, changing nothing, when the
  // new value cannot be written.
  using Change = std::function<nlohmann::json(const std::optional<nlohmann::json>&)>;
  bool updateObject(const std::string& key, const Change& change);
  // A journal entry written earlier did not reach the disk (its flush, made
  // on a worker, failed): the next write folds the journal into the file.
  void journalNotDurable();
  // Forgets what is in memory, unwritten changes included; the next read
  // loads the file again (tests, restarts).
  void reset();
  std::string filePath() const;
  std::string journalPath() const { return filePath() + ".journal"; }
  std::string lockPath() const { return filePath() + ".lock"; }
  // The last version known to be on the disk, and its journal, while a newer
  // one is not yet.
  std::string previousPath() const { return filePath() + ".previous"; }
  std::string previousJournalPath() const { return journalPath() + ".previous"; }

 private:
  // A change not yet on disk: set (value), remove (null value) or append.
  struct Pending {
    std::string key;
    nlohmann::json value;
    bool append = false;
  };
  bool upToDate() const;
  void refresh();
  // Takes the lock for a write and brings values_ up to date under it.
  std::unique_ptr<FileLock> lockForWriting();
  void load();
  void replayJournal(const std::string& path, const FileIdentity& file);
  bool recoverPrevious();
  bool keepPreviousVersion();
  static void apply(nlohmann::json& values, const Pending& change);
  bool writeAll();
  bool appendToJournal(const std::string& key, const nlohmann::json& item);
  void addPending(Pending change);

  nlohmann::json values_ = nlohmann::json::object();  // as stored, with pending_ applied
  std::vector<Pending> pending_;
  bool loaded_ = false;
  // The journal ends in an entry that cannot be read: nothing may go after
  // it (no replay would reach it), so the next change rewrites the file.
  bool journalBroken_ = false;
  // The file must be rewritten even without a change (journalNotDurable).
  bool rewriteWanted_ = false;
  // The versions values_ was read from (nothing: absent).
  std::optional<FileIdentity> file_, journal_;
};

}  // namespace platform
