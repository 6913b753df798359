// The bridge on the real engine: each command is attributed to the frame that
// sent it, and the page channel runs commands without navigating, from a
// page's <head> and many in one task.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <stdlib.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/gtk/gtk_backend.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/facade/KeloSDKCore.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/e2e/GameWindowFixture.h"

namespace fs = std::filesystem;

namespace kelo {
namespace {

class GameDelegate : public KeloSdkDelegate {
 public:
  void loginCallback(const KeloNotification& n) override { logins.push_back(n.objectJson.value_or("null")); }
  std::vector<std::string> logins;
};

// A frame's attempt at every command that matters, over one transport or the
// other, then "frame-done:NAME" to the page. NAME is the frame's name. The
// frame defines its own answer functions: an answer reaches the frame that
// asked, not the page around it (which defines the same names).
constexpr const char* kFrameScript = R"js(
  (function () {
    ["channel", "navigation"].forEach(function (t) {
      var tag = NAME + "-" + t;
      window["answer_" + tag.replace("-", "_")] = function (v) { alert("frame-answer:" + tag + ":" + (typeof v)); };
    });
    function commands(tag) {
      return ["setValueAndKeyToEquipmentGlobal?value=" + tag,
              "getSDKAllInfo#answer_" + tag.replace("-", "_"),
              "callback?key=login&value=" + encodeURIComponent(JSON.stringify({frame: tag})),
              "calljs#" + encodeURIComponent("alert('calljs:" + tag + "')")];
    }
    var channel = window.nativeChannel;
    if (channel) commands(NAME + "-channel").forEach(function (c) { channel.postMessage(c); });
    var viaNavigation = commands(NAME + "-navigation");
    (function next() {
      if (!viaNavigation.length) { top.postMessage("frame-done:" + NAME, "*"); return; }
      location.href = "kelo://" + viaNavigation.shift();
      setTimeout(next, 100);
    })();
  })();
)js";

// before: HTML parsed ahead of the frame's script (a navigation while the
// document is parsed cuts the rest of it off).
std::string frameDocument(const std::string& name, const std::string& before = "") {
  std::string script = kFrameScript;
  for (std::size_t at; (at = script.find("NAME")) != std::string::npos;) script.replace(at, 4, "\"" + name + "\"");
  return "<!doctype html><html><body>" + name + before + "<script>" + script + "</script></body></html>";
}

std::string htmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

// A second origin: an HTTPS server on 127.0.0.1 whose certificate the web
// engine is told to accept, serving the remote frame.
class RemoteOrigin {
 public:
  RemoteOrigin() {
    test::TestCA ca;
    auto issued = ca.issue();
    GError* error = nullptr;
    certificate_ = g_tls_certificate_new_from_pem((issued.certPem + issued.keyPem).c_str(), -1, &error);
    if (!certificate_) throw std::runtime_error(error ? error->message : "no certificate");
    server_ = soup_server_new("tls-certificate", certificate_, nullptr);
    soup_server_add_handler(server_, nullptr, &RemoteOrigin::serve, nullptr, nullptr);
    if (!soup_server_listen_local(server_, 0,
                                  static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                                       SOUP_SERVER_LISTEN_HTTPS),
                                  &error))
      throw std::runtime_error(error ? error->message : "cannot listen");
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    webkit_network_session_allow_tls_certificate_for_host(webkit_network_session_get_default(), certificate_,
                                                          "127.0.0.1");
  }
  ~RemoteOrigin() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
    g_object_unref(certificate_);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // /pay.html?t=channel|navigation: a cashier that closes itself with
  // "removeWebView#f". /cashier.html: a cashier that defines the callback
  // names SDK pages use and keeps what they are given. Anything else: the
  // remote frame, which also opens an about:blank frame and writes into it.
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer) {
    if (std::string(path) == "/cashier.html") {
      std::string body = R"html(<!doctype html><html><body>cashier<script>
        window.heard = [];
        ["onInfo", "onOrder", "done"].forEach(function (name) {
          window[name] = function (v) { heard.push(name); alert("cashier-heard:" + name); };
        });
        window.onload = function () { alert("cashier-ready"); };
      </script></body></html>)html";
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
      return;
    }
    if (std::string(path) == "/pay.html") {
      const char* t = query ? static_cast<const char*>(g_hash_table_lookup(query, "t")) : nullptr;
      std::string send = t && std::string(t) == "channel" ? "nativeChannel.postMessage('removeWebView#f')"
                                                           : "location.href = 'kelo://removeWebView#f'";
      std::string body = "<!doctype html><html><body>cashier<script>window.onload = function () { " + send +
                         "; };</script></body></html>";
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
      return;
    }
    gchar* escaped = g_strescape(frameDocument("blank").c_str(), nullptr);
    std::string blank = escaped;
    g_free(escaped);
    for (std::size_t at; (at = blank.find("</")) != std::string::npos;) blank.replace(at, 2, "<\\/");
    std::string body = frameDocument(
        "remote", "<script>var f = document.createElement('iframe'); document.body.appendChild(f);"
                  "var d = f.contentWindow.document; d.open(); d.write(\"" + blank + "\"); d.close();</script>");
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
  }
  GTlsCertificate* certificate_ = nullptr;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

