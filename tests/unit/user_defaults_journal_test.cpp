// Appending to an array in the user defaults journals the item instead of
// rewriting the file, and every reader still sees the whole array.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/user_defaults.h"
#include "tests/support/HeadlessFixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Checks that UserDefaults journals appended array items and that a reload joins the file and its
// journal correctly. Most tests seed a saved file whose "queue" is ["a"], append to it, sometimes
// damage or restore files on disk, and then call reread(), which drops the values in memory. The
// file's inode tells whether it was replaced. Flushes happen later on a worker, so runUntilIdle()
// separates the state just after a write from the flushed one.
class JournalTest : public kelo::testing::HeadlessFixture {
 protected:
  UserDefaults& defaults() { return UserDefaults::standard(); }
  // What a fresh launch reads.
  nlohmann::json reread(const std::string& key) {
    defaults().reset();
    // A missing key becomes JSON null, which equals none of the expected arrays or texts.
    return defaults().objectForKey(key).value_or(nullptr);
  }
  // A full write puts a new file in place of the old one, so an unchanged inode means no rewrite
  // took place.
  ino_t inode() {
    struct stat st {};
    stat(defaults().filePath().c_str(), &st);
    return st.st_ino;
  }
  void seed() {
    defaults().setObject("queue", nlohmann::json::array({"a"}));
    ASSERT_TRUE(defaults().synchronize());
  }
};

TEST_F(JournalTest, AppendsReachTheNextLaunchWithoutRewritingTheFile) {
  seed();
  ino_t before = inode();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  ASSERT_TRUE(defaults().appendToArray("queue", {{"k", "中"}}));
  EXPECT_EQ(inode(), before);
  // Checked before reread(), while the values in memory are still there; the next line checks the
  // same array as loaded from disk.
  EXPECT_EQ(defaults().objectForKey("queue"), (nlohmann::json{"a", "b", {{"k", "中"}}}));
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b", {{"k", "中"}}}));
}

TEST_F(JournalTest, AFullWriteFoldsTheJournalInOnce) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  defaults().setObject("other", "x");
  ASSERT_TRUE(defaults().synchronize());
  EXPECT_FALSE(fs::exists(defaults().journalPath()));
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b"}));
}

TEST_F(JournalTest, AJournalLeftByAnInterruptedRewriteIsNotReplayedTwice) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  // The copy has to be taken now, because the full write below removes the journal.
  fs::copy_file(defaults().journalPath(), dataDir + "/saved.journal");
  defaults().setObject("other", "x");
  ASSERT_TRUE(defaults().synchronize());  // the file now holds "b"
  fs::copy_file(dataDir + "/saved.journal", defaults().journalPath());  // as if removal never happened
  // The file already contains "b", so replaying the restored journal would give ["a", "b", "b"].
  // The loader has to see that this journal belongs to the earlier file.
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b"}));
  // An item added after the outdated journal must still be replayed, not skipped along with it.
  ASSERT_TRUE(defaults().appendToArray("queue", "c"));
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b", "c"}));
}

TEST_F(JournalTest, ATornLastEntryIsIgnored) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  std::ofstream(defaults().journalPath(), std::ios::app) << "{\"key\":\"queue\",\"it";
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b"}));
  // Later items must not go behind the torn line, where no replay reaches them.
  if (!defaults().appendToArray("queue", "c")) {
    // The append may be refused after a torn line; a full write of the whole array must then
    // succeed and take its place.
    defaults().setObject("queue", nlohmann::json{"a", "b", "c"});
    ASSERT_TRUE(defaults().synchronize());
  }
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b", "c"}));
}

TEST_F(JournalTest, AWholeLastEntryWithoutItsLineEndKeepsTheItemsAddedAfterIt) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  std::string journal;
  {
    std::ifstream in(defaults().journalPath());
    journal.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Confirms that the last byte is the line end, so pop_back() removes that and leaves the entry
  // whole.
  ASSERT_EQ(journal.back(), '\n');
  journal.pop_back();
  std::ofstream(defaults().journalPath(), std::ios::trunc) << journal;
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b"}));
  // Written straight after the unfinished line, "c" would join the entry of "b" and spoil both.
  // The second append checks that the items after it are kept too.
  ASSERT_TRUE(defaults().appendToArray("queue", "c"));
  ASSERT_TRUE(defaults().appendToArray("queue", "d"));
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b", "c", "d"}));
}

