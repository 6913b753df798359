// The C API: every entry point given bad input (null handles, null strings,
// values out of range, calls before set-up, from another thread, after
// shutdown) answers with a status, and the game's callbacks reach it with
// its user data.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelo/kelo_c.h"
#include "platform/view.h"
#include "sdk/facade/CApi.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/RootView.h"
#include "tests/support/SdkReset.h"
#include "tests/support/HeadlessFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSettings.h"

namespace kelo {
namespace {

// One row of a call table. The call sits in a closure rather than being run when the row is built,
// so the same table can be run before set-up, after it, from another thread and after shutdown.
struct Call {
  const char* name;
  std::function<kelo_status()> call;
};

// What the game's callbacks received.
struct Received {
  // One text line per callback, in the order of arrival. The tests compare the whole vector, so
  // the wording and spacing built in recordingCallbacks are part of what is expected.
  std::vector<std::string> messages;
};

// The cast is unchecked: user_data must be the Received that was put into the callbacks. The C
// function pointers can capture nothing, so this pointer is their only way back to the test.
void note(void* user_data, const std::string& message) { static_cast<Received*>(user_data)->messages.push_back(message); }

// The struct starts zeroed, so a callback not assigned here stays NULL. Each lambda captures
// nothing, which lets it convert to a plain C function pointer. `received` is kept as a bare
// pointer and must outlive each use of the callbacks.
kelo_callbacks recordingCallbacks(Received* received) {
  kelo_callbacks c{};
  c.user_data = received;
  c.login = [](void* ud, const kelo_notification* n) {
    char* user = nullptr;
    // The value comes back as a string this side owns and frees below, while the name and the
    // object JSON are read from the notification and not freed.
    kelo_status status = kelo_notification_string_value(n, "username", &user);
    // `user` is read only when the lookup succeeded. Otherwise it may still be null, which
    // std::string cannot append, so "?" takes its place.
    note(ud, std::string("login ") + kelo_notification_name(n) + " " + (status == KELO_OK ? user : "?") + " " +
                 kelo_notification_object_json(n));
    kelo_string_free(user);
  };
  c.close_login = [](void* ud) { note(ud, "close login"); };
  c.close_pay = [](void* ud) { note(ud, "close pay"); };
  c.close_user_center = [](void* ud) { note(ud, "close user centre"); };
  // The flag and the outcome are written as numbers: a valid signature and the outcome Paid for
  // order G42 give "pay alipay 9000 ok 1 G42 1".
  c.pay_result = [](void* ud, const kelo_pay_result* r) {
    note(ud, std::string("pay ") + r->channel + " " + r->status + " " + r->message + " " +
                 std::to_string(r->signature_valid) + " " + r->order_number + " " + std::to_string(r->outcome));
  };
  c.screen_shown = [](void* ud, kelo_screen screen) { note(ud, std::string("shown ") + kelo_screen_name(screen)); };
  c.last_screen_closed = [](void* ud) { note(ud, "last closed"); };
  c.failure = [](void* ud, kelo_failure_code code, const char* message) {
    note(ud, std::string("failure ") + kelo_failure_name(code) + ": " + message);
  };
  return c;
}

// Holds a root view, a full set of recording callbacks and a settings file, but never calls
// kelo_init. Each test thus starts with the SDK not set up and decides itself when that changes.
class CApiTest : public testing::HeadlessFixture {
 protected:
  void SetUp() override {
    HeadlessFixture::SetUp();
    // kelo_init refuses a root whose view is empty, so this must be filled before a test calls it.
    root.view = std::make_shared<RootView>(std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320}));
    callbacks = recordingCallbacks(&received);
  }

  // Only for a file that should load: an error text counts as a failure here, even before the
  // status is looked at. On success the caller owns the settings and frees them with
  // kelo_settings_free.
  kelo_status loadSettings(kelo_settings** out) {
    char* error = nullptr;
    kelo_status status = kelo_settings_load(settings.path().c_str(), out, &error);
    EXPECT_EQ(error, nullptr);
    return status;
  }

