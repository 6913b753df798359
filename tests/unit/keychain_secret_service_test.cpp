// The keychain in the Secret Service. Run through tests/support/with-test-keyring
// (a private session bus with an unlocked GNOME Keyring): the same behaviour as
// the file store for every operation, the choice of store, and the move of the
// file store's items into the Secret Service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/keychain.h"
#include "platform/log.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/info/KeychainChoice.h"
#include "tests/support/FileStores.h"
#include "tests/support/HeadlessFixture.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using platform::Keychain;
using platform::KeychainStore;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class SecretServiceKeychain : public testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    ASSERT_TRUE(Keychain::secretServiceAnswers()) << "run this test through tests/support/with-test-keyring";
    // Every case is an app of its own: the keyring outlives the cases.
    appId = std::string("com.kelo.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto info = defaultInfoPlist();
    info["CFBundleIdentifier"] = appId;
    writeInfoPlist(info);
  }
  Settings settingsWithBackend(const std::string& backend) {
    Settings s;
    s.keychainBackend = backend;
    return s;
  }
  // What secret-tool, outside this process, finds for the item of a name.
  std::string secretToolSearch(const std::string& name) {
    return run("secret-tool search --all application " + appId + " service " + name + " account " + name + " 2>&1");
  }

  std::string appId;
};

TEST_F(SecretServiceKeychain, EveryOperationBehavesAsInTheFileStore) {
  // The same sequence on both stores gives the same reads and the same log lines.
  auto exercise = [&](KeychainStore store) {
    const CHKeychain stores(std::make_shared<KeychainChoice>(store));
    std::vector<std::string> reads;
    auto read = [&](const std::string& name) {
      auto value = stores.valueForName(name);
      reads.push_back(name + "=" + value.value_or("<nothing>"));
    };
    read("global");  // never written
    stores.saveValue("global", std::string("one"));
    stores.saveValue("global", std::string("two"));  // replaces
    read("global");
    stores.saveValue("appinfo", std::string("{\"data\":\"凯乐 \\u0000 \x01\xff\"}"));
    read("appinfo");
    stores.saveValue("AccessToken", std::string("token-1"));
    stores.deleteValue("AccessToken");
    read("AccessToken");
    // A damaged item: data that is not a keyed archive.
    stores.keychain().add(CHKeychain::getKeychainQuery("damaged"), "not an archive \x00\x01" + std::string(300, 'x'));
    read("damaged");
    stores.deleteItem("damaged");
    read("damaged");
    return reads;
  };
  auto fileReads = exercise(KeychainStore::Files);
  auto fileLog = log().lines();
  ASSERT_TRUE(fs::exists(Keychain::directory()));
  fs::remove_all(Keychain::directory());
  log().clear();

  auto secretReads = exercise(KeychainStore::SecretService);
  EXPECT_EQ(secretReads, fileReads);
  EXPECT_EQ(log().lines(), fileLog);
  EXPECT_EQ(count(log().lines(), "Unarchive of damaged failed: not a keyed archive"), 1u);
  EXPECT_FALSE(fs::exists(Keychain::directory()));  // nothing went to disk
  runUntilIdle();  // the writes reach the service
  // Another process finds the items under the app's and the item's names, and no line quotes a secret.
  EXPECT_NE(secretToolSearch("appinfo").find("attribute.application = " + appId), std::string::npos);
  EXPECT_EQ(secretToolSearch("AccessToken").find("attribute.service"), std::string::npos);
  for (const auto& line : log().lines()) EXPECT_EQ(line.find("two"), std::string::npos) << line;
}

TEST_F(SecretServiceKeychain, CallsAnswerAtOnceAndTheServiceIsToldOnAWorker) {
  Keychain::reloadSecretService();
  runUntilIdle();  // the first load
  const Keychain keychain(KeychainStore::SecretService);
  auto query = [](const std::string& name) {
    return platform::KeychainAttributes{{platform::kSecAttrService, name}, {platform::kSecAttrAccount, name}};
  };
  std::string data;
  ASSERT_EQ(keychain.add(query("mine"), "one"), platform::KeychainStatus::Success);
  ASSERT_EQ(keychain.copyMatching(query("mine"), data), platform::KeychainStatus::Success);
  EXPECT_EQ(data, "one");
  // Nothing has asked the service yet: the worker's turn has not come.
  EXPECT_EQ(secretToolSearch("mine").find("attribute.service = mine"), std::string::npos);
  runUntilIdle();
  EXPECT_NE(secretToolSearch("mine").find("attribute.service = mine"), std::string::npos);

  // Another process's change is seen once a read has had the items loaded again.
  run("printf theirs | secret-tool store --label=x application " + appId + " service theirs account theirs");
  EXPECT_EQ(keychain.copyMatching(query("theirs"), data), platform::KeychainStatus::ItemNotFound);
  advance(3);
  EXPECT_EQ(keychain.copyMatching(query("theirs"), data), platform::KeychainStatus::ItemNotFound);
  runUntilIdle();
  ASSERT_EQ(keychain.copyMatching(query("theirs"), data), platform::KeychainStatus::Success);
  EXPECT_EQ(data, "theirs");

  // A delete is seen at once, and a load that was queued before it does not bring the item back.
  advance(3);
  ASSERT_EQ(keychain.copyMatching(query("mine"), data), platform::KeychainStatus::Success);  // queues a load
  EXPECT_EQ(keychain.deleteItems(query("mine")), platform::KeychainStatus::Success);
  EXPECT_EQ(keychain.copyMatching(query("mine"), data), platform::KeychainStatus::ItemNotFound);
  runUntilIdle();
  EXPECT_EQ(keychain.copyMatching(query("mine"), data), platform::KeychainStatus::ItemNotFound);
  EXPECT_EQ(secretToolSearch("mine").find("attribute.service = mine"), std::string::npos);
  EXPECT_EQ(keychain.deleteItems(query("mine")), platform::KeychainStatus::ItemNotFound);
}

