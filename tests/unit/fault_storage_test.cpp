// A full or read-only disk during an install and during store writes: what
// was stored before stays whole and readable, no temporary file is left, the
// SDK keeps running, and writes land again once the disk recovers.
//
// "Full": a file size limit of the process (RLIMIT_FSIZE, SIGXFSZ ignored)
// makes writes fail as they do on a full disk. "Read-only": the tests run as
// root, who ignores permission bits, so the immutable attribute (chattr +i)
// is set on every file and folder of the tree; it stops root too. Where the
// file system refuses the attribute the read-only cases are skipped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/util/PercentCodec.h"
#include "tests/support/FileStores.h"
#include "tests/support/StoresFixture.h"
#include "tests/unit/install_archive_util.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using install_test::Entry;

constexpr const char* kFailurePrefix = "数据接受失败,失败原因:";
constexpr const char* kNotWrittenPrefix = "模板文件未写入:";
constexpr const char* kLoginFile = "default/default.login.index.html";

// A broken disk for as long as the object lives.
class DiskFault {
 public:
  virtual ~DiskFault() = default;
  bool ok() const { return ok_; }

 protected:
  bool ok_ = false;
};

// No file may grow past `bytes`.
class FullDisk : public DiskFault {
 public:
  explicit FullDisk(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FullDisk() override {
    if (ok_) ::setrlimit(RLIMIT_FSIZE, &saved_);
  }

 private:
  struct rlimit saved_ {};
};

bool setImmutable(const fs::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Every file and folder below root, and root itself, immutable.
class ReadOnlyTree : public DiskFault {
 public:
  explicit ReadOnlyTree(const fs::path& root) {
    fs::create_directories(root);
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_symlink()) paths.push_back(it->path());
    paths.push_back(root);
    for (const auto& p : paths) {
      if (!setImmutable(p, true)) return;
      done_.push_back(p);
    }
    // Make sure it holds for this process (root) before relying on it.
    const fs::path probe = root / ".probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return;
    }
    ok_ = true;
  }
  ~ReadOnlyTree() override {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) setImmutable(*it, false);
  }

 private:
  std::vector<fs::path> done_;
};

enum class Disk { Full, ReadOnly };

std::unique_ptr<DiskFault> breakDisk(Disk disk, const fs::path& tree) {
  if (disk == Disk::Full) return std::make_unique<FullDisk>(0);
  return std::make_unique<ReadOnlyTree>(tree);
}

// Every file below root with its bytes, and every folder (as "dir/").
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).string();
    if (it->is_directory()) out[name + "/"] = "";
    else out[name] = install_test::readFile(it->path());
  }
  return out;
}

class StoreWrites : public testing::StoresFixture, public ::testing::WithParamInterface<Disk> {
 protected:
  // The fault of this case over the whole data folder (keychain, user defaults, Documents).
  std::unique_ptr<DiskFault> brokenDisk() { return breakDisk(GetParam(), dataDir); }
  static std::string query(const std::string& value) { return "value=" + percentEscapeAlnum(value); }
  static void restart() { platform::UserDefaults::standard().reset(); }
  std::vector<std::string> queuedKeys() {
    std::vector<std::string> keys;
    for (const auto& record : KeloSDKManager::getInstance().logArray()) keys.push_back(record["key"]);
    return keys;
  }
};

