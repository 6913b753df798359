// The start-up recovery of installs that a crash interrupted: which work
// folders are finished, which are thrown away, and that the SDK's start and
// every install run it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/app_environment.h"
#include "platform/view.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/install/InstallFiles.h"
#include "sdk/install/InstallJournal.h"
#include "sdk/install/InstallRecovery.h"
#include "sdk/install/PackageInstaller.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/unit/install_archive_util.h"

using namespace install_test;
using kelo::RecoveryReport;
namespace install = kelo::install;

namespace {

// Leaves work folders and journals in Documents by hand, in the states a stopped install could
// leave them, and checks what recovery makes of them. leaveWorkFolder stages the files and writes
// a journal with the size and checksum each should have, taken from crcOf, so a test can describe
// a whole install or a damaged one. The Recovery tests mostly call recoverPackageInstall directly
// and compare the tree with the one saved in SetUp. The last two reach recovery through a new
// install and through the SDK's start.
std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A work folder as an install leaves it once its journal is written: staged
// files named in the journal (what they should hold) with what they hold.
struct StagedFile {
  // Equal meant and held describe a file that reached the disk whole. Meant "new b" with held
  // "new" gives a journal that says 5 bytes over a file of 3.
  std::string target, meant, held;
};

void leaveWorkFolder(const fs::path& docs, const std::vector<StagedFile>& files, bool withJournal = true) {
  const fs::path work = docs / install::kWorkFolder;
  fs::create_directories(work);
  install::Journal journal;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string staged = "f" + std::to_string(i);
    writeFile(work / staged, files[i].held);
    // Size and checksum come from meant, not from held. With "new a" meant and "new A" held the
    // sizes agree at 5, so only the checksum can tell them apart.
    journal.files.push_back({staged, files[i].meant.size(), crcOf(files[i].meant), files[i].target});
  }
  if (!withJournal) return;
  install::Fd dir(::open(work.c_str(), O_RDONLY | O_DIRECTORY));
  kelo::Outcome written = install::writeJournal(dir.get(), journal);
  // ASSERT macros return from the function they stand in, which is why this helper returns void.
  ASSERT_TRUE(written) << written.reason();
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(docs() / "default/a.html", "old a");
    writeFile(docs() / "default/keep.html", "keep");
    // Saved before a work folder exists, so a later match with this tree also proves that the
    // folder is gone.
    oldTree = treeContents(docs());
  }
  fs::path docs() const { return scratch.path() / "Documents"; }
  RecoveryReport recover() { return kelo::recoverPackageInstall(docs().string()); }
  ScratchDir scratch;
  std::map<std::string, std::string> oldTree;
};

TEST_F(Recovery, AWholeJournalIsFinished) {
  // default/sub is not there yet, so finishing has to create the folder as well as move the file.
  leaveWorkFolder(docs(), {{"default/a.html", "new a", "new a"}, {"default/sub/b.html", "new b", "new b"}});
  EXPECT_EQ(recover().outcome, RecoveryReport::Outcome::Finished);
  EXPECT_EQ(treeContents(docs()), (std::map<std::string, std::string>{{"default", "<dir>"},
                                                                      {"default/a.html", "new a"},
                                                                      {"default/keep.html", "keep"},
                                                                      {"default/sub", "<dir>"},
                                                                      {"default/sub/b.html", "new b"}}));
}

// A crash before the install's flush can leave a journal whose staged files
// lost data: the install is thrown away rather than finished with garbage.
TEST_F(Recovery, WorkFoldersThatCannotBeFinishedAreThrownAway) {
  struct Case {
    const char* name;
    std::vector<StagedFile> files;
    bool journal;
  } cases[] = {
      {"no journal yet", {{"default/a.html", "new a", "new a"}}, false},
      {"a staged file cut short", {{"default/a.html", "new a", "new a"}, {"default/b.html", "new b", "new"}}, true},
      {"a staged file with other bytes", {{"default/a.html", "new a", "new A"}}, true},
  };
  // The cases share one Documents folder: each starts from the tree that the rollback before it
  // restored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    leaveWorkFolder(docs(), c.files, c.journal);
    EXPECT_EQ(recover().outcome, RecoveryReport::Outcome::RolledBack);
    EXPECT_EQ(treeContents(docs()), oldTree);
  }
}

