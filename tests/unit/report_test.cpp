// Event records, the stored queue, uploads and the server-corrected clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelo/KeloSDK.h"
#include "platform/headless/fake_transport.h"
#include "platform/user_defaults.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/report/KlLog.h"
#include "sdk/util/EncryptTool.h"
#include "sdk/util/JsonText.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

using platform::headless::FakeConnection;

class ReportTest : public testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    settings_.install();
  }

  KeloSDKManager& manager() { return KeloSDKManager::getInstance(); }
  std::vector<std::shared_ptr<FakeConnection>> uploads() { return transport().matching("/index.php?r=log/logs"); }

  // The decrypted log-upload variant a connection carried.
  nlohmann::json payloadOf(const FakeConnection& connection) {
    const auto& request = connection.request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.contentType, "text/plain");
    EXPECT_EQ(request.url, "https://127.0.0.1:8443/index.php?r=log/logs");
    auto wrapper = parseJson(request.body);
    if (!wrapper || !wrapper->contains("s")) return nullptr;
    auto plain = EncryptTool::decrypt((*wrapper)["s"].get<std::string>(), settings_.settings().desKey,
                                      settings_.settings().desIvBytes());
    if (!plain) return nullptr;
    return parseJson(*plain).value_or(nullptr);
  }

  std::string deviceTime() { return std::to_string(static_cast<long>(loop().now())); }

  nlohmann::json storedQueue() {
    platform::UserDefaults::standard().reset();  // read what is on disk
    return platform::UserDefaults::standard().objectForKey("logArray").value_or(nullptr);
  }

  void answer(FakeConnection& connection, const std::string& body) {
    connection.reply(200, body);
    runUntilIdle();
  }

  test::TestSettings settings_;
};

TEST_F(ReportTest, FirstLaunchSendsOnlyTheStartEventWithInfoPlistIdentifiers) {
  auto host = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
  host->initReport(KeloSDKManager::getInstance());
  runUntilIdle();

  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  auto payload = payloadOf(*sent[0]);
  ASSERT_TRUE(payload.is_object());
  EXPECT_EQ(payload["appid"], "1001");
  EXPECT_EQ(payload["channel_id"], "T1");
  EXPECT_EQ(payload["os"], "ios");
  EXPECT_EQ(payload["uuid"], payload["imsi"]);
  EXPECT_EQ(payload["appname"], "凯乐游戏");
  ASSERT_EQ(payload["log"].size(), 1u);
  EXPECT_EQ(payload["log"][0], (nlohmann::json{{"key", "startreport"}, {"data", ""}, {"time", deviceTime()}}));
}

TEST_F(ReportTest, PlaceholdersBeforeStartUpAndLogOnlyWhenAsked) {
  auto variant = manager().getSDKDataJsonWithLog(false);
  EXPECT_EQ(variant["appid"], " ");
  EXPECT_EQ(variant["channel_id"], " ");
  EXPECT_EQ(variant["os"], "ios");
  EXPECT_FALSE(variant.contains("log"));
  EXPECT_EQ(manager().getSDKDataJsonWithLog(true)["log"], nlohmann::json::array());
}

TEST_F(ReportTest, QueuedEventsSurviveARestartAndStartUpDoesNotSendThem) {
  manager().addWithKey("level", "3", false);
  manager().addWithKey("shop", false);
  EXPECT_TRUE(uploads().empty());

  platform::UserDefaults::standard().reset();  // a new launch reads the file
  manager().initWithAppId(std::string("1001"), std::string("T1"));
  runUntilIdle();

  ASSERT_EQ(manager().logArray().size(), 2u);
  EXPECT_EQ(manager().logArray()[0]["key"], "level");
  EXPECT_EQ(manager().logArray()[1]["key"], "shop");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(payloadOf(*uploads()[0])["log"].size(), 1u);
}

TEST_F(ReportTest, AnAppendBeforeStartUpKeepsTheStoredRecords) {
  platform::UserDefaults::standard().setObject(
      "logArray", nlohmann::json::array({{{"key", "old"}, {"data", ""}, {"time", "1"}}}));
  platform::UserDefaults::standard().synchronize();
  manager().addWithKey("new", false);
  auto stored = storedQueue();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["key"], "old");
  EXPECT_EQ(stored[1]["key"], "new");
}

