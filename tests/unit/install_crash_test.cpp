// Installs cut short: killed at every step and at many moments, on a full
// disk. After the next start Documents holds the old package or the new one,
// never a mix, and no temporary file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "sdk/install/InstallRecovery.h"
#include "sdk/install/PackageInstaller.h"
#include "sdk/util/Ed25519Keys.h"
#include "server/PackageWriter.h"
#include "tests/unit/install_archive_util.h"

extern char** environ;

using namespace install_test;
using kelo::InstallOptions;
using kelo::PackageInstaller;

namespace {

const std::string kKelo = std::string(KELO_BINARY_DIR) + "/bin/kelo";
using Tree = std::map<std::string, std::string>;

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class InstallCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Entry> entries = {{"default/", ""},
                                  {"default/a.html", "new a"},
                                  {"default/b.html", std::string(300000, 'b')},
                                  {"default/img/", ""},
                                  {"tmp5/order.html", "new order"}};
    for (int i = 0; i < 40; ++i)
      entries.push_back({"default/new/n" + std::to_string(i) + ".html", std::string(2000 + i * 500, 'a' + i % 26)});
    writeZip(archive().string(), entries);
    writeZip(otherArchive().string(), {{"default/", ""}});  // changes neither package
    oldTree = resetDocuments();
    ASSERT_TRUE(PackageInstaller::install(archive().string(), docs().string()).installed());
    newTree = treeContents(docs());
    ASSERT_NE(oldTree, newTree);
    ASSERT_EQ(newTree.at("default/keep.html"), "keep");  // files the archive does not name stay
  }

  fs::path docs() const { return scratch.path() / "Documents"; }
  fs::path archive() const { return scratch.path() / "pkg.zip"; }
  fs::path otherArchive() const { return scratch.path() / "other.zip"; }

  Tree resetDocuments() {
    fs::remove_all(docs());
    writeFile(docs() / "default/a.html", "old a");
    writeFile(docs() / "default/b.html", "old b");
    writeFile(docs() / "default/keep.html", "keep");
    writeFile(docs() / "tmp5/order.html", "old order");
    return treeContents(docs());
  }

  // The state after the next start: the old package or the new one.
  void expectOldOrNew(const std::string& when) {
    const Tree now = treeContents(docs());
    if (now == oldTree)
      ++sawOld;
    else if (now == newTree)
      ++sawNew;
    else
      ADD_FAILURE() << "a mix after a kill " << when << ": " << now.size() << " paths";
  }

  ScratchDir scratch;
  Tree oldTree, newTree;
  int sawOld = 0, sawNew = 0;
};