  // Runs the whole table even after a mismatch, and c.name tells which row failed. The names are C
  // strings, so EXPECT_EQ compares pointers: the check relies on kelo_status_name returning the
  // same pointer each time for the same status.
  static void expectAll(const std::vector<Call>& calls, kelo_status expected) {
    for (const Call& c : calls) EXPECT_EQ(kelo_status_name(c.call()), kelo_status_name(expected)) << c.name;
  }

  test::TestSettings settings;
  kelo_root_view root;
  Received received;
  // Carries a pointer to `received`. A test may copy this struct and clear single entries; the
  // copy still reports to the same place.
  kelo_callbacks callbacks;
};

// Calls that need the SDK set up (kelo_init).
std::vector<Call> setUpCalls() {
  // Made once and kept for the life of the process, so the closures can use it without a capture,
  // whenever and from whichever thread the table is run.
  static kelo_order* order = kelo_order_new();
  return {
      {"kelo_show_login", [] { return kelo_show_login(); }},
      {"kelo_show_user_center", [] { return kelo_show_user_center(); }},
      {"kelo_show_pay", [] { return kelo_show_pay(order); }},
      {"kelo_show_alert", [] { return kelo_show_alert("hello"); }},
      {"kelo_start_union_pay", [] { return kelo_start_union_pay("tn"); }},
      {"kelo_is_screen_shown", [] { int shown = 7; return kelo_is_screen_shown(&shown); }},
      {"kelo_record_event", [] { return kelo_record_event("level", nullptr, 0); }},
      {"kelo_commit_events", [] { return kelo_commit_events(); }},
      {"kelo_clear_events", [] { return kelo_clear_events(); }},
  };
}

