// Keychain items and user defaults survive a process killed at any moment
// while it rewrites them: every later read gives either the value before the
// interrupted write or the value it was writing, whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "sdk/info/CHKeychain.h"
#include "tests/support/FileStores.h"

#include "tests/support/TempFolder.h"

namespace kelo {
namespace {

constexpr const char* kWriterFlag = "--durability-writer";

// Value number n: long enough to span several disk blocks, and checkable as a whole.
std::string valueFor(long n) {
  std::string unit = "<" + std::to_string(n) + ">";
  std::string out;
  while (out.size() < 9000) out += unit;
  return out;
}

// The number a whole value stands for; -1 when the text is not one of them.
long numberOf(const std::string& value) {
  if (value.size() < 3 || value[0] != '<') return -1;
  std::size_t end = value.find('>');
  if (end == std::string::npos) return -1;
  long n = -1;
  try {
    n = std::stol(value.substr(1, end - 1));
  } catch (...) {
    return -1;
  }
  return value == valueFor(n) ? n : -1;
}

// The app folders the writer and the checks share, below `root`.
void useAppFolder(const std::string& root) {
  platform::setAppEnvironment({root + "/bundle", root + "/data"});
  platform::Bundle::main().reload();
  platform::UserDefaults::standard().reset();
}

// The writer, a process of its own: rewrites the keychain record "appinfo", a
// second keychain item and a user-defaults key with value numbers from `first`
// on, and reports on `progress` once started (first - 1) and after each
// complete round. Never returns.
[[noreturn]] void writer(const std::string& root, long first, int progress) {
  useAppFolder(root);
  auto& defaults = platform::UserDefaults::standard();
  const long started = first - 1;
  if (::write(progress, &started, sizeof started) != static_cast<ssize_t>(sizeof started)) ::_exit(2);
  for (long n = first;; ++n) {
    std::string v = valueFor(n);
    test::fileStores().saveValue("appinfo", v);
    test::fileStores().save("global", {{"global", v}, {"copy", v}});
    defaults.setObject("counter", v);
    defaults.synchronize();
    if (::write(progress, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(2);
  }
}

// A fresh app folder. A killed process leaves the page cache behind, so what
// matters is the order of its file operations, not the speed of the disk: a
// memory file system, when there is one, lets the writer go through many
// more rounds.
class Durability : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
    folder_ = std::make_unique<kelo::test::TempFolder>("kelo-durability", shm ? "/dev/shm" : "/tmp");
    root_ = folder_->str();
    std::filesystem::create_directories(root_ + "/bundle");
    std::filesystem::create_directories(root_ + "/data");
    ASSERT_TRUE(platform::writePropertyList(root_ + "/bundle/Info.plist", {{"CFBundleIdentifier", "com.example.durable"}}));
    useAppFolder(root_);
  }

  // Starts a writer from value `first` on: this program run afresh, not a
  // fork, since a fork of a process with threads may inherit a lock one of
  // them held. Returns its pid and the read end of its reports, or -1.
  pid_t startWriter(long first, int& reports) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec
    std::string from = std::to_string(first);
    char* argv[] = {const_cast<char*>("durability_test"), const_cast<char*>(kWriterFlag),
                    const_cast<char*>(root_.c_str()), from.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    reports = fds[0];
    return pid;
  }

  std::unique_ptr<kelo::test::TempFolder> folder_;
  std::string root_;
};

// Reads the writer's next report: the number of the round it finished, or -1
// when it died or stayed silent for a minute (a hang fails, it never blocks).
long nextReport(int reports) {
  pollfd p{reports, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, 60000);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return -1;
  long n = 0;
  ssize_t got;
  do got = ::read(reports, &n, sizeof n);
  while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof n) ? n : -1;
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

using Clock = std::chrono::steady_clock;

TEST_F(Durability, KilledWritersLeaveOldOrNewValues) {
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ::signal(SIGPIPE, SIG_IGN);

  auto& defaults = platform::UserDefaults::standard();
  // How long one round takes here: the kills are spread over that, so that
  // they land inside rounds on a fast machine and a slow one alike.
  int reports = -1;
  pid_t probe = startWriter(1, reports);
  ASSERT_GT(probe, 0);
  long started = nextReport(reports), warm = nextReport(reports), second = nextReport(reports);
  const auto before = Clock::now();
  long third = nextReport(reports);
  const auto roundTime = Clock::now() - before;
  killAndReap(probe);
  ::close(reports);
  ASSERT_TRUE(started == 0 && warm == 1 && second == 2 && third == 3) << "the writer made no progress";
  // The probe's values are read back like any other kill's.
  long previous[3] = {0, 0, 0};
  {
    auto record = test::fileStores().load("global");
    ASSERT_TRUE(record.has_value());
    defaults.reset();
    auto counter = defaults.objectForKey("counter");
    ASSERT_TRUE(counter && counter->is_string());
    previous[0] = numberOf(test::fileStores().valueForName("appinfo").value_or(""));
    previous[1] = numberOf(record->at("global"));
    previous[2] = numberOf(counter->get<std::string>());
    for (long p : previous) ASSERT_GE(p, 3) << "value of the probe writer";
  }

  // What each store held after the previous kill; the next writer starts
  // above all of them.
  const char* names[3] = {"appinfo", "global", "counter"};
  // The sanitized build starts a far heavier process each round: it checks
  // the same paths for memory faults with fewer kills.
#if defined(__SANITIZE_ADDRESS__)
  const int kills = 60;
#else
  const int kills = 300;
#endif
  int interruptedMidRound = 0;
  for (int k = 0; k < kills; ++k) {
    const long first = std::max({previous[0], previous[1], previous[2]}) + 1;
    pid_t child = startWriter(first, reports);
    ASSERT_GT(child, 0);

    // Once it has started, let the child finish 0 to 2 rounds, then kill it
    // at a random moment of the next one.
    long completed = nextReport(reports);  // last round the child finished
    if (completed < 0) killAndReap(child);
    ASSERT_EQ(completed, first - 1) << "the writer did not start";
    int wanted = std::uniform_int_distribution<int>(0, 2)(random);
    for (int i = 0; i < wanted; ++i) {
      long n = nextReport(reports);
      if (n < 0) killAndReap(child);
      ASSERT_GE(n, 0) << "the writer died or hung";
      completed = n;
    }
    const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       roundTime * std::uniform_real_distribution<double>(0, 1.2)(random));
    while (Clock::now() < at) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer exited by itself";
    long n = 0;  // rounds finished after the last report read
    while (::read(reports, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) completed = n;
    ::close(reports);

    // Read everything back as a fresh process would.
    platform::LogCapture log;
    std::optional<std::string> values[3];
    values[0] = test::fileStores().valueForName("appinfo");
    if (auto record = test::fileStores().load("global")) {
      values[1] = record->at("global");
      EXPECT_EQ(record->at("copy"), record->at("global")) << "mixed record after kill " << k;
    }
    defaults.reset();
    if (auto counter = defaults.objectForKey("counter"); counter && counter->is_string()) values[2] = counter->get<std::string>();
    EXPECT_TRUE(log.lines().empty()) << "a store could not be read after kill " << k;

    // A store holds the value of the last finished round (or, when the child
    // finished none, what it held before), or the value of the round cut short.
    long got[3];
    for (int s = 0; s < 3; ++s) {
      ASSERT_TRUE(values[s].has_value()) << names[s] << " unreadable after kill " << k;
      got[s] = numberOf(*values[s]);
      long old = completed >= first ? completed : previous[s];
      EXPECT_TRUE(got[s] == old || got[s] == completed + 1)
          << names[s] << " after kill " << k << ": value " << got[s] << ", expected " << old << " or "
          << completed + 1;
    }
    if (::testing::Test::HasFailure()) return;
    if (got[0] != got[1] || got[1] != got[2]) ++interruptedMidRound;
    for (int s = 0; s < 3; ++s) previous[s] = got[s];
  }
  // The kills did land inside rounds, not only between them.
  EXPECT_GT(interruptedMidRound, 0);
}

}  // namespace
}  // namespace kelo

// The writer runs as this program with kWriterFlag ROOT FIRST, reporting on descriptor 3.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kelo::kWriterFlag) == 0) kelo::writer(argv[2], std::atol(argv[3]), 3);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