class BridgeFramesE2E : public testing::GameWindowFixture {
 protected:
  BridgeFramesE2E()
      : GameWindowFixture("bridge e2e", {{"KeloAPPID", "1001"},
                                         {"KeloCID", "T1"},
                                         {"CFBundleDisplayName", "Bridge"},
                                         {"CFBundleIdentifier", "com.kelo.bridge"}}) {}

  void SetUp() override {
    GameWindowFixture::SetUp();
    package_ = fs::path(platform::documentsDirectory()) / "default";
    test::writeFile(package_ / "kelo-bridge.js", test::readFile(KELO_BRIDGE_JS));
    delegate_ = std::make_shared<GameDelegate>();
    platform::clearShownAlerts();
  }

  // Shows the login page with the given HTML and waits for the alert "end".
  void showLoginUntilEnd(const std::string& html) {
    std::ofstream(package_ / "default.login.index.html") << html;
    auto& sdk = KeloSDKCore::getInstance();
    sdk.initWithRootView(game_, delegate_, false);
    sdk.showLogin();
    ASSERT_TRUE(platform::runUntil([] { return !alertsStartingWith("end").empty(); }, 60))
        << "the page never ended; alerts: " << ::testing::PrintToString(alertsStartingWith(""));
  }

  static std::vector<std::string> alertsStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& alert : platform::shownAlerts()) {
      std::string text = alert->message().value_or("");
      if (text.rfind(prefix, 0) == 0) found.push_back(text);
    }
    return found;
  }

  fs::path package_;
  std::shared_ptr<GameDelegate> delegate_;
};

// An installed page embeds a frame of its package, the same page sandboxed, a
// data: frame, a sandboxed srcdoc frame and a frame of a second HTTPS origin
// (which opens an about:blank frame of its own).
// Each tries to write the global store, read the info, log in and run script,
// over the channel and by navigation. Only the package frame's channel
// commands run: a navigation from a page with frames cannot be attributed.
TEST_F(BridgeFramesE2E, OnlyTheSameOriginFrameRunsCommands) {
  RemoteOrigin remote;
  std::ofstream(package_ / "frame.html") << frameDocument("same");
  std::ofstream(package_ / "sandboxed.html") << frameDocument("sandfile");
  std::string dataFrame = frameDocument("data");
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(dataFrame.data()), dataFrame.size());
  std::string dataURL = std::string("data:text/html;base64,") + base64;
  g_free(base64);

  std::string page = R"html(<!doctype html><html><head><meta charset="utf-8"></head><body><p>login</p><script>
    ["same", "sandfile", "data", "srcdoc", "remote", "blank"].forEach(function (f) {
      ["channel", "navigation"].forEach(function (t) {
        window["answer_" + f + "_" + t] = function (v) { alert("answer:" + f + "-" + t + ":" + (typeof v)); };
      });
    });
    var pending = 6;
    window.addEventListener("message", function (e) {
      if (String(e.data).indexOf("frame-done:") === 0 && --pending === 0)
        setTimeout(function () { nativeChannel.postMessage("calljs#alert('end')"); }, 300);
    });
    nativeChannel.postMessage("setValueAndKeyToEquipmentGlobal?value=page");
  </script>
  <iframe src="frame.html"></iframe>
  <iframe sandbox="allow-scripts" src="sandboxed.html"></iframe>
  <iframe src=")html" + htmlAttribute(dataURL) + R"html("></iframe>
  <iframe sandbox="allow-scripts" srcdoc=")html" + htmlAttribute(frameDocument("srcdoc")) + R"html("></iframe>
  <iframe src=")html" + htmlAttribute(remote.url("/frame.html")) + R"html("></iframe>
  </body></html>)html";
  showLoginUntilEnd(page);

  EXPECT_EQ(alertsStartingWith("frame-answer:"), std::vector<std::string>{"frame-answer:same-channel:object"});
  EXPECT_TRUE(alertsStartingWith("answer:").empty()) << "the page heard a frame's answer";
  EXPECT_EQ(alertsStartingWith("calljs:"), std::vector<std::string>{"calljs:same-channel"});
  EXPECT_EQ(delegate_->logins, std::vector<std::string>{"{\"frame\":\"same-channel\"}"});
  auto host = KeloSDKCore::getInstance().keloSDKView();
  auto login = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->getGlobalInfo(), (nlohmann::json{{"data", "same-channel"}}));
}