TEST_F(ReportTest, CommitSendsTheQueueOldestFirstAndADeliveredBatchLeavesTheStore) {
  manager().addWithKey("first", false);
  manager().addWithKey("second", true);  // sent on its own, never queued
  manager().addWithKey("third", false);
  manager().commit();
  runUntilIdle();

  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(payloadOf(*sent[0])["log"][0]["key"], "second");
  auto batch = payloadOf(*sent[1])["log"];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0], (nlohmann::json{{"key", "first"}, {"data", ""}, {"time", deviceTime()}}));
  EXPECT_EQ(batch[1]["key"], "third");
  EXPECT_EQ(storedQueue().size(), 2u);  // until the server has them
  answer(*sent[1], "{}");
  EXPECT_EQ(storedQueue(), nlohmann::json::array());
}

// How an upload ends, and whether its events count as delivered.
struct UploadEnd {
  const char* name;
  std::function<void(FakeConnection&)> end;
  bool delivered;
};

class ReportUploadEndTest : public ReportTest, public ::testing::WithParamInterface<UploadEnd> {
 protected:
  std::vector<std::string> storedKeys() {
    std::vector<std::string> keys;
    for (const auto& record : storedQueue()) keys.push_back(record["key"]);
    return keys;
  }
};

TEST_P(ReportUploadEndTest, ABatchLeavesTheStoreOnlyWhenDeliveredAndTakesExactlyItsOwnEvents) {
  manager().addWithKey("a", false);
  manager().addWithKey("b", false);
  manager().commit();
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 1u);
  manager().addWithKey("later", false);  // not in the batch on its way
  GetParam().end(*uploads()[0]);
  runUntilIdle();

  if (GetParam().delivered) {
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{"later"}));
    return;
  }
  // Kept in order, ahead of the newer event, and sent again by the next
  // commit as the same batch (the server may have stored it and only its
  // answer was lost); the newer event follows in a batch of its own.
  EXPECT_EQ(storedKeys(), (std::vector<std::string>{"a", "b", "later"}));
  manager().commit();
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 2u);
  auto first = payloadOf(*uploads()[0]);
  auto again = payloadOf(*uploads()[1]);
  ASSERT_TRUE(first["batch"].is_string());
  EXPECT_EQ(first["batch"].get<std::string>().size(), 32u);
  EXPECT_EQ(again["batch"], first["batch"]);
  EXPECT_EQ(again["log"], first["log"]);
  answer(*uploads()[1], "{}");
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 3u);
  auto newer = payloadOf(*uploads()[2]);
  ASSERT_EQ(newer["log"].size(), 1u);
  EXPECT_EQ(newer["log"][0]["key"], "later");
  EXPECT_NE(newer["batch"], first["batch"]);
  answer(*uploads()[2], "{}");
  EXPECT_TRUE(storedKeys().empty());
}