TEST_F(JournalTest, AnEntryTheWorkerCouldNotFlushIsFoldedIntoTheFile) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  runUntilIdle();  // the worker's flush
  ino_t before = inode();
  // Reports the journal as not safely on disk. The worker must then rewrite the whole file, which
  // the new inode and the missing journal confirm.
  defaults().journalNotDurable();
  runUntilIdle();
  EXPECT_NE(inode(), before);
  EXPECT_FALSE(fs::exists(defaults().journalPath()));
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b"}));
  ASSERT_TRUE(defaults().appendToArray("queue", "c"));
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b", "c"}));
}

TEST_F(JournalTest, ARewriteKeepsTheVersionBeforeItUntilItsFlushOnAWorker) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  runUntilIdle();  // the journal's flush
  defaults().setObject("other", "x");
  ASSERT_TRUE(defaults().synchronize());
  // Not flushed yet: the version before it and its journal are kept.
  EXPECT_TRUE(fs::exists(defaults().previousPath()));
  EXPECT_TRUE(fs::exists(defaults().previousJournalPath()));
  runUntilIdle();
  EXPECT_FALSE(fs::exists(defaults().previousPath()));
  EXPECT_FALSE(fs::exists(defaults().previousJournalPath()));
  EXPECT_EQ(reread("other"), "x");
}

TEST_F(JournalTest, AFileLeftEmptyBeforeItsFlushFallsBackToTheVersionBeforeIt) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  defaults().setObject("other", "x");
  ASSERT_TRUE(defaults().synchronize());
  // A power loss before the worker's flush: the new file's data never made it.
  ASSERT_EQ(::truncate(defaults().filePath().c_str(), 0), 0);
  // The emptied file is passed over for the kept version, ["a"], and that version's journal adds
  // "b".
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b"}));
  // "other" was only in the rewrite that got lost, so it is gone with it.
  EXPECT_EQ(defaults().objectForKey("other"), std::nullopt);
  ASSERT_TRUE(defaults().appendToArray("queue", "c"));
  runUntilIdle();  // the recovered values are written back and flushed
  EXPECT_FALSE(fs::exists(defaults().previousPath()));
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b", "c"}));
}

TEST_F(JournalTest, AnEntryWithAKeyThatIsNotTextEndsTheReplay) {
  seed();
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  // The line is complete and valid JSON, so only the type of its key can stop it; the entries
  // before it still count.
  std::ofstream(defaults().journalPath(), std::ios::app) << "{\"key\":7,\"item\":\"x\"}\n";
  EXPECT_EQ(reread("queue"), (nlohmann::json{"a", "b"}));
}

TEST_F(JournalTest, RefusesAValueThatIsNotAnArrayAndStartsAMissingOne) {
  seed();
  defaults().setObject("text", "not a list");
  ASSERT_TRUE(defaults().synchronize());
  EXPECT_FALSE(defaults().appendToArray("text", "b"));
  EXPECT_EQ(reread("text"), "not a list");
  ASSERT_TRUE(defaults().appendToArray("missing", "b"));
  // Appending to a key that doesn't exist starts an array with the one item, and this also
  // survives a reload.
  EXPECT_EQ(reread("missing"), nlohmann::json::array({"b"}));
}

TEST_F(JournalTest, AnUnsavedChangeIsWrittenBeforeTheAppendedItem) {
  seed();
  defaults().setObject("queue", nlohmann::json::array());  // unsaved change pending
  // Journaling "b" alone would replay it onto the saved ["a"] and give ["a", "b"]. The pending
  // empty array has to reach the file first.
  ASSERT_TRUE(defaults().appendToArray("queue", "b"));
  EXPECT_EQ(defaults().objectForKey("queue"), nlohmann::json::array({"b"}));
  EXPECT_EQ(reread("queue"), nlohmann::json::array({"b"}));
}

}  // namespace
}  // namespace platform
