// Device and app information: the SDK data object of the bridge and of the
// host view, the all-info object, the device identifier and MAC address, and
// the installation identifier.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/app_environment.h"
#include "platform/device.h"
#include "platform/log.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/InfoTool.h"
#include "sdk/util/JsonText.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "tests/support/FileStores.h"
#include "tests/support/StoresFixture.h"

namespace kelo {
namespace {

// Expected as uuid on the bridge and, because the bridge gives the same identifier for both
// members, as imsi too.
const char* const kIdfa = testing::kTestIdfa;

// The tests change process-wide state (the device values, the settings, the Info.plist) and do not
// put it back themselves, so each one counts on its starting values being set before its body
// runs.
class Info : public testing::StoresFixture {
 protected:
  // An answer that is not a JSON object is recorded as a failure without ending the test. The
  // fallback to a null value keeps an empty optional from being dereferenced.
  nlohmann::json allInfo() {
    auto all = parseJson(web_->getSDKAllInfo(std::string("cb")));
    EXPECT_TRUE(all && all->is_object());
    return all ? *all : nlohmann::json();
  }
  // The bytes are filled in even when a failure is set, so a test that then expects empty text
  // also shows that the failure outweighs a complete address.
  static void setMAC(platform::MACFailure failure) {
    platform::MACResult r;
    r.failure = failure;
    r.bytes = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    platform::Device::getInstance().setMACResult(r);
  }
};

TEST_F(Info, BridgeDataObjectHoldsTheEightTexts) {
  // Comparing whole objects also fails on a missing or an additional member, so a new member in
  // the data object has to be added here.
  nlohmann::json expected{{"os_version", "7.1.2"},       {"uuid", kIdfa},     {"imsi", kIdfa},
                          {"machine_type", "iPhone"},    {"packname", "com.example.stores"},
                          {"appname", "Stores Demo"},    {"appid", "1001"},   {"channel_id", "C77"}};
  EXPECT_EQ(web_->getSDKDataJson(), expected);
}

TEST_F(Info, HostViewCopyDiffersInImsiAndChannel) {
  nlohmann::json bridge = web_->getSDKDataJson();
  nlohmann::json hosted = host_->getSDKDataJson();
  EXPECT_EQ(hosted["imsi"], testing::kTestPersistentId);
  EXPECT_EQ(hosted["channel_id"], "T3");
  // With the two known differences levelled, one comparison of the whole objects covers the other
  // six members.
  hosted["imsi"] = bridge["imsi"];
  hosted["channel_id"] = bridge["channel_id"];
  EXPECT_EQ(hosted, bridge);
}

TEST_F(Info, AllInfoBeforeAnyWriteHasEmptyTextStores) {
  // The same checks run over the bridge's answer and the host view's. The size check closes the
  // object at four members.
  for (const auto& all : {allInfo(), *parseJson(host_->getSDKAllInfo(std::nullopt))}) {
    EXPECT_EQ(all["appinfo"], nlohmann::json(""));
    EXPECT_EQ(all["global"], nlohmann::json(""));
    EXPECT_TRUE(all["sdkinfo"].is_object());
    EXPECT_TRUE(all["dessdkinfo"].is_string());
    EXPECT_EQ(all.size(), 4u);
  }
  // An unwritten store is empty text inside the all-info object, while its own getter returns no
  // value at all.
  EXPECT_EQ(web_->getAppInfo(), std::nullopt);
  EXPECT_EQ(web_->getGlobalInfo(), std::nullopt);
}

TEST_F(Info, AllInfoCarriesWrittenStoresAndUnparsableOnesAsEmptyText) {
  // The value arrives percent-encoded and decodes to {"a":1}. It is expected back as a text under
  // "data", not as a nested object.
  web_->parseSaveKeyValueToApp(std::string("value=%7B%22a%22%3A1%7D"));
  // Written straight to the file store, since the bridge call would wrap the text in a well-formed
  // object.
  test::fileStores().saveValue("global", "{not json");
  auto all = allInfo();
  EXPECT_EQ(all["appinfo"], (nlohmann::json{{"data", R"({"a":1})"}}));
  EXPECT_EQ(all["global"], nlohmann::json(""));
  // The text null parses as JSON, yet it must still come out as empty text: successful parsing
  // alone does not make a store's content a member.
  test::fileStores().saveValue("global", "null");
  EXPECT_EQ(allInfo()["global"], nlohmann::json(""));
}

TEST_F(Info, DesFormDecryptsToTheDataObjectWithAChineseAppName) {
  // A name outside ASCII checks that its UTF-8 bytes survive encryption, the text form of the
  // result and decryption.
  auto plist = storesInfoPlist();
  plist["CFBundleDisplayName"] = "凯乐游戏·测试";
  writeInfoPlist(plist);
  auto all = allInfo();
  ASSERT_EQ(all["sdkinfo"]["appname"], "凯乐游戏·测试");
  auto plain = EncryptTool::et(settings().desIvBytes())->decryptUseDES(all["dessdkinfo"].get<std::string>(), settings().desKey);
  ASSERT_TRUE(plain.has_value());
  // Both sides are compared as parsed JSON, so the order of members and spacing in the decrypted
  // text do not matter here.
  EXPECT_EQ(parseJson(*plain), all["sdkinfo"]);
  auto des = web_->getDESdataJson();
  ASSERT_TRUE(des.has_value());
  EXPECT_EQ(parseJson(*EncryptTool::et(settings().desIvBytes())->decryptUseDES(*des, settings().desKey)), web_->getSDKDataJson());
  // The host view's form is held against its own data object, because its imsi and channel_id
  // differ from the bridge's.
  auto hostDes = host_->getDESdataJson();
  ASSERT_TRUE(hostDes.has_value());
  EXPECT_EQ(parseJson(*EncryptTool::et(settings().desIvBytes())->decryptUseDES(*hostDes, settings().desKey)), host_->getSDKDataJson());
}

TEST_F(Info, DesFormIsEmptyTextWhenEncryptionYieldsNothing) {
  // Settings are replaced as a whole: copy the current ones, change a field, set the copy. The
  // other fields keep their values that way.
  Settings s = settings();
  s.desKey = "short";  // below the 8 key bytes DES needs
  setSettings(s);
  auto all = allInfo();
  // Only the encrypted member falls back to empty text; the plain object beside it is still
  // delivered.
  EXPECT_EQ(all["dessdkinfo"], nlohmann::json(""));
  EXPECT_TRUE(all["sdkinfo"].is_object());
}

// The whole answer, byte for byte, with fixed keys: the DES text is what
// `openssl enc -des-cbc -K <first 8 key bytes> -iv 0f1e2d3c4b5a6978` makes of
// the "sdkinfo" text. Asked twice after each write, so that an answer kept
// from the previous call is checked too.
TEST_F(Info, AllInfoAnswerIsKnownByteForByte) {
  Settings s = settings();
  s.desKey = "KeloKnownAnswerKey0123456789abcdefgh";
  // Sixteen hex digits make the 8 bytes of one DES block, which is the length CBC needs for its
  // initialization vector.
  s.desIv = "0f1e2d3c4b5a6978";
  setSettings(s);
  // The members stand in alphabetical order, as nlohmann::json's default object type writes them.
  // A change to any value or name here also changes the DES text below, which must then be
  // computed again.
  const std::string sdkinfo =
      R"({"appid":"1001","appname":"Stores Demo","channel_id":"C77","imsi":"1E2DFA89-496A-47FD-9941-DF1FC4E6484A",)"
      R"("machine_type":"iPhone","os_version":"7.1.2","packname":"com.example.stores",)"
      R"("uuid":"1E2DFA89-496A-47FD-9941-DF1FC4E6484A"})";
  const std::string des =
      "4Q78y/u2ToVLP2FEh5NfpnPw1v2pwRUWKegJbasdN47nOl+PaXUroJjwe5xU2YifhHtZK1c5c8z1USNm1s3zSWS9qd3NbRkh+Bg9SBCcGGC6"
      "5l1Z19ptbVlXFMkTzrwF4t4oCtqHdKbGHa/AJBWpqAUyNE+PDorG2G1et5z1kxN68pf1oF0MbOen6kOq46KefxIldx0T7Dqlkt73L3CZkKZi"
      "EZNK7iKV0F8AuFqCWNBv2FJnsLiVUbOMmHlq3ekvhR7g0qQW8LLkbtGAA5aQAP3RXXudQexgGFn5uLN0QxnGHfMn3CtBwg==";
  // The Base64 text goes in as it is: its slashes are expected without a backslash.
  const std::string empty = R"({"appinfo":"","dessdkinfo":")" + des + R"(","global":"","sdkinfo":)" + sdkinfo + "}";
  EXPECT_EQ(web_->getSDKAllInfo(std::nullopt), empty);
  EXPECT_EQ(web_->getSDKAllInfo(std::nullopt), empty);

  web_->parseSaveKeyValueToApp(std::string("value=%7B%22a%22%3A1%7D"));
  web_->parseSaveKeyValueToGlobal(std::string("value=g%22%5C%E4%B8%AD"));
  const std::string written = R"({"appinfo":{"data":"{\"a\":1}"},"dessdkinfo":")" + des +
                              R"(","global":{"data":"g\"\\中"},"sdkinfo":)" + sdkinfo + "}";
  EXPECT_EQ(web_->getSDKAllInfo(std::nullopt), written);
  EXPECT_EQ(web_->getSDKAllInfo(std::nullopt), written);
}