TEST_P(ReportUploadEndTest, ASingleEventThatIsNotDeliveredJoinsTheStoredQueue) {
  manager().addWithKey("queued", false);
  manager().addWithKey("now", true);
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 1u);
  GetParam().end(*uploads()[0]);
  runUntilIdle();
  std::vector<std::string> expected{"queued"};
  if (!GetParam().delivered) expected.push_back("now");
  EXPECT_EQ(storedKeys(), expected);
  if (GetParam().delivered) return;
  // The next commit sends it again in the batch it went in, the queued one in another.
  const nlohmann::json sentAlone = payloadOf(*uploads()[0]);
  manager().commit();
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(payloadOf(*uploads()[1])["log"][0]["key"], "queued");
  EXPECT_NE(payloadOf(*uploads()[1])["batch"], sentAlone["batch"]);
  answer(*uploads()[1], "{}");
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 3u);
  EXPECT_EQ(payloadOf(*uploads()[2])["log"], sentAlone["log"]);
  EXPECT_EQ(payloadOf(*uploads()[2])["batch"], sentAlone["batch"]);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReportUploadEndTest,
    ::testing::Values(UploadEnd{"answered", [](FakeConnection& c) { c.reply(200, "{}"); }, true},
                      UploadEnd{"answered_without_body", [](FakeConnection& c) { c.reply(204, ""); }, true},
                      UploadEnd{"server_error", [](FakeConnection& c) { c.reply(500, "{}"); }, false},
                      UploadEnd{"not_found", [](FakeConnection& c) { c.reply(404, "<html>"); }, false},
                      UploadEnd{"timed_out", [](FakeConnection& c) { c.fail("The request timed out."); }, false},
                      UploadEnd{"cut_mid_answer",
                                [](FakeConnection& c) {
                                  c.respond(200);
                                  c.sendData("{\"res");
                                  c.fail("The network connection was lost.");
                                },
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportTest, ASingleEventStartsAtOnceWhileOtherUploadsWaitUnanswered) {
  manager().initWithAppId(std::string("1001"), std::string("T1"));  // the start report, unanswered
  for (int i = 0; i < 40; ++i) manager().addWithKey("event" + std::to_string(i), std::string(40, 'x'), false);
  manager().commit();  // a batch of several uploads, the first unanswered
  runUntilIdle();
  const std::size_t before = uploads().size();
  ASSERT_EQ(before, 2u);

  manager().addWithKey("purchase", true);
  // No run of the loop, no answer: the request is already out.
  ASSERT_EQ(uploads().size(), before + 1);
  EXPECT_EQ(payloadOf(*uploads().back())["log"][0]["key"], "purchase");
}

TEST_F(ReportTest, AFailedPartOfABatchHoldsBackTheRestAndTheNextCommitSendsAllInOrder) {
  for (int i = 0; i < 40; ++i) manager().addWithKey("event" + std::to_string(i), std::string(40, 'x'), false);
  manager().commit();
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 1u);
  uploads()[0]->fail("The network connection was lost.");
  runUntilIdle();
  EXPECT_EQ(uploads().size(), 1u);  // the later parts were not sent ahead of it
  EXPECT_EQ(storedQueue().size(), 40u);

  manager().commit();
  runUntilIdle();
  std::vector<std::string> received;
  for (std::size_t next = 1; next < uploads().size(); ++next) {
    auto payload = payloadOf(*uploads()[next]);
    for (const auto& record : payload["log"]) received.push_back(record["key"]);
    answer(*uploads()[next], "{}");
  }
  ASSERT_EQ(received.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(received[i], "event" + std::to_string(i));
  EXPECT_EQ(storedQueue(), nlohmann::json::array());
}

TEST_F(ReportTest, CommitOnAnEmptyQueueSendsAnEmptyLog) {
  manager().commit();
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(payloadOf(*uploads()[0])["log"], nlohmann::json::array());
  EXPECT_EQ(storedQueue(), nlohmann::json::array());
}

TEST_F(ReportTest, ABatchLargerThanOneUploadArrivesWholeInOrder) {
  for (int i = 0; i < 40; ++i) manager().addWithKey("event" + std::to_string(i), std::string(40, 'x'), false);
  manager().commit();
  runUntilIdle();

  std::vector<std::string> received;
  for (std::size_t answered = 0; answered < uploads().size(); ++answered) {
    auto connection = uploads()[answered];
    auto payload = payloadOf(*connection);
    ASSERT_TRUE(payload.is_object()) << "upload " << answered << " does not decrypt";
    for (const auto& record : payload["log"]) received.push_back(record["key"]);
    answer(*connection, "{}");
  }
  EXPECT_GT(uploads().size(), 1u);
  ASSERT_EQ(received.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(received[i], "event" + std::to_string(i));
}

TEST_F(ReportTest, ARecordTooLargeForAnyUploadIsLoggedAndTheOthersAreSent) {
  manager().addWithKey("small", false);
  manager().addWithKey("huge", std::string(2000, 'y'), false);
  manager().commit();
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 1u);
  auto batch = payloadOf(*uploads()[0])["log"];
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["key"], "small");
  EXPECT_TRUE(log().contains("huge"));

  manager().addWithKey("huge-now", std::string(2000, 'y'), true);
  runUntilIdle();
  EXPECT_EQ(uploads().size(), 1u);  // nothing to send
}

