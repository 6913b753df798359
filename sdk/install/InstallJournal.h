#pragma once
// The commit record of an install: the staged files and the folders the
// package needs, written to the work folder once everything is staged. While
// it exists the install counts as done, and whoever finds it (the install
// itself, or the next start after a crash) moves the staged files into place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/util/Outcome.h"

namespace kelo::install {

constexpr const char* kJournalName = "journal";

struct JournalFile {
  std::string staged;  // name in the work folder
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string target;  // below Documents, components joined by '/'
};

struct Journal {
  std::vector<std::string> directories;  // below Documents, parents first
  std::vector<JournalFile> files;        // renamed in this order (a later file of the same name wins)
};

// Writes the journal into the work folder under a temporary name and renames
// it into place, so that it is found whole or not at all. Not flushed: the
// install flushes Documents once after it.
Outcome writeJournal(int work, const Journal& journal);

// False when there is no journal or it is incomplete.
bool readJournal(int work, Journal& journal);

// Whether every staged file still in the work folder holds the size and CRC
// the journal names (a crash before the flush may have lost data).
bool stagedFilesIntact(int work, const Journal& journal);

// What could not be put in place: journal.files[file] (SIZE_MAX: a folder).
struct CommitProblem {
  std::size_t file;
  std::string what;
};

// Creates the folders and renames the staged files still in the work folder
// into place. What cannot be done (only a change of Documents under the
// install can cause it) is described in `problems`.
void commitJournal(int documents, int work, const Journal& journal, std::vector<CommitProblem>& problems,
                   const std::function<void()>& afterStep = {});

}  // namespace kelo::install
