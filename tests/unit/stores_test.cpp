// The page stores written by "setValueAndKeyToEquipmentApp" and
// "setValueAndKeyToEquipmentGlobal": the records, the user record, the access
// token item, and values an older release kept in the user defaults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/user_defaults.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/info/CHKeychain.h"
#include "sdk/util/JsonText.h"
#include "sdk/util/PercentCodec.h"
#include "tests/support/FileStores.h"
#include "tests/support/StoresFixture.h"

namespace kelo {
namespace {

using Text = std::optional<std::string>;

// Drives the web view's store commands and checks what the page, the host view and the user record
// see afterwards. Most tests build an encoded query with query(), pass it to a save method of
// web_, and read the result from test::fileStores() or through getValueByKey. A write to the app
// store also refills the user record and the access token item, while a write to the global store
// touches its own record alone. The migration tests first plant values in the user defaults, then
// call reset() so that later checks see what is on disk.
class Stores : public testing::StoresFixture {
 protected:
  UserInfo& user() { return *host_->userInfo(); }
  // The "data" member of a page store, read as a page would get it.
  Text storedData(const std::string& name) {
    auto text = test::fileStores().valueForName(name);
    if (!text) return std::nullopt;
    auto parsed = parseJson(*text);
    // A record of another shape is reported here and then returned as no value, so the caller's
    // comparison with the expected text fails as well.
    EXPECT_TRUE(parsed && parsed->is_object() && parsed->size() == 1) << "store is not {\"data\": ...}";
    if (!parsed || !parsed->contains("data") || !(*parsed)["data"].is_string()) return std::nullopt;
    return (*parsed)["data"].get<std::string>();
  }
  // Sets the four fields an app store write fills, so one that the write leaves alone still shows
  // the old value.
  void fillUserRecord(const std::string& v) {
    user().setLoginCount(v);
    user().setTemp(v);
    user().setSessionId(v);
    user().setGameUserId(v);
  }
  // Escaping keeps "&" and "=" inside the value from being taken as query separators, so a token
  // such as "tok&=1" arrives whole.
  static std::string query(const std::string& value) { return "value=" + percentEscapeAlnum(value); }

};

// One page text and what it must leave in the user record. A nullopt field means the old value has
// to be cleared, not kept.
struct AppCase {
  const char* name;
  std::string pageValue;  // the page's text, sent percent-encoded
  Text loginCount, temp, sessionId, gameUserId;
};

class AppStore : public Stores, public ::testing::WithParamInterface<AppCase> {};

// Every case starts from a previous login, so clearing shows.
TEST_P(AppStore, StoresTheTextAndRefillsTheUserRecord) {
  const AppCase& c = GetParam();
  fillUserRecord("old");
  test::fileStores().saveValue("AccessToken", "old-token");

  web_->parseSaveKeyValueToApp(query(c.pageValue));

  // The text is stored as sent in every case, including those where it isn't JSON and gives the
  // user record nothing.
  EXPECT_EQ(storedData("appinfo"), c.pageValue);
  auto app = web_->getAppInfo();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(*app, (nlohmann::json{{"data", c.pageValue}}));  // the text, not a nested object
  EXPECT_EQ(user().loginCount(), c.loginCount);
  EXPECT_EQ(user().temp(), c.temp);
  EXPECT_EQ(user().sessionId(), c.sessionId);
  EXPECT_EQ(user().gameUserId(), c.gameUserId);
  // The token item follows the session id: without a token in the page's text, "old-token" must be
  // deleted. The host is asked as well because both views have to read the same item.
  EXPECT_EQ(web_->getValueByKey("AccessToken"), c.sessionId);
  EXPECT_EQ(host_->getValueByKey("AccessToken"), c.sessionId);
}

// The member "template" fills temp and "AccessToken" fills sessionId; the unknown "x" stays in the
// stored text only. Members that aren't text are converted: 3 becomes "3", true becomes "true" and
// an object becomes its JSON text, while null counts as absent. An array or a bare string has no
// members, even if it contains the word "AccessToken", so all four fields are cleared.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppStore,
    ::testing::Values(
        AppCase{"four_members",
                R"({"loginCount":"2","template":"default","AccessToken":"tok&=1","GameUserId":"u-9","x":1})", "2",
                "default", "tok&=1", "u-9"},
        AppCase{"not_json", "just some text", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        AppCase{"empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        AppCase{"json_array", R"(["AccessToken","t"])", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        AppCase{"json_text", R"("AccessToken")", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        AppCase{"members_absent", R"({"GameUserId":"玩家"})", std::nullopt, std::nullopt, std::nullopt, "玩家"},
        AppCase{"members_not_text", R"({"loginCount":3,"template":null,"AccessToken":true,"GameUserId":{"id":7}})",
                "3", std::nullopt, "true", R"({"id":7})"}),
    [](const auto& info) { return std::string(info.param.name); });

class GlobalStore : public Stores {};

TEST_F(GlobalStore, SecondWriteWinsAndNothingElseChanges) {
  // Puts known values in the app store, the user record and the token item, so a global write that
  // spills over into them is noticed.
  web_->parseSaveKeyValueToApp(query(R"({"AccessToken":"t1","GameUserId":"g1"})"));
  std::string appBefore = *test::fileStores().valueForName("appinfo");

  web_->parseSaveKeyValueToGlobal(query(R"({"server":"s1"})"));
  // The second text isn't JSON and shares nothing with the first, so a merge of the two writes
  // would show in the stored data.
  web_->parseSaveKeyValueToGlobal(query("第二 value"));

  EXPECT_EQ(storedData("global"), "第二 value");
  EXPECT_EQ(web_->getGlobalInfo(), (nlohmann::json{{"data", "第二 value"}}));
  EXPECT_EQ(test::fileStores().valueForName("appinfo"), appBefore);
  EXPECT_EQ(user().sessionId(), "t1");
  EXPECT_EQ(user().gameUserId(), "g1");
  EXPECT_EQ(web_->getValueByKey("AccessToken"), "t1");
}

// A store command without a usable "value" changes nothing, in either store.
TEST_F(Stores, CommandsWithoutAUsableValueChangeNothing) {
  web_->parseSaveKeyValueToApp(query(R"({"AccessToken":"t1","loginCount":"1"})"));
  web_->parseSaveKeyValueToGlobal(query("g"));
  const std::string app = *test::fileStores().valueForName("appinfo");
  const std::string global = *test::fileStores().valueForName("global");

  // These differ in where they fail: some have no value pair at all, others have one that can't be
  // decoded. "%E4%B8" is two bytes of a three-byte UTF-8 character.
  const std::vector<Text> queries{
      std::nullopt,           // no query
      "",                     // empty query
      "key=appinfo",          // no value
      "value=%E4%B8",         // cut UTF-8 sequence
      "value=%G1",            // malformed escape
      "value=a=b",            // unencoded "=": the pair is dropped
      "value",                // no "="
  };
  // The snapshots aren't refreshed between rounds, so both stores must still hold the first texts
  // after the last query.
  for (const auto& q : queries) {
    web_->parseSaveKeyValueToApp(q);
    web_->parseSaveKeyValueToGlobal(q);
    EXPECT_EQ(test::fileStores().valueForName("appinfo"), app) << q.value_or("(none)");
    EXPECT_EQ(test::fileStores().valueForName("global"), global) << q.value_or("(none)");
    EXPECT_EQ(user().sessionId(), "t1");
    EXPECT_EQ(user().loginCount(), "1");
    EXPECT_EQ(web_->getValueByKey("AccessToken"), "t1");
  }
}

TEST_F(Stores, UnencodedAmpersandCutsTheValueAtIt) {
  // The query splits into value=a and b=c, and the second pair is ignored. This differs from
  // "value=a=b", where the pair itself is malformed and nothing is stored.
  web_->parseSaveKeyValueToGlobal(std::string("value=a&b=c"));
  EXPECT_EQ(storedData("global"), "a");
}

// Values kept in the user defaults by an older release.
struct Migration {
  const char* name;
  std::string key;
};

class UserDefaultsMigration : public Stores, public ::testing::WithParamInterface<Migration> {};

TEST_P(UserDefaultsMigration, FirstReadMovesTheValueIntoTheKeychain) {
  const std::string key = GetParam().key;
  // The record is JSON text whose "data" is itself JSON text. Migration must move it unchanged, so
  // the same string is expected from each read below.
  const std::string older = R"({"data":"{\"GameUserId\":\"old-user\"}"})";
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(key, older);
  ASSERT_TRUE(defaults.synchronize());
  // Drops the values in memory, so the read has to find the older value on disk. Without the
  // synchronize before it, the value would be lost here.
  defaults.reset();

  EXPECT_EQ(web_->getValueByKey(key), older);

  // Only the keychain holds it now, also after the defaults are read from disk again.
  defaults.reset();
  EXPECT_FALSE(defaults.objectForKey(key).has_value());
  EXPECT_EQ(test::fileStores().load(key), (KeychainDictionary{{key, older}}));
  // The defaults no longer hold the key, so this second read can only be answered from the
  // keychain.
  EXPECT_EQ(host_->getValueByKey(key), older);
}

INSTANTIATE_TEST_SUITE_P(Keys, UserDefaultsMigration,
                         ::testing::Values(Migration{"appinfo", "appinfo"}, Migration{"token", "AccessToken"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Stores, MigratedAppStoreReachesThePageThroughGetSDKAllInfo) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject("appinfo", R"({"data":"saved before"})");
  defaults.synchronize();

  // Nothing has read "appinfo" yet, so this call has to do the migration itself. The store arrives
  // as a parsed object, not as text.
  auto all = parseJson(web_->getSDKAllInfo(std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)["appinfo"], (nlohmann::json{{"data", "saved before"}}));
  defaults.reset();
  EXPECT_FALSE(defaults.objectForKey("appinfo").has_value());
}

// A write supersedes the older copy: a later read must not bring it back.
TEST_F(Stores, WritesDropTheOlderUserDefaultsCopies) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject("appinfo", R"({"data":"older"})");
  defaults.setObject("AccessToken", "older-token");
  defaults.setObject("global", "not ours");
  defaults.synchronize();

  web_->parseSaveKeyValueToApp(query("not json"));  // stores appinfo, deletes AccessToken

  EXPECT_EQ(storedData("appinfo"), "not json");
  // Deleting the keychain item alone wouldn't be enough: this read would then find "older-token"
  // in the defaults and migrate it back.
  EXPECT_EQ(web_->getValueByKey("AccessToken"), std::nullopt);
  defaults.reset();
  EXPECT_FALSE(defaults.objectForKey("appinfo").has_value());
  EXPECT_FALSE(defaults.objectForKey("AccessToken").has_value());
  // Other names never read the user defaults, nor remove them.
  EXPECT_EQ(web_->getValueByKey("global"), std::nullopt);
  EXPECT_EQ(defaults.objectForKey("global"), nlohmann::json("not ours"));
}

TEST_F(Stores, GenericRecordsAndDeletion) {
  web_->parseSaveKeyValue(std::string("key=level&value=%41"));  // raw, not decoded
  EXPECT_EQ(web_->getValueByKey("level"), "%41");
  web_->saveKVPairs("level", std::nullopt);  // a missing value is not stored
  EXPECT_EQ(web_->getValueByKey("level"), "%41");
  web_->deleteKeyChain("level");
  EXPECT_EQ(web_->getValueByKey("level"), std::nullopt);
  EXPECT_EQ(web_->getValueByKey("never-written"), std::nullopt);
  web_->parseSaveKeyValue(std::string("value=x"));  // no key: nothing
  // An empty key is refused like a missing one; otherwise the read of "" below would return "x".
  web_->parseSaveKeyValue(std::string("key=&value=x"));
  EXPECT_EQ(web_->getValueByKey(""), std::nullopt);
}

// Through the bridge, as a page sends the commands.
TEST_F(Stores, PageWritesBothStoresAndReadsThemBack) {
  openInstalledPage();
  // The fragment after "#" names the callback. The second command has none, so three commands give
  // two scripts.
  send("kelo://setValueAndKeyToEquipmentApp?value=" + percentEscapeAlnum(R"({"AccessToken":"t-1","loginCount":"4"})") +
       "#done");
  send("kelo://setValueAndKeyToEquipmentGlobal?value=%E5%85%A8%E5%B1%80");
  send("kelo://getSDKAllInfo#cb");

  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_EQ(scripts()[0], "done(null);");  // the store commands answer nothing
  const std::string& answer = scripts()[1];
  // The slice below relies on this shape: it skips the 3 characters of "cb(" and leaves off the 2
  // of ");", hence size minus 5.
  ASSERT_TRUE(answer.starts_with("cb(") && answer.ends_with(");")) << "unexpected answer shape";
  auto all = parseJson(answer.substr(3, answer.size() - 5));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)["appinfo"], (nlohmann::json{{"data", R"({"AccessToken":"t-1","loginCount":"4"})"}}));
  EXPECT_EQ((*all)["global"], (nlohmann::json{{"data", "全局"}}));
  EXPECT_EQ(user().loginCount(), "4");
  EXPECT_EQ(user().sessionId(), "t-1");
}