struct ClockCase {
  const char* name;
  std::string answer;  // "$+1000": 1000 s ahead of the device
  long expectedOffset;
};

class ReportClockTest : public ReportTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ReportClockTest, LaterEventsCarryTheServerOffset) {
  manager().initWithAppId(std::string("1001"), std::string("T1"));
  runUntilIdle();
  std::string body = GetParam().answer;
  long now = static_cast<long>(loop().now());
  if (auto at = body.find("$+1000"); at != std::string::npos) body.replace(at, 6, std::to_string(now + 1000));
  ASSERT_EQ(uploads().size(), 1u);
  answer(*uploads()[0], body);

  advance(5);
  manager().addWithKey("later", false);
  long expected = now + 5 + GetParam().expectedOffset;
  EXPECT_EQ(manager().logArray()[0]["time"], std::to_string(expected));
}

INSTANTIATE_TEST_SUITE_P(Answers, ReportClockTest,
                         ::testing::Values(ClockCase{"number", R"({"result":$+1000})", 1000},
                                           ClockCase{"digits", R"({"result":"$+1000","x":1})", 1000},
                                           ClockCase{"empty_object", "{}", 0},
                                           ClockCase{"not_json", "<html>502</html>", 0},
                                           ClockCase{"result_is_array", R"({"result":[1]})", 0},
                                           ClockCase{"result_is_word", R"({"result":"soon"})", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportTest, AFailedUploadLogsKeepsItsEventAndLeavesTheClock) {
  manager().initWithAppId(std::string("1001"), std::string("T1"));
  runUntilIdle();
  long now = static_cast<long>(loop().now());
  ASSERT_EQ(uploads().size(), 1u);
  answer(*uploads()[0], "{\"result\":" + std::to_string(now + 1000) + "}");
  manager().addWithKey("queued", false);

  manager().addWithKey("retried", true);
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 2u);
  uploads().back()->fail("The request timed out.");
  runUntilIdle();

  EXPECT_TRUE(log().contains("数据接受失败,失败原因:The request timed out."));
  auto stored = storedQueue();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["key"], "retried");
  manager().getLogArrayFromUserDefaults();
  manager().addWithKey("after", false);
  EXPECT_EQ(manager().logArray()[2]["time"], std::to_string(now + 1000));
}

// What the report manager tells the facade reaches the environment's events sink.
class RecordedEvents : public SdkEvents {
 public:
  void reportFailure(KeloErrorCode code, const std::string& message) override { failures.push_back({code, message}); }
  void reportPayResult(const KeloPayResult&) override {}
  void hostViewMayHaveLeft() override {}
  void startUnionPay(const std::optional<std::string>&, std::function<void(const std::string&)>) override {}
  std::shared_ptr<KeloSdkDelegate> gameDelegate() const override { return nullptr; }
  std::vector<KeloFailure> failures;
};

TEST_F(ReportTest, UploadsGoOverTheEnvironmentsTransportAndTellFailuresToItsEvents) {
  auto own = std::make_shared<platform::headless::FakeTransport>();
  RecordedEvents events;
  kelo::SdkContext::current().environment().setTransport(own);
  kelo::SdkContext::current().environment().setEvents(&events);
  manager().asynPostData("{}");
  manager().asynPostData("{}");
  runUntilIdle();
  EXPECT_TRUE(uploads().empty());  // nothing over the backend's transport
  auto sent = own->matching("/index.php?r=log/logs");
  ASSERT_EQ(sent.size(), 2u);
  sent[0]->reply(500, "");
  sent[1]->fail("The request timed out.");
  runUntilIdle();
  kelo::SdkContext::current().environment().setEvents(nullptr);
  ASSERT_EQ(events.failures.size(), 2u);
  EXPECT_EQ(events.failures[0].code, KeloErrorCode::UploadFailed);
  EXPECT_NE(events.failures[0].message.find("status 500"), std::string::npos);
  EXPECT_EQ(events.failures[1].code, KeloErrorCode::NetworkUnreachable);
}