// Every step that changes the disk, in turn: a child process installs and
// kills itself right after step k; the next start is the recovery.
TEST_F(InstallCrash, AKillAfterAnyStepLeavesTheOldOrTheNewPackage) {
  std::atomic<int> steps{0};
  InstallOptions counting;
  counting.afterStep = [&] { ++steps; };
  resetDocuments();
  ASSERT_TRUE(PackageInstaller::install(archive().string(), docs().string(), counting).installed());
  ASSERT_GT(steps.load(), 40);

  for (int k = 0; k < steps; ++k) {
    resetDocuments();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto seen = std::make_shared<std::atomic<int>>(0);
      InstallOptions options;
      options.afterStep = [seen, k] {
        if ((*seen)++ == k) ::raise(SIGKILL);
      };
      PackageInstaller::install(archive().string(), docs().string(), options);
      ::_exit(0);
    }
    const int status = waitFor(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << k;
    kelo::recoverPackageInstall(docs().string());
    expectOldOrNew("after step " + std::to_string(k));
  }
  // A kill while staging leaves the old package, one after the journal the new one.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// A versioned install replaces the version record with the package's files:
// after a kill at any step and the next start, Documents holds the old package
// with the old record or the new package with the new one.
TEST(InstallCrashVersions, AKillLeavesTheVersionRecordWithItsPackage) {
  ScratchDir scratch;
  const auto keys = *kelo::Ed25519Keys::generate();
  const fs::path docs = scratch.path() / "Documents";
  auto release = [&](int version) {
    const fs::path folder = scratch.path() / ("default@" + std::to_string(version));
    for (int i = 0; i < 12; ++i)
      writeFile(folder / ("p" + std::to_string(i) + ".html"), std::string(3000 * (i + 1), 'a' + version));
    std::string error;
    auto bytes = kelo::PackageWriter::zipBytes(folder.string(), "default", &error, {}, keys.privateKeyBase64,
                                               static_cast<std::uint64_t>(version));
    const fs::path archive = scratch.path() / ("v" + std::to_string(version)) / "default.zip";
    writeFile(archive, bytes.value_or(""));
    return archive.string();
  };
  const std::string v1 = release(1), v2 = release(2);
  InstallOptions options;
  options.packagePublicKey = keys.publicKeyBase64;
  auto installFirst = [&] {
    fs::remove_all(docs);
    fs::create_directories(docs);
    EXPECT_TRUE(PackageInstaller::install(v1, docs.string(), options).installed());
    return treeContents(docs);
  };
  const Tree oldTree = installFirst();
  std::atomic<int> steps{0};
  InstallOptions counting = options;
  counting.afterStep = [&] { ++steps; };
  ASSERT_TRUE(PackageInstaller::install(v2, docs.string(), counting).installed());
  const Tree newTree = treeContents(docs);
  ASSERT_EQ(oldTree.at(".kelo-versions"), "kelo-package-versions 1\n1 default\n");
  ASSERT_EQ(newTree.at(".kelo-versions"), "kelo-package-versions 1\n2 default\n");

  int sawOld = 0, sawNew = 0;
  for (int k = 0; k < steps; ++k) {
    installFirst();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto seen = std::make_shared<std::atomic<int>>(0);
      InstallOptions dying = options;
      dying.afterStep = [seen, k] {
        if ((*seen)++ == k) ::raise(SIGKILL);
      };
      PackageInstaller::install(v2, docs.string(), dying);
      ::_exit(0);
    }
    const int status = waitFor(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << k;
    kelo::recoverPackageInstall(docs.string());
    const Tree now = treeContents(docs);
    if (now == oldTree)
      ++sawOld;
    else if (now == newTree)
      ++sawNew;
    else
      ADD_FAILURE() << "a mix after a kill after step " << k;
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
  // Whichever it was, the older package stays refused once the newer one is in.
  EXPECT_TRUE(PackageInstaller::install(v1, docs.string(), options).olderVersion);
}

class KeloInstallProcess {
 public:
  explicit KeloInstallProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    pidfd_ = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
  }
  ~KeloInstallProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  // Kills the process with SIGKILL if it is still running after `delay`.
  int killAfter(std::chrono::nanoseconds delay) {
    struct pollfd p = {pidfd_, POLLIN, 0};
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(delay);
    struct timespec timeout = {static_cast<time_t>(s.count()), static_cast<long>((delay - s).count())};
    if (::ppoll(&p, 1, &timeout, nullptr) == 0) ::kill(pid_, SIGKILL);
    return waitFor(pid_);
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

// `kelo install` killed with SIGKILL at moments spread over a whole install;
// the next start is the SDK's recovery or the next `kelo install`.
TEST_F(InstallCrash, KeloInstallKilledAtManyMomentsLeavesTheOldOrTheNewPackage) {
  ASSERT_TRUE(fs::exists(kKelo)) << "build the kelo tool first";
  const std::vector<std::string> install = {kKelo, "install", archive().string(), "--documents", docs().string()};
  // The longest of a few whole installs: on a busy machine one run can be
  // several times faster than the next.
  std::chrono::steady_clock::duration span{};
  for (int i = 0; i < 3; ++i) {
    resetDocuments();
    const auto start = std::chrono::steady_clock::now();
    KeloInstallProcess whole(install);
    ASSERT_TRUE(whole.started());
    ASSERT_EQ(whole.killAfter(std::chrono::seconds(60)), 0);
    span = std::max(span, std::chrono::steady_clock::now() - start);
    ASSERT_EQ(treeContents(docs()), newTree);
  }

  // Moments from the start to half again the longest install, so that the
  // last ones find it finished.
  constexpr int kMoments = 120;
  for (int i = 0; i < kMoments; ++i) {
    resetDocuments();
    KeloInstallProcess run(install);
    ASSERT_TRUE(run.started());
    run.killAfter(span * 3 * i / (2 * (kMoments - 1)));
    if (i % 2 == 0) {
      kelo::recoverPackageInstall(docs().string());
    } else {
      KeloInstallProcess next({kKelo, "install", otherArchive().string(), "--documents", docs().string()});
      ASSERT_EQ(next.killAfter(std::chrono::seconds(60)), 0);
    }
    expectOldOrNew("at moment " + std::to_string(i));
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// A disk that fills up while unpacking (the file size limit makes writes fail
// as a full disk does): a non-zero exit and the old package.
TEST_F(InstallCrash, KeloInstallOnAFullDiskExitsNonZeroAndKeepsTheOldPackage) {
  ASSERT_TRUE(fs::exists(kKelo)) << "build the kelo tool first";
  resetDocuments();
  const std::string command = "trap '' XFSZ; ulimit -f 64; exec '" + kKelo + "' install '" + archive().string() +
                              "' --documents '" + docs().string() + "' >/dev/null 2>&1";
  KeloInstallProcess shell({"/bin/sh", "-c", command});
  ASSERT_TRUE(shell.started());
  const int status = shell.killAfter(std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(treeContents(docs()), oldTree);
}

}  // namespace