TEST_F(SecretServiceKeychain, TheSettingPicksTheStoreAndOneLineSaysWhich) {
  struct Case {
    const char* backend;
    KeychainStore store;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"auto", KeychainStore::SecretService, "钥匙串: Secret Service (默认集合)"},
      {"secret_service", KeychainStore::SecretService, "钥匙串: Secret Service (默认集合)"},
      {"file", KeychainStore::Files, "钥匙串: 文件存储 (keychain_backend = file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend);
    log().clear();
    KeychainChoice choice;
    choice.choose(settingsWithBackend(c.backend));
    EXPECT_EQ(choice.store(), c.store);
    EXPECT_EQ(log().lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(SecretServiceKeychain, TheBusIsAskedOnAWorkerAndTheChoiceTakenWhenItsAnswerIsIn) {
  KeychainChoice choice;
  choice.choose(settingsWithBackend("auto"));
  // The SDK thread has not asked the bus: the question waits for the worker.
  EXPECT_TRUE(choice.pending());
  EXPECT_TRUE(log().lines().empty());
  runUntilIdle();
  EXPECT_FALSE(choice.pending());
  EXPECT_EQ(log().lines(), std::vector<std::string>{"钥匙串: Secret Service (默认集合)"});
  EXPECT_EQ(choice.store(), KeychainStore::SecretService);

  // Each SDK has its own choice: another one is still on files.
  KeychainChoice other;
  EXPECT_EQ(other.store(), KeychainStore::Files);
  other.choose(settingsWithBackend("file"));  // nothing to ask: taken at once
  EXPECT_FALSE(other.pending());
  EXPECT_EQ(choice.store(), KeychainStore::SecretService);
}

TEST_F(SecretServiceKeychain, FileItemsMoveIntoTheSecretServiceAndWhatCannotMoveStays) {
  struct Item {
    std::string name, value;
  };
  const std::vector<Item> items = {
      {"appinfo", "{\"data\":\"{\\\"loginCount\\\":3}\"}"},
      {"global", "{\"data\":\"\"}"},
      {"AccessToken", "tok-" + std::string(4000, 'a')},
      {"名字 with spaces", std::string("\x00\x01 控制\t", 10)},
  };
  const CHKeychain files = test::fileStores();
  for (const auto& item : items) files.saveValue(item.name, item.value);
  // A damaged item inside a sound file moves as it is and still reads as nothing ...
  files.keychain().add(CHKeychain::getKeychainQuery("damagedArchive"), "KELOARCH\x01garbage");
  // ... and a file that is no item at all is left where it is.
  const std::string damagedFile = Keychain::directory() + "/" + std::string(64, 'e');
  std::ofstream(damagedFile, std::ios::binary) << "kelo-keychain-item 1\na 99 1\nxx";
  // An item the Secret Service cannot hold (a NUL byte in its name) keeps its file.
  const std::string nulName("a\0b", 3);
  files.saveValue(nulName, std::string("kept"));
  ASSERT_EQ(std::distance(fs::directory_iterator(Keychain::directory()), fs::directory_iterator()), 7);

  log().clear();
  auto choice = std::make_shared<KeychainChoice>();
  choice->choose(settingsWithBackend("auto"));
  EXPECT_EQ(choice->store(), KeychainStore::SecretService);
  EXPECT_EQ(count(log().lines(), "钥匙串文件项移入 Secret Service: 5 项, 留在文件中: 2 项"), 1u);

  const CHKeychain stores(choice);
  for (const auto& item : items) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(stores.valueForName(item.name), item.value);
  }
  log().clear();
  EXPECT_EQ(stores.load("damagedArchive"), std::nullopt);
  EXPECT_EQ(log().lines(), std::vector<std::string>{"Unarchive of damagedArchive failed: truncated archive (header)"});
  // Only those two files are left on disk: the damaged one byte for byte, the other still readable.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Keychain::directory())) left.push_back(entry.path().string());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(std::find(left.begin(), left.end(), damagedFile), left.end());
  std::ifstream in(damagedFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kelo-keychain-item 1\na 99 1\nxx");
  EXPECT_EQ(files.valueForName(nulName), "kept");

  // A second start finds nothing more it can move.
  log().clear();
  KeychainChoice second;
  second.choose(settingsWithBackend("auto"));
  second.keychain();
  EXPECT_EQ(count(log().lines(), "钥匙串文件项移入 Secret Service: 0 项, 留在文件中: 2 项"), 1u);
}

// Without a session bus: the file store, and a forced Secret Service stores nothing anywhere.
TEST(KeychainWithoutSessionBus, TheFileStoreIsUsedUnlessTheSettingForcesTheSecretService) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = address ? address : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  platform::LogCapture log;
  Settings s;
  KeychainChoice choice;
  choice.choose(s);
  EXPECT_EQ(choice.store(), KeychainStore::Files);
  s.keychainBackend = "secret_service";
  choice.choose(s);
  EXPECT_EQ(choice.store(), KeychainStore::SecretService);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "钥匙串: 文件存储 (会话总线上没有 Secret Service)",
                             "钥匙串: Secret Service (keychain_backend = secret_service,但会话总线上没有应答)"}));
  if (!saved.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  if (!savedRuntime.empty()) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

}  // namespace
}  // namespace kelo