class PageHelperE2E : public BridgeFramesE2E, public ::testing::WithParamInterface<bool> {};

// The page helper from <head>: the page is parsed to its end and its load event
// fires; twenty commands issued in one task all run, in order, each answer
// reaching its own callback. Over the channel, and over navigations for a page
// that has no channel (the helper then waits for the load event).
TEST_P(PageHelperE2E, CommandsFromHeadAndInOneTask) {
  const bool channel = GetParam();
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "<p>line " + std::to_string(i) + "</p>";
  showLoginUntilEnd(std::string(R"html(<!doctype html><html><head><meta charset="utf-8">)html") +
                    (channel ? "" : "<script>delete window.nativeChannel;</script>") +
                    R"html(<script src="kelo-bridge.js"></script>
    <script>
      var info = kelo.call("getSDKAllInfo");
      window.addEventListener("load", function () {
        var last = document.getElementById("last");
        info.then(function (v) {
          alert("loaded:" + (last ? last.textContent : "cut") + ":" + (v && typeof v.sdkinfo));
        });
        var order = [], calls = [];
        for (var i = 0; i < 20; i++) {
          (function (i) {
            var command = i % 4 === 0 ? "getSDKAllInfo" : i % 4 === 1 ? "noSuchCommand"
                        : i % 4 === 2 ? "setValueAndKeyToEquipmentGlobal" : "getOrderInfo";
            calls.push(kelo.call(command, command === "setValueAndKeyToEquipmentGlobal" ? {value: "v" + i} : null)
              .then(function (v) { order.push(i + ":" + (v === null ? "null" : typeof v)); }));
          })(i);
        }
        Promise.all(calls).then(function () { alert("burst:" + order.join(",")); alert("end"); });
      });
    </script></head><body>)html" +
                    filler + R"html(<p id="last">the end</p></body></html>)html");

  EXPECT_EQ(alertsStartingWith("loaded:"), std::vector<std::string>{"loaded:the end:object"});
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i)
    expected.push_back(std::to_string(i) + ":" + (i % 4 == 0 ? "object" : i % 4 == 3 ? "object" : "null"));
  std::string joined;
  for (const auto& e : expected) joined += (joined.empty() ? "" : ",") + e;
  EXPECT_EQ(alertsStartingWith("burst:"), std::vector<std::string>{"burst:" + joined});
  auto login = std::dynamic_pointer_cast<KeloWebView>(KeloSDKCore::getInstance().keloSDKView()->topmostWindow());
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->getGlobalInfo(), (nlohmann::json{{"data", "v18"}}));
}

INSTANTIATE_TEST_SUITE_P(Transports, PageHelperE2E, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Channel" : "Navigation"; });

// A cashier of an allowed origin closes itself with "removeWebView#f": the pay
// web view goes, and f of the installed page below is not called.
TEST_P(PageHelperE2E, AnOutsidePagesAnswerNeverReachesThePageBelow) {
  RemoteOrigin remote;
  Settings s = settings();
  s.bridgeAllowedOrigins = {remote.url("")};
  setSettings(s);
  std::string pay = remote.url(std::string("/pay.html?t=") + (GetParam() ? "channel" : "navigation"));
  showLoginUntilEnd(R"html(<!doctype html><html><body>login<script>
      function f() { alert("f called"); }
      window.addEventListener("load", function () {
        nativeChannel.postMessage("doPay?type=1&url=)html" + pay + R"html(");
        alert("end");
      });
    </script></body></html>)html");
  auto host = KeloSDKCore::getInstance().keloSDKView();
  ASSERT_TRUE(platform::runUntil([&] { return host->payWebView() != nullptr; }, 20)) << "no pay web view";
  auto payView = host->payWebView();
  ASSERT_TRUE(platform::runUntil([&] { return payView->superview() == nullptr; }, 30)) << "the cashier stayed";
  auto login = std::dynamic_pointer_cast<KeloWebView>(host->topmostWindow());
  ASSERT_NE(login, nullptr);
  login->evaluateJavaScript("nativeChannel.postMessage(\"calljs#alert('after')\");");
  ASSERT_TRUE(platform::runUntil([] { return !alertsStartingWith("after").empty(); }, 20));
  EXPECT_TRUE(alertsStartingWith("f called").empty());
}

// An installed page opens a foreign cashier (another https origin) in the pay
// web view, which then lies on top, and asks for its info while the cashier is
// up, over each transport in turn. The cashier defines the page's callback
// names; each answer reaches the page that asked, and the cashier hears none.
TEST_F(BridgeFramesE2E, AnswersReachTheAskingPageNeverTheCashierOnTop) {
  RemoteOrigin remote;
  showLoginUntilEnd(R"html(<!doctype html><html><body>login<script>
      var told = 0;
      function onInfo(v) { told++; alert("page-heard:" + told + ":" + (v && typeof v.sdkinfo)); }
      function onOrder(v) { alert("page-heard-order:" + (v === null ? "null" : typeof v)); }
      function ask(transport) {
        if (transport === "channel") nativeChannel.postMessage("getSDKAllInfo#onInfo");
        else location.href = "kelo://getSDKAllInfo#onInfo";
      }
      window.addEventListener("load", function () {
        nativeChannel.postMessage("doPay?type=1&url=)html" + remote.url("/cashier.html") + R"html(");
        alert("end");
      });
    </script></body></html>)html");
  auto host = KeloSDKCore::getInstance().keloSDKView();
  auto login = std::dynamic_pointer_cast<KeloWebView>(host->loginView());
  ASSERT_NE(login, nullptr);
  ASSERT_TRUE(platform::runUntil([] { return !alertsStartingWith("cashier-ready").empty(); }, 30))
      << "the cashier never loaded";
  auto cashier = host->payWebView();
  ASSERT_NE(cashier, nullptr);
  ASSERT_EQ(host->topmostWindow(), cashier);

  login->evaluateJavaScript("ask('channel');");
  ASSERT_TRUE(platform::runUntil([] { return !alertsStartingWith("page-heard:1").empty(); }, 20))
      << "the channel's answer never reached the page; alerts: " << ::testing::PrintToString(alertsStartingWith(""));
  login->evaluateJavaScript("ask('navigation');");
  ASSERT_TRUE(platform::runUntil([] { return !alertsStartingWith("page-heard:2").empty(); }, 20))
      << "the navigation's answer never reached the page; alerts: " << ::testing::PrintToString(alertsStartingWith(""));
  EXPECT_EQ(alertsStartingWith("page-heard:"), (std::vector<std::string>{"page-heard:1:object", "page-heard:2:object"}));

  // Whatever was sent to the cashier's page would have run before this.
  cashier->evaluateJavaScript("alert('cashier-report:' + (heard.join(',') || 'nothing'));");
  ASSERT_TRUE(platform::runUntil([] { return !alertsStartingWith("cashier-report:").empty(); }, 20));
  EXPECT_EQ(alertsStartingWith("cashier-report:"), std::vector<std::string>{"cashier-report:nothing"});
  EXPECT_TRUE(alertsStartingWith("cashier-heard:").empty());
}

}  // namespace
}  // namespace kelo