TEST_F(CApiTest, NullHandlesStringsAndOutParametersAreRefused) {
  // The out parameters start as the non-null address 1, so finding null later proves that a
  // refused call wrote to them. The address is never to be followed or freed.
  kelo_settings* loaded = reinterpret_cast<kelo_settings*>(1);
  kelo_root_view* madeRoot = reinterpret_cast<kelo_root_view*>(1);
  // Not a real window. It goes only to the call whose out parameter is NULL, which has to refuse
  // without reading it.
  struct _GtkWindow* window = reinterpret_cast<struct _GtkWindow*>(1);
  char* text = reinterpret_cast<char*>(1);
  // A real order, so that in the "NULL out" row the missing out parameter is the only thing to
  // refuse.
  kelo_order* order = kelo_order_new();
  ASSERT_NE(order, nullptr);
  // A copy with just the login callback missing, which shows that this one is required. The others
  // may be NULL, as a later test checks.
  kelo_callbacks noLogin = callbacks;
  noLogin.login = nullptr;
  const std::vector<Call> calls = {
      {"kelo_post_to_sdk_thread(NULL)", [] { return kelo_post_to_sdk_thread(nullptr, nullptr); }},
      {"kelo_settings_load(NULL path)", [&] { return kelo_settings_load(nullptr, &loaded, nullptr); }},
      {"kelo_settings_load(NULL out)", [&] { return kelo_settings_load(settings.path().c_str(), nullptr, nullptr); }},
      {"kelo_set_settings(NULL)", [] { return kelo_set_settings(nullptr); }},
      {"kelo_notification_string_value(NULL)", [&] { return kelo_notification_string_value(nullptr, "a", &text); }},
      {"kelo_notification_string_value(NULL out)", [] { return kelo_notification_string_value(nullptr, "a", nullptr); }},
      {"kelo_init(NULL root)", [&] { return kelo_init(nullptr, &callbacks, 1); }},
      {"kelo_init(empty root)", [&] { kelo_root_view empty; return kelo_init(&empty, &callbacks, 1); }},
      {"kelo_init(NULL callbacks)", [&] { return kelo_init(&root, nullptr, 1); }},
      {"kelo_init(no login callback)", [&] { return kelo_init(&root, &noLogin, 1); }},
      {"kelo_order_set(NULL)", [] { return kelo_order_set(nullptr, KELO_ORDER_AMOUNT, "1"); }},
      {"kelo_order_get(NULL)", [&] { return kelo_order_get(nullptr, KELO_ORDER_AMOUNT, &text); }},
      {"kelo_order_get(NULL out)", [&] { return kelo_order_get(order, KELO_ORDER_AMOUNT, nullptr); }},
      {"kelo_show_pay(NULL)", [] { return kelo_show_pay(nullptr); }},
      {"kelo_show_alert(NULL)", [] { return kelo_show_alert(nullptr); }},
      {"kelo_start_union_pay(NULL)", [] { return kelo_start_union_pay(nullptr); }},
      {"kelo_is_screen_shown(NULL)", [] { return kelo_is_screen_shown(nullptr); }},
      {"kelo_record_event(NULL)", [] { return kelo_record_event(nullptr, "data", 1); }},
      {"kelo_record_event(\"\")", [] { return kelo_record_event("", "data", 0); }},
#ifdef KELO_TEST_WITH_GTK
      {"kelo_gtk_attach_window(NULL)", [&] { return kelo_gtk_attach_window(nullptr, &madeRoot); }},
      {"kelo_gtk_attach_window(NULL out)", [&] { return kelo_gtk_attach_window(window, nullptr); }},
      {"kelo_gtk_attach_overlay(NULL)", [&] { return kelo_gtk_attach_overlay(nullptr, &madeRoot); }},
      {"kelo_gtk_attach_overlay(NULL out)",
       [] { return kelo_gtk_attach_overlay(reinterpret_cast<struct _GtkOverlay*>(1), nullptr); }},
      {"kelo_gtk_create_window(NULL out)", [] { return kelo_gtk_create_window(640, 480, "game", nullptr); }},
      {"kelo_gtk_attach_x11(0)", [&] { return kelo_gtk_attach_x11(0, &madeRoot); }},
      {"kelo_gtk_attach_x11(NULL out)", [] { return kelo_gtk_attach_x11(0x400001, nullptr); }},
#endif
  };
  // The SDK is not set up at this point, yet calls such as kelo_show_pay(NULL) answer with an
  // invalid argument and not with KELO_ERR_NOT_INITIALIZED. The arguments are therefore judged
  // before the set-up.
  expectAll(calls, KELO_ERR_INVALID_ARGUMENT);
  // Out parameters are cleared on the way.
  EXPECT_EQ(loaded, nullptr);
  EXPECT_EQ(text, nullptr);
#ifdef KELO_TEST_WITH_GTK
  // Checked only with GTK, since without it no call takes madeRoot and it would still hold the
  // address 1.
  EXPECT_EQ(madeRoot, nullptr);
#endif
  (void)window;
  (void)madeRoot;
  // Nothing was set up by any of them.
  EXPECT_FALSE(KeloSDKCore::getInstance().keloSDKView());
  // The free functions take NULL; the name functions any number.
  kelo_string_free(nullptr);
  kelo_settings_free(nullptr);
  kelo_order_free(nullptr);
  kelo_root_view_free(nullptr);
  // Reading from a null handle gives an empty answer, 0 or null, where the status functions would
  // report an error.
  EXPECT_EQ(kelo_settings_warning_count(nullptr), 0u);
  EXPECT_EQ(kelo_settings_warning(nullptr, 0), nullptr);
  EXPECT_EQ(kelo_notification_name(nullptr), nullptr);
  EXPECT_EQ(kelo_notification_object_json(nullptr), nullptr);
  // A number without a name gives a printable string and not null, which matters because
  // recordingCallbacks builds strings straight from these functions. If an enum gains one of the
  // numbers used here, such as screen 3 or failure 11, that line has to move to another number.
  EXPECT_STREQ(kelo_status_name(static_cast<kelo_status>(-8)), "unknown");
  EXPECT_STREQ(kelo_log_level_name(static_cast<kelo_log_level>(3)), "unknown");
  EXPECT_STREQ(kelo_screen_name(static_cast<kelo_screen>(3)), "unknown");
  EXPECT_STREQ(kelo_failure_name(static_cast<kelo_failure_code>(0)), "unknown");
  EXPECT_STREQ(kelo_failure_name(static_cast<kelo_failure_code>(11)), "unknown");
  EXPECT_STREQ(kelo_failure_name(KELO_FAILURE_WEB_EXTENSION_UNAVAILABLE), "web_extension_unavailable");
  EXPECT_STREQ(kelo_failure_name(KELO_FAILURE_NOT_A_PACKAGE), "not_a_package");
  kelo_order_free(order);
}

