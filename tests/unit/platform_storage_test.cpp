// Files under the app's data directory: user defaults, keychain items, the
// bundle's Info.plist and the device identifiers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>
#include <string>

#include <plist/plist.h>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "tests/support/HeadlessFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks what the platform classes leave on disk and what they read back. The fixture supplies the
// data and bundle folders, and tests change files there directly to imitate damage, a new bundle
// or a folder with wide permissions. Defaults and bundle keep their contents in memory, so a test
// calls reset() or reload() before it expects the file to count. The advertising identifier lives
// outside the app's data folder, and one test forks processes to compete for it.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits: a regular file with st_mode 0100600 gives 0600. If stat failed, the
  // zeroed struct gives 0.
  return st.st_mode & 0777;
}

class Storage : public kelo::testing::HeadlessFixture {
 protected:
  const platform::Keychain files{platform::KeychainStore::Files};
};

TEST_F(Storage, UserDefaultsSurviveARestartAndKeepTypes) {
  auto& defaults = platform::UserDefaults::standard();
  // Inner lists of string-keyed pairs become objects, so this is an array of two objects holding
  // text, a number and a boolean, with non-ASCII text among them.
  json queue = json::array({{{"event", "startreport"}, {"time", 1700000000}}, {{"event", "登录"}, {"ok", true}}});
  defaults.setObject("logArray", queue);
  defaults.setObject("count", 3);
  defaults.setObject("ratio", 0.5);
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(defaults.filePath(), dataDir + "/Preferences/com.kelo.demo.plist");

  defaults.reset();  // as after a restart
  EXPECT_EQ(defaults.objectForKey("logArray"), queue);
  EXPECT_EQ(defaults.objectForKey("count"), json(3));
  EXPECT_EQ(defaults.objectForKey("ratio"), json(0.5));

  defaults.removeObject("count");
  defaults.setObject("ratio", nullptr);  // setting null removes
  // Writing and resetting again shows that the removals reached the file and not just the copy in
  // memory.
  ASSERT_TRUE(defaults.synchronize());
  defaults.reset();
  EXPECT_FALSE(defaults.objectForKey("count").has_value());
  EXPECT_FALSE(defaults.objectForKey("ratio").has_value());
  EXPECT_TRUE(defaults.objectForKey("logArray").has_value());
}

TEST_F(Storage, UserDefaultsReachTheDiskOnTheRunLoopWithoutSynchronize) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject("k", "v");
  // Setting a value does not write at once; the write waits for the run loop, which runUntilIdle()
  // turns.
  EXPECT_FALSE(fs::exists(defaults.filePath()));
  runUntilIdle();
  // Drops the copy in memory, so the value below has to come from the file.
  defaults.reset();
  EXPECT_EQ(defaults.objectForKey("k"), json("v"));
}

TEST_F(Storage, UnreadableDefaultsFileIsKeptAsideNotOverwritten) {
  auto& defaults = platform::UserDefaults::standard();
  fs::create_directories(dataDir + "/Preferences");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // reset().
  std::ofstream(defaults.filePath()) << "garbage";
  defaults.reset();
  EXPECT_FALSE(defaults.objectForKey("k").has_value());
  // Reading the bad file yields no values, and the next write must first move it to the ".corrupt"
  // name or its content would be lost.
  defaults.setObject("k", "v");
  ASSERT_TRUE(defaults.synchronize());
  std::ifstream kept(defaults.filePath() + ".corrupt");
  // Stream iterators take the whole file, whitespace included, where >> would stop at the first
  // blank.
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "garbage");
}

// Builds the attributes used both to store an item and to look it up, so that the two sides agree.
platform::KeychainAttributes item(const std::string& service, const std::string& account) {
  return {{platform::kSecClass, platform::kSecClassGenericPassword},
          {platform::kSecAttrService, service},
          {platform::kSecAttrAccount, account},
          {platform::kSecAttrAccessible, platform::kSecAttrAccessibleAfterFirstUnlock}};
}

