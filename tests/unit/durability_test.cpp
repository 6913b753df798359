// Keychain items and user defaults survive a process killed at any moment
// while it rewrites them: every later read gives either the value before the
// interrupted write or the value it was writing, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "sdk/info/CHKeychain.h"

#include "tests/support/TempFolder.h"

namespace kelo {
namespace {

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

// The writer: rewrites the keychain record "appinfo", a second keychain item
// and a user-defaults key with value numbers from `first` on, and reports on
// `progress` after each complete round. Never returns.
[[noreturn]] void writer(long first, int progress) {
  auto& defaults = platform::UserDefaults::standard();
  for (long n = first;; ++n) {
    std::string v = valueFor(n);
    CHKeychain::saveValue("appinfo", v);
    CHKeychain::save("global", {{"global", v}, {"copy", v}});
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
    platform::setAppEnvironment({root_ + "/bundle", root_ + "/data"});
    platform::Bundle::main().reload();
    platform::UserDefaults::standard().reset();
  }
  std::unique_ptr<kelo::test::TempFolder> folder_;
  std::string root_;
};

TEST_F(Durability, KilledWritersLeaveOldOrNewValues) {
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ::signal(SIGPIPE, SIG_IGN);

  // A known starting point in all three places.
  CHKeychain::saveValue("appinfo", valueFor(0));
  CHKeychain::save("global", {{"global", valueFor(0)}, {"copy", valueFor(0)}});
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject("counter", valueFor(0));
  ASSERT_TRUE(defaults.synchronize());

  // What each store held after the previous kill; the next writer starts
  // above all of them.
  long previous[3] = {0, 0, 0};
  const char* names[3] = {"appinfo", "global", "counter"};
  // The sanitized build forks a far heavier process each round: it checks the
  // same paths for memory faults with fewer kills.
#if defined(__SANITIZE_ADDRESS__)
  const int kills = 60;
#else
  const int kills = 300;
#endif
  int interruptedMidRound = 0;
  for (int round = 0; round < kills; ++round) {
    const long first = std::max({previous[0], previous[1], previous[2]}) + 1;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      writer(first, fds[1]);
    }
    ::close(fds[1]);

    // Let the child finish 0 to 2 rounds, then kill it after a random spin,
    // most often in the middle of a write.
    long completed = first - 1;  // last round the child finished
    int wanted = std::uniform_int_distribution<int>(0, 2)(random);
    for (int i = 0; i < wanted; ++i) {
      long n = 0;
      ssize_t got;
      do got = ::read(fds[0], &n, sizeof n);
      while (got < 0 && errno == EINTR);
      ASSERT_EQ(got, static_cast<ssize_t>(sizeof n)) << "writer died on its own";
      completed = n;
    }
    volatile unsigned spin = std::uniform_int_distribution<unsigned>(0, 400000)(random);
    while (spin > 0) spin = spin - 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer exited by itself";
    long n = 0;  // rounds finished after the last report read
    while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) completed = n;
    ::close(fds[0]);

    // Read everything back as a fresh process would.
    platform::LogCapture log;
    std::optional<std::string> values[3];
    values[0] = CHKeychain::valueForName("appinfo");
    if (auto record = CHKeychain::load("global")) {
      values[1] = record->at("global");
      EXPECT_EQ(record->at("copy"), record->at("global")) << "mixed record after kill " << round;
    }
    defaults.reset();
    if (auto counter = defaults.objectForKey("counter"); counter && counter->is_string()) values[2] = counter->get<std::string>();
    EXPECT_TRUE(log.lines().empty()) << "a store could not be read after kill " << round;

    // A store holds the value of the last finished round (or, when the child
    // finished none, what it held before), or the value of the round cut short.
    long got[3];
    for (int s = 0; s < 3; ++s) {
      ASSERT_TRUE(values[s].has_value()) << names[s] << " unreadable after kill " << round;
      got[s] = numberOf(*values[s]);
      long old = completed >= first ? completed : previous[s];
      EXPECT_TRUE(got[s] == old || got[s] == completed + 1)
          << names[s] << " after kill " << round << ": value " << got[s] << ", expected " << old << " or "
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