TEST_F(Recovery, JournalsThatAreNotTheInstallersOwnAreThrownAway) {
  const fs::path work = docs() / install::kWorkFolder;
  // The length is given because the text ends in a zero byte, at which a plain C string would
  // stop: 22 characters and the zero make 23.
  const std::string header("kelo-install-journal 1\0", 23);
  // Fields end in a zero byte. An F record holds staged name, size, checksum and target, a D
  // record a folder, and the end record the number of records. "end\0" and "1\0" are separate
  // literals because \01 in one literal would be read as a single octal escape. The lengths count
  // the zero bytes and must change with the text.
  const std::string journals[] = {
      header + std::string("F\0f0\0", 5) + "1" + std::string(1, '\0') + std::to_string(crcOf("x")) +
          std::string("\0../outside.txt\0end\0" "1\0", 22),
      header + std::string("D\0/tmp/abs\0end\0" "1\0", 17),
      header + std::string("F\0../f0\0", 8) + "1" + std::string(1, '\0') + std::to_string(crcOf("x")) +
          std::string("\0default/x.html\0end\0" "1\0", 22),
      header + std::string("D\0default/new\0end\0" "2\0", 20),  // a count that does not match
      header + std::string("D\0default/new\0", 14),             // cut short
      "not a journal",
  };
  for (const auto& journal : journals) {
    SCOPED_TRACE(journal);
    // f0 really holds the one byte the first journal lists, with the right checksum, so the target
    // outside Documents is all that is wrong there.
    writeFile(work / "f0", "x");
    writeFile(work / install::kJournalName, journal);
    EXPECT_EQ(recover().outcome, RecoveryReport::Outcome::RolledBack);
    EXPECT_EQ(treeContents(docs()), oldTree);
    // The target ../outside.txt would land beside Documents, where the tree comparison cannot see
    // it.
    EXPECT_FALSE(fs::exists(scratch.path() / "outside.txt"));
  }
}

TEST_F(Recovery, LeftOverTemporaryFilesGoAndNothingElse) {
  writeFile(docs() / ".kelo-tmp-4242-7", std::string(8 << 20, 't'));  // an archive write cut short
  writeFile(docs() / "default.zip", "a whole archive, installed by the next download");
  RecoveryReport report = recover();
  // Clearing a temporary file is not recovering an install: the outcome stays NothingToDo and only
  // the count tells of it.
  EXPECT_EQ(report.outcome, RecoveryReport::Outcome::NothingToDo);
  EXPECT_EQ(report.temporaryFilesRemoved, 1u);
  EXPECT_FALSE(fs::exists(docs() / ".kelo-tmp-4242-7"));
  EXPECT_TRUE(fs::exists(docs() / "default.zip"));
}

TEST_F(Recovery, AnInstallFinishesAnInterruptedOneFirst) {
  // The next archive does not hold default/a.html, so this text can get there only by finishing
  // the interrupted install.
  leaveWorkFolder(docs(), {{"default/a.html", "interrupted a", "interrupted a"}});
  const fs::path archive = scratch.path() / "next.zip";
  writeZip(archive.string(), {{"tmp5/order.html", "order"}});
  EXPECT_TRUE(kelo::PackageInstaller::install(archive.string(), docs().string()).installed());
  EXPECT_EQ(readFile(docs() / "default/a.html"), "interrupted a");
  EXPECT_EQ(readFile(docs() / "tmp5/order.html"), "order");
  EXPECT_FALSE(fs::exists(docs() / install::kWorkFolder));
}

class SdkStart : public kelo::testing::HeadlessFixture {};

TEST_F(SdkStart, FinishesAnInterruptedInstallBeforeAnyPageIsRead) {
  // The SDK is given no folder, so the test has to prepare the one the platform reports.
  const fs::path docs = platform::documentsDirectory();
  writeFile(docs / "default/default.login.index.html", "old login");
  leaveWorkFolder(docs, {{"default/default.login.index.html", "new login", "new login"}});
  auto root = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
  // The checks follow with no waiting in between: recovery must be complete when this call
  // returns.
  kelo::KeloSDKCore::getInstance().initWithRootView(root, nullptr, false);
  EXPECT_EQ(readFile(docs / "default/default.login.index.html"), "new login");
  EXPECT_FALSE(fs::exists(docs / install::kWorkFolder));
  EXPECT_TRUE(log().contains("上次中断的模板安装已完成"));
}

}  // namespace