TEST_F(Storage, KeychainRoundTripReplacesAndDeletes) {
  using platform::Keychain;
  using platform::KeychainStatus;
  // The length is given because of the NUL: without it the string would end after "a". The
  // newlines and the blank check that the stored form does not split or trim data.
  std::string binary("a\0b\nd 9\n", 8);
  ASSERT_EQ(files.add(item("appinfo", "appinfo"), binary), KeychainStatus::Success);
  ASSERT_EQ(files.add(item("global", "global"), "{\"data\":\"凯乐\"}"), KeychainStatus::Success);

  std::string data;
  ASSERT_EQ(files.copyMatching(item("appinfo", "appinfo"), data), KeychainStatus::Success);
  EXPECT_EQ(data, binary);
  // Adding under the same service and account succeeds and replaces the value; it does not report
  // a duplicate.
  ASSERT_EQ(files.add(item("appinfo", "appinfo"), "second"), KeychainStatus::Success);
  ASSERT_EQ(files.copyMatching(item("appinfo", "appinfo"), data), KeychainStatus::Success);
  EXPECT_EQ(data, "second");

  // Service and account both name the item.
  EXPECT_EQ(files.copyMatching(item("appinfo", "other"), data), KeychainStatus::ItemNotFound);
  // A query without account finds by service.
  ASSERT_EQ(files.copyMatching({{platform::kSecAttrService, "global"}}, data), KeychainStatus::Success);
  EXPECT_EQ(data, "{\"data\":\"凯乐\"}");

  EXPECT_EQ(files.deleteItems(item("appinfo", "appinfo")), KeychainStatus::Success);
  EXPECT_EQ(files.copyMatching(item("appinfo", "appinfo"), data), KeychainStatus::ItemNotFound);
  // Deleting what is already gone is reported as ItemNotFound, and the item under another service
  // stays.
  EXPECT_EQ(files.deleteItems(item("appinfo", "appinfo")), KeychainStatus::ItemNotFound);
  EXPECT_EQ(files.copyMatching(item("global", "global"), data), KeychainStatus::Success);
}

TEST_F(Storage, KeychainFilesArePrivateAndNamedByHash) {
  using platform::Keychain;
  // The folder must exist before add(), so that add() meets one with other permissions instead of
  // making its own.
  fs::create_directories(Keychain::directory());
  ::chmod(Keychain::directory().c_str(), 0755);  // a folder left too open is tightened
  // The service holds a path separator and "..", which must not show in the file name; the checks
  // below allow nothing but hex digits.
  ASSERT_EQ(files.add(item("../AccessToken", "AccessToken"), "token-value"), platform::KeychainStatus::Success);
  EXPECT_EQ(modeOf(Keychain::directory()), 0700u);
  // This counter hides the keychain member of the same name for the rest of the test, so add() has
  // to come before it.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(Keychain::directory())) {
    ++files;
    std::string name = entry.path().filename().string();
    // 64 hex digits spell 256 bits, whatever the length of service and account.
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(modeOf(entry.path().string()), 0600u);
  }
  EXPECT_EQ(files, 1);  // no temp files left behind
}

TEST_F(Storage, DamagedKeychainItemReadsAsMissing) {
  using platform::Keychain;
  ASSERT_EQ(files.add(item("s", "s"), "value"), platform::KeychainStatus::Success);
  for (const auto& entry : fs::directory_iterator(Keychain::directory())) {
    fs::resize_file(entry.path(), fs::file_size(entry.path()) - 2);  // truncated data
  }
  // A marker value: a failed lookup must leave the caller's string as it was.
  std::string data = "untouched";
  EXPECT_EQ(files.copyMatching(item("s", "s"), data), platform::KeychainStatus::ItemNotFound);
  EXPECT_EQ(data, "untouched");
}