TEST_P(StoreWrites, PageStoresKeepTheirValuesWhenAWriteFails) {
  web_->parseSaveKeyValueToApp(query(R"({"AccessToken":"t1","GameUserId":"g1"})"));
  web_->parseSaveKeyValueToGlobal(query("global one"));
  runUntilIdle();
  const auto app = test::fileStores().valueForName("appinfo");
  const auto global = test::fileStores().valueForName("global");
  ASSERT_TRUE(app && global);
  ASSERT_EQ(test::fileStores().valueForName("AccessToken"), "t1");
  const auto keychainBefore = snapshot(platform::Keychain::directory());

  std::optional<std::string> appDuring, globalDuring, tokenDuring;
  {
    auto fault = brokenDisk();
    if (!fault->ok()) GTEST_SKIP() << "the disk fault cannot be made here";
    web_->parseSaveKeyValueToApp(query(R"({"AccessToken":"t2","GameUserId":"g2"})"));
    web_->parseSaveKeyValueToGlobal(query("global two"));
    runUntilIdle();
    appDuring = test::fileStores().valueForName("appinfo");
    globalDuring = test::fileStores().valueForName("global");
    tokenDuring = test::fileStores().valueForName("AccessToken");
  }
  EXPECT_EQ(appDuring, app);
  EXPECT_EQ(globalDuring, global);
  EXPECT_EQ(snapshot(platform::Keychain::directory()), keychainBefore);  // whole items, no temporary files

  restart();
  EXPECT_EQ(test::fileStores().valueForName("appinfo"), app);
  EXPECT_EQ(test::fileStores().valueForName("global"), global);
  EXPECT_EQ(tokenDuring, "t1");
  EXPECT_EQ(test::fileStores().valueForName("AccessToken"), "t1");

  // The disk has recovered: writes land again.
  web_->parseSaveKeyValueToGlobal(query("global three"));
  EXPECT_NE(test::fileStores().valueForName("global"), global);
  EXPECT_NE(test::fileStores().valueForName("global")->find("global three"), std::string::npos);
}

// A value an older release kept in the user defaults goes only once the
// keychain holds its successor.
TEST_P(StoreWrites, AnOlderReleasesValueStaysWhenTheKeychainWriteFails) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject("AccessToken", "legacy-token");
  ASSERT_TRUE(defaults.synchronize());

  std::optional<std::string> during;
  {
    auto fault = brokenDisk();
    if (!fault->ok()) GTEST_SKIP() << "the disk fault cannot be made here";
    test::fileStores().saveValue("AccessToken", "new-token");
    runUntilIdle();
    during = test::fileStores().valueForName("AccessToken");
  }
  EXPECT_EQ(during, "legacy-token");
  restart();
  EXPECT_EQ(test::fileStores().valueForName("AccessToken"), "legacy-token");

  test::fileStores().saveValue("AccessToken", "new-token");
  restart();
  EXPECT_EQ(test::fileStores().valueForName("AccessToken"), "new-token");
  EXPECT_EQ(defaults.objectForKey("AccessToken"), std::nullopt);
}

// Queued events ("logArray"), some in the user-defaults file and some only
// journalled beside it, survive an event that cannot be stored.
TEST_P(StoreWrites, QueuedEventsSurviveAnEventThatCannotBeStored) {
  auto& manager = KeloSDKManager::getInstance();
  manager.getLogArrayFromUserDefaults();  // this app's (empty) queue
  for (const char* key : {"first", "second", "third"}) manager.addWithKey(key, "", false);
  runUntilIdle();
  restart();
  manager.getLogArrayFromUserDefaults();
  ASSERT_EQ(queuedKeys(), (std::vector<std::string>{"first", "second", "third"}));

  const fs::path journal = platform::UserDefaults::standard().journalPath();
  ASSERT_TRUE(fs::exists(journal));  // "second" and "third" sit there
  std::size_t queuedDuring = 0;
  {
    // A full disk takes a few bytes of the next entry and tears it.
    auto fault = GetParam() == Disk::Full ? std::make_unique<FullDisk>(fs::file_size(journal) + 16) : brokenDisk();
    if (!fault->ok()) GTEST_SKIP() << "the disk fault cannot be made here";
    manager.addWithKey("during", "", false);
    runUntilIdle();
    queuedDuring = manager.logArray().size();
  }
  EXPECT_EQ(queuedDuring, 4u);  // kept in memory for this run

  restart();  // the process ended before the disk recovered
  manager.getLogArrayFromUserDefaults();
  EXPECT_EQ(queuedKeys(), (std::vector<std::string>{"first", "second", "third"}));

  manager.addWithKey("after", "", false);
  runUntilIdle();
  restart();
  manager.getLogArrayFromUserDefaults();
  EXPECT_EQ(queuedKeys(), (std::vector<std::string>{"first", "second", "third", "after"}));
}

INSTANTIATE_TEST_SUITE_P(Disks, StoreWrites, ::testing::Values(Disk::Full, Disk::ReadOnly),
                         [](const auto& info) { return std::string(info.param == Disk::Full ? "Full" : "ReadOnly"); });

