// The server's own keys of server.json: values read, defaults kept, bad values refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "server/DevServer.h"
#include "tests/support/TempFolder.h"

namespace {

// Each test hands a JSON text to readOptions, which puts it in a file in a folder of its own and
// runs kelo::readServerOptions on that path. The verdict, the error text and the filled options
// come back together in a Read, so a test can check the verdict first and print the error when it
// is not the expected one. Folder and options are new on each call, so no value carries over from
// one case to the next.
struct Read {
  bool ok = false;
  std::string error;
  kelo::DevServerOptions options;
};

Read readOptions(const std::string& json) {
  kelo::test::TempFolder folder;
  const std::string path = folder.str() + "/server.json";
  // The stream is a temporary, closed and flushed at the end of this statement, so the text is on
  // disk before the file is read below.
  std::ofstream(path) << json;
  Read read;
  read.ok = kelo::readServerOptions(path, read.options, &read.error);
  return read;
}

TEST(ServerOptionsTest, DefaultsAreSmallAndLimitsFollowTheMachine) {
  Read read = readOptions("{}");
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.options.http.maxConnections, 0u);  // the descriptor limit decides
  EXPECT_EQ(read.options.http.pollingThreads, 0u);  // one a core
  EXPECT_EQ(read.options.http.maxBytesInFlight, size_t{128} << 20);
  EXPECT_EQ(read.options.databaseConnections, 4);
  EXPECT_EQ(read.options.listenAddress, "127.0.0.1");
  EXPECT_TRUE(read.options.trustedProxies.empty());
  EXPECT_EQ(read.options.logRetentionDays, 0);
}

TEST(ServerOptionsTest, NewKeysAreRead) {
  Read read = readOptions(R"({"listen_address": "::", "trusted_proxies": ["10.0.0.1", "10.0.0.2"],
      "database_connections": 8, "max_connections": 0, "max_bytes_in_flight": 0, "polling_threads": 2,
      "log_rate_per_second": 0, "log_daily_quota": 0, "log_retention_days": 90, "session_retention_days": 7})");
  ASSERT_TRUE(read.ok) << read.error;
  const auto& o = read.options;
  EXPECT_EQ(o.listenAddress, "::");
  EXPECT_EQ(o.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(o.databaseConnections, 8);
  // A 0 in the file replaces the 128 MiB default; it must not be taken for a missing key.
  EXPECT_EQ(o.http.maxBytesInFlight, 0u);
  EXPECT_EQ(o.http.pollingThreads, 2u);
  EXPECT_EQ(o.logRatePerSecond, 0);
  EXPECT_EQ(o.logDailyQuota, 0);
  EXPECT_EQ(o.logRetentionDays, 90);
  EXPECT_EQ(o.sessionRetentionDays, 7);
}

TEST(ServerOptionsTest, BadValuesAreRefusedByName) {
  struct Case {
    const char* json;
    const char* key;
  } cases[] = {
      {R"({"trusted_proxies": "10.0.0.1"})", "trusted_proxies"},
      {R"({"trusted_proxies": [1]})", "trusted_proxies"},
      {R"({"database_connections": 0})", "database_connections"},
      {R"({"listen_address": 5})", "listen_address"},
      {R"({"max_bytes_in_flight": -1})", "max_bytes_in_flight"},
      {R"({"session_retention_days": 0})", "session_retention_days"},
      {R"({"console_password_hash": "a plain password"})", "console_password_hash"},
      {R"({"console_password_hash": 7})", "console_password_hash"},
  };
  for (const auto& c : cases) {
    Read read = readOptions(c.json);
    EXPECT_FALSE(read.ok) << c.json;
    // The key is searched for with its quotes, so the message has to name it exactly as it stands
    // in the file.
    EXPECT_NE(read.error.find(std::string("\"") + c.key + "\""), std::string::npos) << read.error;
  }
}

}  // namespace