TEST_F(Storage, BundleReadsInfoPlistAndResources) {
  auto& bundle = platform::Bundle::main();
  EXPECT_EQ(bundle.stringForKey("KeloAPPID"), "1001");
  EXPECT_EQ(bundle.stringForKey("CFBundleDisplayName"), "凯乐游戏");
  EXPECT_EQ(bundle.bundleIdentifier(), "com.kelo.demo");
  auto types = bundle.objectForInfoDictionaryKey("CFBundleURLTypes");
  ASSERT_TRUE(types.has_value());
  // Arrays and dictionaries of the plist arrive as JSON, so nested values are reached by index and
  // key.
  EXPECT_EQ((*types)[0]["CFBundleURLSchemes"][0], "kelodemo");
  EXPECT_FALSE(bundle.stringForKey("CFBundleURLTypes").has_value());  // not text
  EXPECT_FALSE(bundle.objectForInfoDictionaryKey("Missing").has_value());

  // Created after the bundle has already answered queries, so the lookup cannot rely on an earlier
  // listing of the folder.
  std::ofstream(bundleDir + "/test.html") << "<html></html>";
  EXPECT_EQ(bundle.pathForResource("test", "html"), bundleDir + "/test.html");
  EXPECT_FALSE(bundle.pathForResource("missing", "html").has_value());
  // A name that climbs out of the bundle folder gives no path.
  EXPECT_FALSE(bundle.pathForResource("../data/x", "").has_value());
}

TEST_F(Storage, BundleReadsABinaryPlistWithNegativeNumbers) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "KeloAPPID", plist_new_string("2002"));
  // The cast stores -7 as the unsigned value 2^64 - 7, or 18446744073709551609. The bundle has to
  // read these 64 bits as signed to give back -7.
  plist_dict_set_item(dict, "Level", plist_new_uint(static_cast<uint64_t>(int64_t{-7})));
  plist_dict_set_item(dict, "Flag", plist_new_bool(1));
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bin, &length);
  // The dictionary owns the nodes put into it, so this frees them too; bin is a separate buffer
  // with its own release call.
  plist_free(dict);
  std::ofstream(bundleDir + "/Info.plist", std::ios::binary).write(bin, length);
  plist_to_bin_free(bin);

  // The bundle may hold the earlier Info.plist, so the new file counts after a reload.
  platform::Bundle::main().reload();
  EXPECT_EQ(platform::Bundle::main().stringForKey("KeloAPPID"), "2002");
  EXPECT_EQ(platform::Bundle::main().objectForInfoDictionaryKey("Flag"), json(true));
  EXPECT_EQ(platform::Bundle::main().objectForInfoDictionaryKey("Level"), json(-7));
}

TEST_F(Storage, BrokenInfoPlistGivesAnEmptyDictionary) {
  std::ofstream(bundleDir + "/Info.plist") << "<plist><dict><key>x";
  // After a failed parse the earlier values must be gone as well, not kept from the previous file.
  platform::Bundle::main().reload();
  EXPECT_TRUE(platform::Bundle::main().infoDictionary().empty());
  EXPECT_FALSE(platform::Bundle::main().bundleIdentifier().has_value());
}

TEST_F(Storage, DeviceIdentifiersAreStableAndShaped) {
  auto& device = platform::Device::getInstance();
  EXPECT_EQ(device.systemVersion(), "8.0");
  std::string idfa = device.advertisingIdentifier();
  // 36 characters is the length of a UUID in text: 32 hex digits and 4 hyphens.
  ASSERT_EQ(idfa.size(), 36u);
  EXPECT_EQ(idfa, device.advertisingIdentifier());
  // The path is built from XDG_DATA_HOME and not from dataDir, which lets several apps of one user
  // share the file. The variable must be set, as a null pointer cannot make a std::string.
  EXPECT_EQ(platform::advertisingIdentifierPath(), std::string(std::getenv("XDG_DATA_HOME")) + "/advertising-identifier/id");
  EXPECT_EQ(modeOf(platform::advertisingIdentifierPath()), 0600u);

  std::string persistent = device.persistentIdentifier();
  ASSERT_EQ(persistent.size(), 36u);
  EXPECT_EQ(persistent[8], '-');
  // Letters are expected in upper case, as in the text form of NSUUID.
  EXPECT_EQ(persistent.find_first_of("abcdef"), std::string::npos);
  std::ifstream machine("/etc/machine-id");
  std::string raw;
  if (machine >> raw && raw.size() >= 8) {
    // The identifier is in upper case, so the machine id is converted too; otherwise the search
    // below could miss a match. It checks that the first eight characters of the machine id do not
    // show through. A missing or short machine id skips the check.
    for (char& c : raw) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(persistent.find(raw.substr(0, 8)), std::string::npos);
  }
  writeInfoPlist({{"CFBundleIdentifier", "com.other.app"}});
  EXPECT_NE(device.persistentIdentifier(), persistent);  // differs per app
}