TEST_F(CApiTest, CallsBeforeSetUpAreRefused) {
  // These rows all pass usable arguments, so the missing set-up is the only reason left to refuse
  // them.
  expectAll(setUpCalls(), KELO_ERR_NOT_INITIALIZED);
  EXPECT_TRUE(log().contains("KeloSDK: kelo_show_login before kelo_init; ignored"));
#ifdef KELO_TEST_WITH_GTK
  // The loop needs the backend started by attach or create_window.
  expectAll({{"kelo_gtk_pump", [] { return kelo_gtk_pump(); }},
             {"kelo_gtk_run", [] { return kelo_gtk_run(); }},
             {"kelo_gtk_quit", [] { return kelo_gtk_quit(); }},
             {"kelo_gtk_shutdown", [] { return kelo_gtk_shutdown(); }}},
            KELO_ERR_NOT_INITIALIZED);
#endif
  // Queued work runs first, so a request that a refused call had merely posted would show up in
  // the check below.
  runUntilIdle();
  EXPECT_TRUE(transport().connections().empty());
}

TEST_F(CApiTest, SettingsFilesLoadOrSayWhatIsWrong) {
  kelo_settings* loaded = nullptr;
  ASSERT_EQ(loadSettings(&loaded), KELO_OK);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(kelo_settings_warning_count(loaded), 0u);
  // With no warnings, index 0 is already past the end and gives null.
  EXPECT_EQ(kelo_settings_warning(loaded, 0), nullptr);
  // Settings may be set before kelo_init. The caller still frees its handle afterwards.
  EXPECT_EQ(kelo_set_settings(loaded), KELO_OK);
  kelo_settings_free(loaded);

  test::TempFolder folder;
  struct Case {
    const char* name;
    std::string text;  // the file's content; empty: no file
    // A part of the error text that must appear: the file's name when it can't be read or parsed,
    // the key when its value is refused.
    const char* error;
  };
  const Case cases[] = {
      {"missing file", "", "settings.json"},
      {"not JSON", "{", "settings.json"},
      {"http API", R"({"api_base_url": "http://example.com"})", "api_base_url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so the missing file is really absent and not left over from
    // another case.
    const std::string path = (folder / c.name / "settings.json").string();
    std::filesystem::create_directories(folder / c.name);
    if (!c.text.empty()) std::ofstream(path) << c.text;
    // Set to a non-null address again, so that the null below shows the failed load cleared it.
    loaded = reinterpret_cast<kelo_settings*>(1);
    char* error = nullptr;
    EXPECT_EQ(kelo_settings_load(path.c_str(), &loaded, &error), KELO_ERR_REFUSED);
    EXPECT_EQ(loaded, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
    // The error text belongs to the caller, as other strings handed out do.
    kelo_string_free(error);
    EXPECT_EQ(kelo_settings_load(path.c_str(), &loaded, nullptr), KELO_ERR_REFUSED);  // no error wanted
  }
}

TEST_F(CApiTest, OrdersKeepTheirFieldsAndDefaults) {
  kelo_order* order = kelo_order_new();
  char* value = nullptr;
  ASSERT_EQ(kelo_order_get(order, KELO_ORDER_DESC, &value), KELO_OK);
  // A new order already has a description. The comparison is byte for byte, so this source must
  // stay in UTF-8.
  EXPECT_STREQ(value, "华丽的商品描述★☆☆★★");
  kelo_string_free(value);
  EXPECT_EQ(kelo_order_set(order, KELO_ORDER_AMOUNT, "6.00"), KELO_OK);
  // Null is a legal value for a field, unlike a null order handle: it leaves the field absent.
  EXPECT_EQ(kelo_order_set(order, KELO_ORDER_EXT, nullptr), KELO_OK);
  ASSERT_EQ(kelo_order_get(order, KELO_ORDER_AMOUNT, &value), KELO_OK);
  EXPECT_STREQ(value, "6.00");
  kelo_string_free(value);
  // The previous string is already freed. A non-null start shows that kelo_order_get itself writes
  // the null for an absent field, with KELO_OK as its status.
  value = reinterpret_cast<char*>(1);
  ASSERT_EQ(kelo_order_get(order, KELO_ORDER_EXT, &value), KELO_OK);
  EXPECT_EQ(value, nullptr);  // absent
  EXPECT_EQ(kelo_order_set(order, KELO_ORDER_NUMBER, "G-1"), KELO_OK);
  ASSERT_EQ(kelo_order_get(order, KELO_ORDER_NUMBER, &value), KELO_OK);
  EXPECT_STREQ(value, "G-1");
  kelo_string_free(value);
  kelo_order_free(order);
}

TEST_F(CApiTest, AfterSetUpTheCallsRunAndTheCallbacksCarryTheUserData) {
  settings.install();
  ASSERT_EQ(kelo_init(&root, &callbacks, 1), KELO_OK);
  // Lets work started by kelo_init finish before the calls are made.
  runUntilIdle();
  expectAll(setUpCalls(), KELO_OK);
  // No login page is installed here: the screen is told once its page is found, never at the call.
  EXPECT_EQ(std::count(received.messages.begin(), received.messages.end(), "shown login"), 0);

  // Drops whatever the calls above reported, so the comparison below covers only the callbacks
  // made from here on.
  received.messages.clear();
  // Calling the SDK's own delegate directly tests the step from its C++ callbacks to the C ones
  // without needing a page or a server. Each call below should give exactly one message, in the
  // same order.
  auto delegate = KeloSDKCore::getInstance().delegate();
  KeloNotification login;
  login.name = "userInfo";
  login.objectJson = R"({"username":"ex1","level":3})";
  delegate->loginCallback(login);
  delegate->closeLoginViewCallback();
  delegate->closePayViewCallback();
  delegate->closeUserCenterCallback();
  delegate->payResultCallback({"alipay", "9000", "ok", true, "G42", KeloPayOutcome::Paid});
  delegate->screenShownCallback(KeloScreen::UserCenter);
  delegate->lastScreenClosedCallback();
  delegate->failureCallback({KeloErrorCode::UploadFailed, "the log endpoint said no"});
  EXPECT_EQ(received.messages,
            (std::vector<std::string>{"login userInfo ex1 {\"username\":\"ex1\",\"level\":3}", "close login",
                                      "close pay", "close user centre", "pay alipay 9000 ok 1 G42 1", "shown usercenter",
                                      "last closed", "failure upload_failed: the log endpoint said no"}));

  // Callbacks left NULL are skipped.
  kelo_callbacks loginOnly{};
  loginOnly.login = callbacks.login;
  loginOnly.user_data = &received;
  // A second kelo_init is accepted and puts the new callbacks in place of the old.
  ASSERT_EQ(kelo_init(&root, &loginOnly, 1), KELO_OK);
  received.messages.clear();
  // Fetched again because the pointer from before belongs to the first kelo_init and would still
  // lead to the full set of callbacks.
  delegate = KeloSDKCore::getInstance().delegate();
  delegate->closePayViewCallback();
  delegate->payResultCallback({"unionpay", "success", "", false, "G43", KeloPayOutcome::Paid});
  delegate->failureCallback({KeloErrorCode::UploadFailed, "x"});
  EXPECT_TRUE(received.messages.empty());
}

TEST_F(CApiTest, CallsFromAnotherThreadAndAfterShutdownAreRefused) {
  settings.install();
  ASSERT_EQ(kelo_init(&root, &callbacks, 1), KELO_OK);
  std::vector<Call> calls = setUpCalls();
  calls.push_back({"kelo_init", [&] { return kelo_init(&root, &callbacks, 1); }});
  kelo_settings* loaded = nullptr;
  // Loaded here, on the SDK's thread, because only kelo_set_settings is under test. The closure
  // below refers to `loaded`, so it has to stay alive until the table's last run.
  ASSERT_EQ(loadSettings(&loaded), KELO_OK);
  calls.push_back({"kelo_set_settings", [&] { return kelo_set_settings(loaded); }});
#ifdef KELO_TEST_WITH_GTK
  calls.push_back({"kelo_gtk_pump", [] { return kelo_gtk_pump(); }});
  calls.push_back({"kelo_gtk_shutdown", [] { return kelo_gtk_shutdown(); }});
#endif

  // -1 means not yet written, 0 is the answer on the other thread and 1 the answer from the posted
  // work.
  int onSdkThread = -1;
  std::thread([&] {
    expectAll(calls, KELO_ERR_WRONG_THREAD);
    onSdkThread = kelo_is_sdk_thread();
    // Posting is the one call here that another thread may make. The 0 is stored before the post,
    // so it can't overwrite the 1 that the posted work stores later.
    EXPECT_EQ(kelo_post_to_sdk_thread([](void* ud) { *static_cast<int*>(ud) = kelo_is_sdk_thread(); }, &onSdkThread),
              KELO_OK);
  }).join();
  // Still 0 after the join: posted work waits for the main loop, which has not run since.
  EXPECT_EQ(onSdkThread, 0);
  EXPECT_TRUE(test::runMainLoopUntil([&] { return onSdkThread == 1; }));  // the posted work ran here

  // Shutting down is final for these calls: even kelo_init, which could be repeated before, is
  // refused from now on.
  KeloSDKCore::getInstance().shutDown();
#ifdef KELO_TEST_WITH_GTK
  calls.pop_back();  // the pump needs a started backend; shutdown is refused as the rest
  calls.pop_back();
  calls.push_back({"kelo_gtk_shutdown", [] { return kelo_gtk_shutdown(); }});
#endif
  // Run on the SDK's own thread this time, so the thread can't be the reason for the refusal.
  expectAll(calls, KELO_ERR_SHUT_DOWN);
  kelo_settings_free(loaded);
}

// Without the fixture's log capture, which would take every line first.
TEST(CApiLogTest, TheLogSinkGetsEachLineWithItsLevel) {
  // There is no fixture to do this here. State left by an earlier test in the same process, such
  // as a shutdown, would change the status expected below.
  resetSdkStateForTests();
  std::vector<std::string> lines;
  // The sink writes into `lines` through its user data, so it has to be removed before `lines`
  // goes out of scope.
  kelo_set_log_sink(
      [](void* ud, kelo_log_level level, const char* line) {
        static_cast<std::vector<std::string>*>(ud)->push_back(std::string(kelo_log_level_name(level)) + " " + line);
      },
      &lines);
  EXPECT_EQ(kelo_show_login(), KELO_ERR_NOT_INITIALIZED);
  kelo_set_log_sink(nullptr, nullptr);
  // The same refusal with no sink set. The single entry expected below shows that this second line
  // no longer reaches the old one.
  EXPECT_EQ(kelo_show_login(), KELO_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lines, std::vector<std::string>{"error KeloSDK: kelo_show_login before kelo_init; ignored"});
}

}  // namespace
}  // namespace kelo