// Another process of the app (a second game on the same install) changes a
// store on disk: the next answer shows it, though the last one was kept.
struct OutsideWrite {
  // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::function<void()> write;  // run in the other process
  const char* member;
  nlohmann::json expected;
};

class StoresWrittenElsewhere : public Info, public ::testing::WithParamInterface<OutsideWrite> {};

TEST_P(StoresWrittenElsewhere, TheNextAnswerShowsTheChange) {
  // Both stores get a value and an answer is asked for before the fork, so the parent holds an
  // earlier answer that could wrongly be given again.
  web_->parseSaveKeyValueToApp(std::string("value=a1"));
  web_->parseSaveKeyValueToGlobal(std::string("value=g1"));
  ASSERT_EQ(allInfo()["global"], (nlohmann::json{{"data", "g1"}}));

  // The child works on its own copy of the memory. Whatever it changes there is lost to the
  // parent, so only the change on disk can reach the next answer.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit right after the write, so it neither runs exit handlers nor
    // goes on with the remaining tests.
    GetParam().write();
    ::_exit(0);
  }
  int status = 0;
  // Waiting for the child's end puts its write before the parent's next question; without it the
  // result would depend on timing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(allInfo()[GetParam().member], GetParam().expected);
}

// The cases are a rewrite of equal length, a rewrite of another length, and a deletion, after
// which the member is empty text as before the first write.
INSTANTIATE_TEST_SUITE_P(
    Writes, StoresWrittenElsewhere,
    ::testing::Values(
        // The same length as before: only the file's identity tells.
        OutsideWrite{"app_store_rewritten", [] { test::fileStores().saveValue("appinfo", R"({"data":"a2"})"); },
                     "appinfo", nlohmann::json{{"data", "a2"}}},
        OutsideWrite{"global_store_rewritten",
                     [] { test::fileStores().saveValue("global", R"({"data":"g2 longer"})"); }, "global",
                     nlohmann::json{{"data", "g2 longer"}}},
        OutsideWrite{"global_store_deleted", [] { test::fileStores().deleteValue("global"); }, "global",
                     nlohmann::json("")}),
    [](const auto& info) { return std::string(info.param.name); });