// The advertising identifier belongs to the user: every game of that user
// reports the same one, also when two of them make it at the same moment.
TEST_F(Storage, AdvertisingIdentifierIsOnePerUserAndSurvivesARace) {
  constexpr int kGames = 6;
  const std::string shared = platform::advertisingIdentifierPath();
  std::vector<std::string> answers;
  for (int round = 0; round < 3; ++round) {
    // Removes the folder along with the file, so in each round the processes have to create both
    // again.
    std::filesystem::remove_all(std::filesystem::path(shared).parent_path());
    std::vector<int> pipes;
    std::vector<pid_t> games;
    for (int i = 0; i < kGames; ++i) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child leaves through _exit, so it runs neither the rest of the test nor the exit
      // handlers and buffered output inherited from the parent.
      if (pid == 0) {
        // A game of its own (its own data folder), started together with the others.
        ::close(fds[0]);
        // Each child gets a data folder of its own, so equal answers cannot come from shared app
        // data.
        platform::setAppEnvironment({bundleDir, dataDir + "/game" + std::to_string(i)});
        std::string id = platform::Device::getInstance().advertisingIdentifier();
        ssize_t written = ::write(fds[1], id.data(), id.size());
        ::_exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
      }
      ::close(fds[1]);
      pipes.push_back(fds[0]);
      games.push_back(pid);
    }
    std::set<std::string> ids;
    for (int i = 0; i < kGames; ++i) {
      char buffer[64] = {};
      // An identifier of 36 bytes fits the buffer and arrives in one piece. The parent has closed
      // its write end, so a child that dies early gives end of file instead of a hang.
      ssize_t n = ::read(pipes[i], buffer, sizeof buffer);
      ::close(pipes[i]);
      int status = 0;
      ::waitpid(games[i], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      // A child that wrote nothing adds an empty string, which makes a second entry beside a real
      // identifier.
      ids.insert(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    ASSERT_EQ(ids.size(), 1u) << "round " << round;
    // Catches the case where all children failed: the set would then hold one empty string and
    // pass the check above.
    EXPECT_EQ(ids.begin()->size(), 36u);
    // This process, another game, reads the winner's identifier.
    EXPECT_EQ(platform::Device::getInstance().advertisingIdentifier(), *ids.begin());
    // The file must hold the identifier that was handed out, not one from a process that lost the
    // race.
    std::ifstream kept(shared);
    std::string onDisk;
    kept >> onDisk;
    EXPECT_EQ(onDisk, *ids.begin());
  }
  // No temporary file is left beside it.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(shared).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// The value may be bare or in single or double quotes. The key must match in full:
// VERSION_CODENAME and VERSION do not count, and a missing or empty value gives empty text.
TEST(OsRelease, VersionIdOrNothing) {
  struct Case {
    const char* text;
    const char* version;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
      {"VERSION_ID=22.04\n", "22.04"},
      {"VERSION_ID='8.1'\n", "8.1"},
      {"PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\nVERSION_CODENAME=trixie\n", ""},  // Debian testing
      {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", ""},
      {"VERSION_ID=\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::versionIdOfOsRelease(c.text), c.version) << c.text;
}

TEST_F(Storage, MacAddressOfAMissingInterface) {
  auto result = platform::Device::getInstance().macAddress("kelo-no-such0");
  EXPECT_EQ(result.failure, platform::MACFailure::NoInterface);
  // An empty name is treated like an unknown interface, not as a request for a default one.
  EXPECT_EQ(platform::Device::getInstance().macAddress("").failure, platform::MACFailure::NoInterface);
}

}  // namespace