// An install over an installed package while the disk cannot take it.
enum class InstallFault {
  FullBeforeTheArchive,   // not even the archive can be saved
  FillsDuringUnpack,      // the archive fits, the pages do not
  DocumentsReadOnly,      // Documents and everything in it
  PackageFolderReadOnly,  // Documents/default only: the archive is saved, the pages are not
};

struct InstallCase {
  const char* name;
  InstallFault fault;
  const char* logged;  // the line that tells of it
};

const InstallCase kInstallCases[] = {
    {"FullBeforeTheArchive", InstallFault::FullBeforeTheArchive, kFailurePrefix},
    {"FillsDuringUnpack", InstallFault::FillsDuringUnpack, kNotWrittenPrefix},
    {"DocumentsReadOnly", InstallFault::DocumentsReadOnly, kFailurePrefix},
    {"PackageFolderReadOnly", InstallFault::PackageFolderReadOnly, kNotWrittenPrefix},
};

class InstallOnABrokenDisk : public testing::StoresFixture, public ::testing::WithParamInterface<InstallCase> {
 protected:
  fs::path docs() const { return platform::documentsDirectory(); }

  std::unique_ptr<DiskFault> brokenDisk(std::size_t archiveSize) {
    switch (GetParam().fault) {
      case InstallFault::FullBeforeTheArchive:
        return std::make_unique<FullDisk>(0);
      case InstallFault::FillsDuringUnpack:
        return std::make_unique<FullDisk>(archiveSize + 1024);
      case InstallFault::DocumentsReadOnly:
        return std::make_unique<ReadOnlyTree>(docs());
      case InstallFault::PackageFolderReadOnly:
        return std::make_unique<ReadOnlyTree>(docs() / "default");
    }
    return nullptr;
  }

  // Asks for the package "default" and answers with `body`.
  void download(const std::string& body) {
    const std::size_t before = transport().matching("/template/").size();
    KeloSDKView::downloadZipWithFileName("default", host_);
    runUntilIdle();
    auto requests = transport().matching("/template/");
    ASSERT_EQ(requests.size(), before + 1);
    requests.back()->reply(200, body);
    runUntilIdle();
  }

  bool logged(const std::string& prefix) {
    return std::any_of(log().lines().begin(), log().lines().end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  bool waitAlertUp() { return host_->currentWaitAlert() && host_->currentWaitAlert()->isVisible(); }
};

TEST_P(InstallOnABrokenDisk, KeepsTheInstalledPackageAndInstallsOnceTheDiskRecovers) {
  install_test::writeFile(docs() / kLoginFile, "<html>old login</html>");
  install_test::writeFile(docs() / "default/kelo.css", "body{}");
  install_test::writeFile(docs() / "tmp5/user.html", "<html>user</html>");
  const auto before = snapshot(docs());
  // Pages far larger than the deflated archive.
  const std::string newLogin = "<html>" + std::string(64 * 1024, 'n') + "</html>";
  const std::string body = install_test::zipBytes(
      {{"default/", ""}, {kLoginFile, newLogin}, {"default/kelo.css", std::string(32 * 1024, 'c')}},
      (fs::path(dataDir) / "scratch.zip").string());
  ASSERT_LT(body.size(), 8u * 1024);

  std::map<std::string, std::string> during;
  bool alertUpAfter = true;
  {
    auto fault = brokenDisk(body.size());
    if (!fault->ok()) GTEST_SKIP() << "the disk fault cannot be made here";
    download(body);
    alertUpAfter = waitAlertUp();
    during = snapshot(docs());
  }
  EXPECT_FALSE(alertUpAfter);
  EXPECT_TRUE(logged(GetParam().logged));
  EXPECT_EQ(during, before);  // installed pages byte for byte, no archive, no temporary files
  EXPECT_EQ(snapshot(docs()), before);

  for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
  download(body);
  EXPECT_FALSE(waitAlertUp());
  EXPECT_EQ(install_test::readFile(docs() / kLoginFile), newLogin);
  EXPECT_EQ(install_test::readFile(docs() / "tmp5/user.html"), "<html>user</html>");
  EXPECT_FALSE(fs::exists(docs() / "default.zip"));
}

INSTANTIATE_TEST_SUITE_P(Faults, InstallOnABrokenDisk, ::testing::ValuesIn(kInstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo
