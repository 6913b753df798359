// What an SDK page can reach on the real engine: its own package's files but no
// other local file, no download onto the disk, no local page in the pay web
// view, and no window outside Documents through a "\" in a path. Each page
// reports what it saw with alert(), which becomes a native alert.
#include <gtest/gtest.h>
#include <glib.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "platform/url.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/e2e/GameWindowFixture.h"

namespace fs = std::filesystem;

namespace kelo {
namespace {

// The cases judge by alerts, the log and the disk, so the login result is dropped here.
class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification&) override {}
};

// Each case writes its own login page, opens it through the SDK, then pumps the main loop until
// the page has reported back. What the page must not do is checked after that report, because a
// check made too early would pass on a page that had not run yet.
class PageSafetyE2E : public testing::GameWindowFixture {
 protected:
  PageSafetyE2E()
      : GameWindowFixture("page safety e2e", {{"KeloAPPID", "1001"}, {"CFBundleIdentifier", "com.kelo.safety"}}) {}

  void SetUp() override {
    GameWindowFixture::SetUp();
    // Capture starts once the base set-up is done and ends after the base tear-down, so it is
    // still in place while the window goes away.
    log_ = std::make_unique<platform::LogCapture>();
    // What a page must never read or open: files beside Documents.
    secret_ = root() / "data/settings.json";
    // The file has to exist: reading a missing file fails too, and the refusal checks would then
    // prove nothing.
    test::writeFile(secret_, R"({"des_key":"not for pages"})");
    evil_ = root() / "data/outside/evil.html";
    // The page announces itself, so an "evil" alert means it was opened and its script ran.
    test::writeFile(evil_, "<html><body><script>alert('evil');</script></body></html>");
  }

  void TearDown() override {
    GameWindowFixture::TearDown();
    log_.reset();
  }

  fs::path documents() const { return platform::documentsDirectory(); }
  std::string fileURL(const fs::path& path) const { return platform::URL::fileURLWithPath(path.string()).absoluteString(); }

  // Installs `script` as the login page's script (with a sibling script and
  // style sheet, as the SDK's pages have) and opens the login page.
  void openLoginPageRunning(const std::string& script) {
    fs::path page = documents() / "default/default.login.index.html";
    fs::create_directories(page.parent_path());
    // The script leaves a flag and the style sheet an unusual colour, so a page can tell for each
    // of them whether it really loaded.
    std::ofstream(page.parent_path() / "sibling.js") << "window.siblingLoaded = true;";
    std::ofstream(page.parent_path() / "kelo.css") << "body { color: rgb(1, 2, 3); }";
    // The JSON dump turns the address into a quoted, escaped script string. `script` goes in as it
    // stands, so it must not contain a closing script tag; it runs after the link in the body,
    // which it can therefore find by id.
    std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\">"
                           "<link rel=\"stylesheet\" href=\"kelo.css\"><script src=\"sibling.js\"></script></head>"
                           "<body><a id=\"save\" href=\"payload.html\" download=\"payload.html\">save</a>"
                           "<script>var SECRET = " + nlohmann::json(fileURL(secret_)).dump() + ";\n" +
                               script + "</script></body></html>";
    std::ofstream(page.parent_path() / "payload.html") << "<html>payload</html>";
    auto& sdk = KeloSDKCore::getInstance();
    sdk.initWithRootView(game_, std::make_shared<GameDelegate>(), false);
    // All files must be on disk by now, since this call opens the page.
    sdk.showLogin();
    host_ = sdk.keloSDKView();
  }

  // Compares whole messages and does not wait, so a false answer means little until something else
  // shows that the page got that far.
  static bool alerted(const std::string& message) {
    for (const auto& alert : platform::shownAlerts())
      if (alert->message() == message) return true;
    return false;
  }
  bool waitForAlert(const std::string& message, double seconds = 20) {
    return platform::runUntil([&] { return alerted(message); }, seconds);
  }

  fs::path secret_, evil_;
  std::unique_ptr<platform::LogCapture> log_;
  std::shared_ptr<KeloSDKView> host_;
};

TEST_F(PageSafetyE2E, APageLoadsItsPackageButReadsNoOtherLocalFile) {
  // Both probes report success and failure alike, so a wait ends on an answer and not on silence.
  // An XMLHttpRequest that loads with empty text counts as refused.
  openLoginPageRunning(R"js(
    alert("sibling:" + (window.siblingLoaded === true));
    alert("style:" + (getComputedStyle(document.body).color === "rgb(1, 2, 3)"));
    fetch(SECRET).then(function (r) { return r.text(); })
      .then(function () { alert("fetch:read"); }, function () { alert("fetch:refused"); });
    try {
      var x = new XMLHttpRequest();
      x.onload = function () { alert("xhr:" + (x.responseText ? "read" : "refused")); };
      x.onerror = function () { alert("xhr:refused"); };
      x.open("GET", SECRET);
      x.send();
    } catch (e) { alert("xhr:refused"); }
  )js");
  ASSERT_TRUE(waitForAlert("sibling:true")) << "the page's own script did not load";
  EXPECT_TRUE(waitForAlert("style:true")) << "the page's own style sheet did not load";
  EXPECT_TRUE(waitForAlert("fetch:refused"));
  EXPECT_TRUE(waitForAlert("xhr:refused"));
  // By now both refusals have normally been seen, so these catch a read that was reported as well.
  EXPECT_FALSE(alerted("fetch:read"));
  EXPECT_FALSE(alerted("xhr:read"));
}

TEST_F(PageSafetyE2E, ALinkWithADownloadAttributeSavesNothing) {
  // GLib returns null when no download folder is configured; the home folder then stands in for
  // it.
  const std::string downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)
                                    ? g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)
                                    : g_get_home_dir();
  const fs::path places[] = {fs::path(downloads) / "payload.html", fs::path(g_get_home_dir()) / "payload.html"};
  // A file left from earlier would look like a saved download at the end.
  for (const auto& place : places) ASSERT_FALSE(fs::exists(place)) << place << " is there before the test";
  // Two ways to a download: a link to a file of the package, and a blob the page makes itself.
  // Both carry the same file name, so the same places are checked for either.
  openLoginPageRunning(R"js(
    setTimeout(function () {
      document.getElementById("save").click();
      var made = document.createElement("a");
      made.href = URL.createObjectURL(new Blob(["<html>made</html>"], {type: "text/html"}));
      made.download = "payload.html";
      document.body.appendChild(made);
      made.click();
      alert("clicked");
    }, 100);
  )js");
  ASSERT_TRUE(waitForAlert("clicked"));
  // "clicked" only says that the clicks were made; this line shows that a download began and was
  // turned down. One such line ends the wait, so it does not tell which click caused it.
  ASSERT_TRUE(platform::runUntil([&] { return log_->contains("web view: download refused"); }, 20))
      << "the engine never started the download";
  // The condition never holds, so this simply runs the loop for the full second.
  platform::runUntil([] { return false; }, 1.0);  // a download would have been written by now
  for (const auto& place : places) EXPECT_FALSE(fs::exists(place)) << place;
}

TEST_F(PageSafetyE2E, DoPayWithAFileAddressOpensNothing) {
  const fs::path payload = documents() / "default/payload.html";
  // The page asks for the payment after 100 ms and reports 300 ms later, which leaves the command
  // time to arrive.
  openLoginPageRunning("setTimeout(function () { location.href = 'kelo://doPay?type=1&url=" + fileURL(payload) +
                       "'; setTimeout(function () { alert('sent'); }, 300); }, 100);");
  ASSERT_TRUE(waitForAlert("sent"));
  platform::runUntil([] { return false; }, 0.5);
  EXPECT_EQ(host_->payWebView(), nullptr);
  // Without this, a command that got lost would look the same as one that was refused.
  EXPECT_TRUE(log_->contains("pay web view: refused an address that is not https (scheme \"file\")"));
  EXPECT_FALSE(alerted("payload"));
}

// "\" is a separator for the engine: a window named through it would open a
// file outside Documents. A sound window opened afterwards shows that the
// command reached the bridge.
TEST_F(PageSafetyE2E, ABackslashPathOpensNoWindow) {
  fs::create_directories(documents() / "default");
  std::ofstream(documents() / "default/second.html") << "<html><body><script>alert('second');</script></body></html>";
  // The path is tried raw and with "%5C" in place of each "\". encodeURIComponent makes those
  // "%5C" and "%255C", so one decoding leaves "%5C" in the second. The steps go out at 150, 300,
  // 450 and 600 ms, because a new location set too soon replaces a navigation still pending.
  openLoginPageRunning(R"js(
    var evil = "cache://default/..\\..\\..\\outside\\evil.html";
    var steps = [
      "kelo://openSDKWindow?name=evil&url=" + encodeURIComponent(evil),
      "kelo://openSDKWindow?name=evil&url=" + encodeURIComponent(evil.replace(/\\/g, "%5C")),
      "kelo://removeCache?name=..\\..\\outside",
      "kelo://openSDKWindow?name=second&url=" + encodeURIComponent("cache://default/second.html")
    ];
    steps.forEach(function (url, i) { setTimeout(function () { location.href = url; }, 150 * (i + 1)); });
  )js");
  ASSERT_TRUE(waitForAlert("second")) << "the sound window never opened";
  platform::runUntil([] { return false; }, 0.5);
  EXPECT_FALSE(alerted("evil"));
  // A window counts even if its script never ran, so the tags are checked besides the alert.
  // Subviews that are no web view give a null cast and pass.
  for (const auto& view : host_->subviews()) {
    auto page = std::dynamic_pointer_cast<KeloWebView>(view);
    EXPECT_FALSE(page && page->showTag() == "evil") << page->currentURL();
  }
  EXPECT_TRUE(fs::exists(evil_));  // and nothing outside Documents was deleted
}

// A symbolic link already in Documents leads "removeCache" nowhere: the files
// it points to stay; the link itself may go.
TEST_F(PageSafetyE2E, RemoveCacheThroughALinkInDocumentsDeletesNothingOutside) {
  fs::create_directories(documents() / "default");
  std::ofstream(documents() / "default/second.html") << "<html><body><script>alert('second');</script></body></html>";
  fs::create_directory_symlink(evil_.parent_path(), documents() / "linked");
  // These commands are posted as messages, not navigations, so they need no delays between them.
  // The link is tried with "/", with "\", behind "./" and by its own name; the window comes last
  // to show that the others were sent.
  openLoginPageRunning(R"js(
    ["removeCache?name=linked/evil.html", "removeCache?name=linked\\evil.html",
     "removeCache?name=./linked/evil.html", "removeCache?name=linked",
     "openSDKWindow?name=second&url=" + encodeURIComponent("cache://default/second.html")
    ].forEach(function (command) { window.nativeChannel.postMessage(command); });
  )js");
  ASSERT_TRUE(waitForAlert("second")) << "the commands never ran";
  EXPECT_TRUE(fs::exists(evil_));
  // is_symlink looks at the link and not at its target, so this requires the link to be gone while
  // the file behind it stays.
  EXPECT_FALSE(fs::is_symlink(documents() / "linked"));
}

}  // namespace
}  // namespace kelo