TEST_F(ReportTest, TwoUploadsInFlightKeepTheirAnswersApart) {
  manager().asynPostData("{}");
  manager().asynPostData("{}");
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  long now = static_cast<long>(loop().now());
  sent[0]->respond(200);
  sent[0]->sendData("{\"result\":");
  sent[1]->reply(200, "garbage");
  sent[0]->sendData(std::to_string(now + 50) + "}");
  sent[0]->finish();
  runUntilIdle();
  manager().addWithKey("x", false);
  EXPECT_EQ(manager().logArray()[0]["time"], std::to_string(now + 50));
}

// The game's own events through the public API: refused before set-up, for
// an empty name and after shutdown; otherwise the reporting singleton's queue,
// single uploads, commit and clear.
TEST_F(ReportTest, TheGameRecordsCommitsAndClearsItsOwnEvents) {
  class Game : public KeloSdkDelegate {
    void loginCallback(const KeloNotification&) override {}
  };
  auto& sdk = KeloSDK::getInstance();
  EXPECT_FALSE(sdk.recordEvent("early", false));
  EXPECT_FALSE(sdk.recordEvent("early", "1", true));
  EXPECT_FALSE(sdk.commitEvents());
  EXPECT_FALSE(sdk.clearEvents());
  EXPECT_TRUE(log().contains("KeloSDK::recordEvent before initWithRootView; ignored"));
  runUntilIdle();
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(storedQueue(), nullptr);

  auto root = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
  KeloSDKCore::getInstance().initWithRootView(root, std::make_shared<Game>(), false);
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 1u);  // the start report

  EXPECT_FALSE(sdk.recordEvent("", "x", false));
  EXPECT_TRUE(sdk.recordEvent("level", "3", false));
  EXPECT_TRUE(sdk.recordEvent("shop", false));
  EXPECT_TRUE(sdk.recordEvent("buy", "gems=60", true));
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(payloadOf(*uploads()[1])["log"],
            nlohmann::json::array({{{"key", "buy"}, {"data", "gems=60"}, {"time", deviceTime()}}}));
  ASSERT_EQ(storedQueue().size(), 2u);

  EXPECT_TRUE(sdk.commitEvents());
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 3u);
  auto batch = payloadOf(*uploads()[2])["log"];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0], (nlohmann::json{{"key", "level"}, {"data", "3"}, {"time", deviceTime()}}));
  EXPECT_EQ(batch[1]["key"], "shop");
  answer(*uploads()[2], "{}");
  EXPECT_EQ(storedQueue(), nlohmann::json::array());

  EXPECT_TRUE(sdk.recordEvent("dropped", false));
  EXPECT_TRUE(sdk.clearEvents());
  EXPECT_EQ(storedQueue(), nlohmann::json::array());
  EXPECT_TRUE(sdk.commitEvents());
  runUntilIdle();
  ASSERT_EQ(uploads().size(), 4u);
  EXPECT_EQ(payloadOf(*uploads()[3])["log"], nlohmann::json::array());

  KeloSDKCore::getInstance().shutDown();
  EXPECT_FALSE(sdk.recordEvent("late", false));
  EXPECT_FALSE(sdk.commitEvents());
  EXPECT_TRUE(log().contains("KeloSDK::recordEvent after kelo::gtk::shutdown; ignored"));
  runUntilIdle();
  EXPECT_EQ(uploads().size(), 4u);
}

TEST(KlLogTest, EscapesKeyAndDataButNotTime) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"a b", "a%20b"}, {"100%", "100%25"}, {"中", "%E4%B8%AD"}, {"/?=&+", "/?=&+"},
      {"!$'()*,-.:;@_~", "!$'()*,-.:;@_~"}, {"#\"<>", "%23%22%3C%3E"},
  };
  for (const auto& c : cases) {
    auto dic = KlLog::KlLogWithKey(c.text, c.text, std::string("1 2"))->toDic();
    EXPECT_EQ(dic["key"], c.escaped) << c.text;
    EXPECT_EQ(dic["data"], c.escaped) << c.text;
    EXPECT_EQ(dic["time"], "1 2");
  }
  EXPECT_EQ(KlLog::KlLogWithKey(std::string("k"), std::string("t"))->toDic()["data"], "");
}

}  // namespace
}  // namespace kelo