// Info.plist values the host app lacks, or gives in another type.
struct PlistCase {
  // One value under its two names: plistKey is where the app's property list holds it, member is
  // where the data object shows it.
  const char* name;
  const char* plistKey;
  std::optional<nlohmann::json> value;  // nothing: removed
  const char* member;
  const char* expected;
};

class InfoPlistSources : public Info, public ::testing::WithParamInterface<PlistCase> {};

TEST_P(InfoPlistSources, EveryMemberStaysText) {
  auto plist = storesInfoPlist();
  const auto& c = GetParam();
  // A removed key and a key of the wrong type are separate cases: the first has nothing to read,
  // the second has a value that must be turned into text or dropped.
  if (c.value) {
    plist[c.plistKey] = *c.value;
  } else {
    plist.erase(c.plistKey);
  }
  writeInfoPlist(plist);
  auto data = web_->getSDKDataJson();
  EXPECT_EQ(data.size(), 8u);
  EXPECT_EQ(data[c.member], nlohmann::json(c.expected));
  // The number 1001 has to arrive as the text "1001", and an array as empty text. The loop checks
  // the other members as well, so one odd value cannot change their type.
  for (auto& [k, v] : data.items()) EXPECT_TRUE(v.is_string()) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoPlistSources,
    ::testing::Values(PlistCase{"no_display_name", "CFBundleDisplayName", std::nullopt, "appname", ""},
                      PlistCase{"no_app_id", "KeloAPPID", std::nullopt, "appid", ""},
                      PlistCase{"no_channel", "KeloCID", std::nullopt, "channel_id", ""},
                      PlistCase{"no_bundle_id", "CFBundleIdentifier", std::nullopt, "packname", ""},
                      PlistCase{"numeric_app_id", "KeloAPPID", nlohmann::json(1001), "appid", "1001"},
                      PlistCase{"array_channel", "KeloCID", nlohmann::json::array({"a"}), "channel_id", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Info, MissingAdvertisingIdentifierGivesEmptyText) {
  // At the fixture's system version, 7.1.2, both uuid and imsi come from this identifier, so both
  // turn empty together.
  platform::Device::getInstance().setAdvertisingIdentifier("");
  auto data = web_->getSDKDataJson();
  EXPECT_EQ(data["uuid"], "");
  EXPECT_EQ(data["imsi"], "");
}

// The device identifier by system version: the MAC below 7, else (and for a
// version that is not a number) the advertising identifier.
struct VersionCase {
  const char* version;
  const char* uuid;
};

class DeviceIdentifier : public Info, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(DeviceIdentifier, FollowsTheMajorSystemVersion) {
  platform::Device::getInstance().setSystemVersion(std::string(GetParam().version));
  // The identifier is asked for directly and then through the bridge, so a difference between the
  // two paths shows up.
  EXPECT_EQ(InfoTool::getUUID(settings().macInterface), GetParam().uuid);
  auto data = web_->getSDKDataJson();
  EXPECT_EQ(data["uuid"], GetParam().uuid);
  EXPECT_EQ(data["imsi"], data["uuid"]);
}

// 6.1.3 and a bare 6 both have major version 6 and give the MAC, in lower case with leading zeros
// kept (0x0a is "0a"). 7.0 is the first version on the other side, and 12 and 22.04 show that the
// whole number before the dot counts, not its first digit.
INSTANTIATE_TEST_SUITE_P(Versions, DeviceIdentifier,
                         ::testing::Values(VersionCase{"6.1.3", "0a:1b:2c:3d:4e:5f"}, VersionCase{"6", "0a:1b:2c:3d:4e:5f"},
                                           // No version named: the current system.
                                           VersionCase{"", kIdfa}, VersionCase{"beta", kIdfa}, VersionCase{"7.0", kIdfa},
                                           VersionCase{"12", kIdfa}, VersionCase{"22.04", kIdfa}));

struct MACCase {
  platform::MACFailure failure;
  const char* logLine;
};

class MACFailures : public Info, public ::testing::WithParamInterface<MACCase> {};

TEST_P(MACFailures, LogTheirLineAndGiveEmptyText) {
  setMAC(GetParam().failure);
  // Without a version below 7 the MAC would not be asked for and the failure would never show.
  platform::Device::getInstance().setSystemVersion(std::string("6.0"));
  // The capture starts after the preparation, so its first line belongs to the call under test.
  platform::LogCapture log;
  auto data = web_->getSDKDataJson();
  EXPECT_EQ(data["uuid"], "");
  EXPECT_EQ(data["imsi"], "");
  // This must be an ASSERT, because the next line reads element 0.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], GetParam().logLine);
}

// The log lines are compared exactly. The first three end in a line break and the fourth does not,
// and that difference is part of what is checked.
INSTANTIATE_TEST_SUITE_P(Failures, MACFailures,
                         ::testing::Values(MACCase{platform::MACFailure::NoInterface, "Error: if_nametoindex error\n"},
                                           MACCase{platform::MACFailure::SizeQuery, "Error: sysctl, take 1\n"},
                                           MACCase{platform::MACFailure::Allocation, "Could not allocate memory. error!\n"},
                                           MACCase{platform::MACFailure::Fill, "Error: sysctl, take 2"}));

TEST_F(Info, MACOfAnInterfaceTheMachineLacksFailsAtTheLookup) {
  platform::Device::getInstance().setMACResult(std::nullopt);  // ask the machine
  Settings s = settings();
  // A name no interface is expected to have, so the real lookup fails at its first step.
  s.macInterface = "kelonone9";
  setSettings(s);
  platform::LogCapture log;
  EXPECT_EQ(InfoTool::getMACAddress(settings().macInterface), "");
  EXPECT_TRUE(log.contains("Error: if_nametoindex error"));
}

TEST_F(Info, DeviceRecordComesFromThePlatform) {
  auto info = InfoTool::getData();
  EXPECT_EQ(info->version(), "7.1.2");
  EXPECT_EQ(info->identity(), testing::kTestPersistentId);
  EXPECT_EQ(info->modeType(), "iPhone");
  EXPECT_EQ(info->pnName(), "com.example.stores");
  // A record without this version has no value here, which is not the same as empty text.
  EXPECT_EQ(info->delegateVersion(), std::nullopt);
  platform::Device::getInstance().setModel(std::string("iPad"));
  EXPECT_EQ(InfoTool::getData()->modeType(), "iPad");  // asked afresh
}

TEST_F(Info, InstallationIdentifierIsKeptInDocuments) {
  // Thirty-two upper-case hex digits, without the dashes of the usual UUID form.
  const std::regex hex32("[0-9A-F]{32}");
  std::string first = InfoTool::createFile();
  EXPECT_TRUE(std::regex_match(first, hex32)) << first;
  EXPECT_EQ(InfoTool::createFile(), first);
  // The third call would expose an identifier that is rewritten when it is read back.
  EXPECT_EQ(InfoTool::createFile(), first);
  std::string path = platform::documentsDirectory() + "/file2.txt";
  std::ifstream in(path);
  std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds the identifier alone; even a trailing line break would fail here.
  EXPECT_EQ(onDisk, first);

  // Deleting the file must lead to a new identifier, so none may be kept in memory past the file.
  std::filesystem::remove(path);
  std::string second = InfoTool::createFile();
  EXPECT_TRUE(std::regex_match(second, hex32));
  EXPECT_NE(second, first);
  EXPECT_EQ(InfoTool::createFile(), second);

  std::ofstream(path, std::ios::trunc).close();  // an empty file is no identifier
  std::string third = InfoTool::createFile();
  EXPECT_TRUE(std::regex_match(third, hex32));
  // The replacement for the empty file has to be saved too, or this call would make yet another
  // one.
  EXPECT_EQ(InfoTool::createFile(), third);
}

TEST_F(Info, AdvertisingIdentifierIsLogged) {
  // The capture has to exist before getIDFA() runs, since the line is logged during that call.
  platform::LogCapture log;
  EXPECT_EQ(web_->getIDFA(), kIdfa);
  EXPECT_TRUE(log.contains(std::string("adfa=") + kIdfa));
}

}  // namespace
}  // namespace kelo