// A stored value is page data: it reaches the callback as a string, never as script.
TEST_F(Stores, GetValueAnswersAStringLiteral) {
  const std::string tricky = R"(x");alert(document.cookie);(")";
  // Pasted unescaped between quotes, the quote and parenthesis after x would end the string and
  // the call, and the rest would run as script.
  web_->saveKVPairs("note", tricky);
  web_->parseGetValue(std::string("key=note"), "cb");
  web_->parseGetValue(std::string("key=missing"), "cb");
  web_->parseGetValue(std::string("key=note"), "");  // no callback: no answer
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_EQ(scripts()[0], "cb(" + jsonText(tricky) + ");");
  // Parsing the argument back must give the original text, so the escaping loses nothing.
  EXPECT_EQ(parseJson(scripts()[0].substr(3, scripts()[0].size() - 5)), nlohmann::json(tricky));
  EXPECT_EQ(scripts()[1], "cb(null);");
}

TEST_F(Stores, StoredValuesNeverReachTheLog) {
  const std::string token = "secret-tok-5d41402a";
  // Capture starts before the first write, so the lines of saving, reading back and answering a
  // callback are all searched.
  platform::LogCapture log;
  web_->parseSaveKeyValueToApp(query(R"({"AccessToken":")" + token + R"(","GameUserId":"g"})"));
  web_->parseSaveKeyValueToGlobal(query(token));
  web_->getSDKAllInfo(std::nullopt);
  web_->getValueByKey("AccessToken");
  web_->parseGetValue(std::string("key=AccessToken"), "cb");
  // Searching for the start of the token also catches a line that logs it cut short. A failure
  // prints the position found, not the line.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret-tok"), std::string::npos) << "a value was logged";
}

}  // namespace
}  // namespace kelo
