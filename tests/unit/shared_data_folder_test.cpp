// Two processes of one app sharing its data folder (two games started from
// one install, a game and a helper) lose nothing of each other's writes: the
// events both queue, and values each writes in full rewrites of the file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/user_defaults.h"
#include "sdk/report/KeloSDKManager.h"
#include "tests/support/HeadlessFixture.h"

namespace kelo {
namespace {

constexpr int kEvents = 200;

// One process: queues kEvents events named TAG-N and, every tenth event,
// rewrites the whole defaults file with a value of its own. Never returns.
[[noreturn]] void queueEvents(const std::string& tag, int start) {
  char go = 0;
  if (::read(start, &go, 1) != 1) ::_exit(3);
  auto& manager = KeloSDKManager::getInstance();
  auto& defaults = platform::UserDefaults::standard();
  for (int i = 0; i < kEvents; ++i) {
    manager.addWithKey(tag + "-" + std::to_string(i), "", false);
    if (i % 10 == 9) {
      defaults.setObject(tag + "-progress", i);
      if (!defaults.synchronize()) ::_exit(2);
    }
  }
  ::_exit(0);
}

class SharedDataFolder : public testing::HeadlessFixture {};

TEST_F(SharedDataFolder, TwoProcessesQueueingEventsLoseNone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (const char* tag : {"first", "second"}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[1]);
      queueEvents(tag, fds[0]);
    }
    children.push_back(child);
  }
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "gg", 2), 2);  // both start together
  ::close(fds[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  // Read back as a third process would.
  auto& defaults = platform::UserDefaults::standard();
  defaults.reset();
  auto& manager = KeloSDKManager::getInstance();
  manager.getLogArrayFromUserDefaults();
  std::map<std::string, std::vector<int>> seen;
  for (const auto& record : manager.logArray()) {
    std::string key = record["key"];
    auto dash = key.rfind('-');
    seen[key.substr(0, dash)].push_back(std::stoi(key.substr(dash + 1)));
  }
  for (const char* tag : {"first", "second"}) {
    std::vector<int> expected;
    for (int i = 0; i < kEvents; ++i) expected.push_back(i);
    EXPECT_EQ(seen[tag], expected) << tag << "'s events, in the order queued";
    EXPECT_EQ(defaults.objectForKey(std::string(tag) + "-progress"), nlohmann::json(kEvents - 1)) << tag;
  }
}

}  // namespace
}  // namespace kelo
