// Template package downloads over real HTTPS (libsoup) from a server on
// loopback that misbehaves: a body cut short, an error page, no answer until
// the download times out, a certificate that has expired, is not valid yet or
// names another host. Each time the failure line is logged, the wait alert
// goes, nothing partial reaches Documents, the installed package stays byte
// for byte, and the next download from a sound server installs.
//
// No GUI backend: views are plain models and the SDK's run loop is the GLib
// main loop, which the test iterates until the download has ended.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/backend.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/tls.h"
#include "tests/support/SdkReset.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "tests/support/MainLoop.h"
#include "tests/support/MisbehavingServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificates.h"
#include "tests/unit/install_archive_util.h"

namespace {

namespace fs = std::filesystem;
using install_test::Entry;
using kelo::test::CertificateOptions;
using kelo::test::MisbehavingServer;
using kelo::test::ServerFault;

constexpr const char* kFailurePrefix = "数据接受失败,失败原因:";
constexpr const char* kDownloadFailedMessage = "网络连接失败,请检查网络后重试";
constexpr const char* kPackageBrokenMessage = "页面资源加载失败,请稍后重试";
constexpr const char* kLoginFile = "default/default.login.index.html";
// Long enough for a TLS handshake on a busy machine (and a sanitized build on one).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kTimeoutSeconds = 6.0;
#else
constexpr double kTimeoutSeconds = 2.0;
#endif

enum class Certificate { Valid, Expired, NotYetValid, OtherHost };

struct FaultCase {
  const char* name;
  ServerFault fault;
  Certificate certificate;
  const char* reason;  // a part of the failure line's reason
  const char* notice = kDownloadFailedMessage;  // what the user is told
};

const FaultCase kFaults[] = {
    {"CutMidBody", ServerFault::CutMidBody, Certificate::Valid, "connection was lost"},
    {"CutMidBodyWithoutTlsClose", ServerFault::CutMidBodyAbruptly, Certificate::Valid, "connection was lost"},
    // The server answered, with no package: the page is missing, not the network.
    {"CutWithoutLength", ServerFault::CutWithoutLength, Certificate::Valid, "不是模板包", kPackageBrokenMessage},
    {"ServerError500", ServerFault::ServerError, Certificate::Valid, "500", kPackageBrokenMessage},
    {"NoAnswer", ServerFault::Silent, Certificate::Valid, "timed out"},
    {"StallMidBody", ServerFault::StallMidBody, Certificate::Valid, "timed out"},
    // These servers would hand out the package: only the certificate check stops it.
    {"ExpiredCertificate", ServerFault::None, Certificate::Expired, "certificate"},
    {"CertificateNotYetValid", ServerFault::None, Certificate::NotYetValid, "certificate"},
    {"CertificateForAnotherHost", ServerFault::None, Certificate::OtherHost, "certificate"},
};

CertificateOptions optionsFor(Certificate kind) {
  CertificateOptions options;
  switch (kind) {
    case Certificate::Valid:
      break;
    case Certificate::Expired:
      options.notBeforeSeconds = -30L * 24 * 3600;
      options.notAfterSeconds = -24L * 3600;
      break;
    case Certificate::NotYetValid:
      options.notBeforeSeconds = 24L * 3600;
      options.notAfterSeconds = 30L * 24 * 3600;
      break;
    case Certificate::OtherHost:
      options.subjectAltNames = "DNS:other.example,IP:192.0.2.7";
      break;
  }
  return options;
}

// Every file below root with its bytes, and every folder (as "dir/").
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).string();
    if (it->is_directory()) out[name + "/"] = "";
    else out[name] = install_test::readFile(it->path());
  }
  return out;
}

class FaultServerTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    kelo::resetSdkStateForTests();  // a headless case before this one leaves its backend installed
    ASSERT_EQ(platform::backend(), nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    root_ = folder_.path();
    fs::create_directories(root_ / "bundle");
    fs::create_directories(root_ / "data");
    ASSERT_TRUE(platform::writePropertyList((root_ / "bundle/Info.plist").string(),
                                            {{"CFBundleIdentifier", "com.example.faults"}, {"KeloAPPID", "1001"}}));
    platform::setAppEnvironment({(root_ / "bundle").string(), (root_ / "data").string()});
    platform::Bundle::main().reload();
    log_ = std::make_unique<platform::LogCapture>();

    const std::string caFile = (root_ / "ca.pem").string();
    install_test::writeFile(caFile, ca_.certPem());
    platform::setExtraCAFile(caFile);
    kelo::Settings s;
    s.caFile = caFile;
    s.downloadTimeoutSeconds = kTimeoutSeconds;
    kelo::setSettings(s);

    good_ = std::make_unique<MisbehavingServer>(ca_.issue());
    good_->setPackage(package({{"default/", ""},
                               {kLoginFile, "<html>new login</html>"},
                               {"default/kelo.css", "body{color:red}"}}));

    // What an earlier install left.
    install_test::writeFile(docs() / kLoginFile, "<html>old login</html>");
    install_test::writeFile(docs() / "default/kelo.css", "body{}");
    install_test::writeFile(docs() / "tmp5/user.html", "<html>user</html>");

    host_ = kelo::KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
  }

  void TearDown() override {
    host_.reset();
    good_.reset();
    kelo::resetSdkStateForTests();
    log_.reset();
  }

  fs::path docs() const { return platform::documentsDirectory(); }

  std::string package(const std::vector<Entry>& entries) {
    return install_test::zipBytes(entries, (root_ / "scratch.zip").string());
  }

  // Iterates the GLib main loop until done() holds (20 s at most), then runs
  // whatever the last step left queued.
  bool runUntil(const std::function<bool()>& done) {
    bool held = kelo::test::runMainLoopUntil(done);
    kelo::test::drainMainLoop();
    return held;
  }

  // Asks the host view for the package "default" from `baseUrl` and waits for the download to end.
  void download(const std::string& baseUrl) {
    kelo::Settings s = kelo::settings();
    s.apiBaseUrl = baseUrl;
    kelo::setSettings(s);
    kelo::KeloSDKView::downloadZipWithFileName("default", host_);
    ASSERT_FALSE(host_->downloader().runningPackage().empty()) << "no download started";
    ASSERT_TRUE(host_->currentWaitAlert() && host_->currentWaitAlert()->isVisible());
    ASSERT_TRUE(runUntil([&] { return host_->downloader().runningPackage().empty(); })) << "the download never ended";
  }

  bool waitAlertUp() const { return host_->currentWaitAlert() && host_->currentWaitAlert()->isVisible(); }
  std::vector<std::string> failureLines() const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines())
      if (line.rfind(kFailurePrefix, 0) == 0) out.push_back(line);
    return out;
  }
  bool noticeShown(const char* message) const {
    for (const auto& alert : platform::visibleAlerts())
      if (alert->message() == std::optional<std::string>(message)) return true;
    return false;
  }
  bool showsLoginPage() const {
    auto page = std::dynamic_pointer_cast<kelo::KeloWebView>(host_->topmostWindow());
    return page && page->showTag() == "login";
  }

  kelo::test::TempFolder folder_{"kelo-faults"};
  fs::path root_;
  std::unique_ptr<platform::LogCapture> log_;
  kelo::test::TestCA ca_;
  std::unique_ptr<MisbehavingServer> good_;
  std::shared_ptr<kelo::KeloSDKView> host_;
};

TEST_P(FaultServerTest, FailsCleanlyAndTheNextDownloadInstalls) {
  const FaultCase& c = GetParam();
  MisbehavingServer bad(ca_.issue(optionsFor(c.certificate)));
  // Stored, not deflated: half of the archive holds a good part of the page.
  std::string page(64 * 1024, '\0');
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>('a' + (i * 7919) % 26);
  bad.setPackage(package({{kLoginFile, page, {}, 0100644, true}, {"default/partial.html", "partial"}}));
  bad.setFault(c.fault);
  const auto before = snapshot(docs());

  download(bad.baseUrl());

  const auto failures = failureLines();
  ASSERT_EQ(failures.size(), 1u) << "failure lines: " << failures.size();
  EXPECT_NE(failures[0].find(c.reason), std::string::npos) << failures[0];
  EXPECT_FALSE(log_->contains("模板文件")) << "the installer ran";
  EXPECT_FALSE(waitAlertUp());
  EXPECT_TRUE(noticeShown(c.notice));
  EXPECT_EQ(snapshot(docs()), before);  // nothing partial, nothing replaced, no archive left
  EXPECT_FALSE(showsLoginPage());
  EXPECT_EQ(bad.requests(), c.certificate == Certificate::Valid ? 1 : 0) << bad.lastRequestLine();

  // The user dismisses the notice; the next request goes to a sound server.
  for (const auto& alert : platform::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
  download(good_->baseUrl());

  EXPECT_EQ(failureLines().size(), 1u) << failureLines().back();
  EXPECT_EQ(good_->lastRequestLine(), "GET /template/cache.php?name=default HTTP/1.1");
  EXPECT_FALSE(waitAlertUp());
  EXPECT_TRUE(platform::visibleAlerts().empty());
  EXPECT_TRUE(showsLoginPage());
  const std::map<std::string, std::string> installed{
      {"default/", ""},
      {kLoginFile, "<html>new login</html>"},
      {"default/kelo.css", "body{color:red}"},
      {"tmp5/", ""},
      {"tmp5/user.html", "<html>user</html>"},
  };
  EXPECT_EQ(snapshot(docs()), installed);
}

// The time-out counts idle time: a package that comes slowly but steadily for
// longer than the time-out installs.
TEST_F(FaultServerTest, APackageSentSlowlyButSteadilyInstalls) {
  // The fixture's time-out is 2 s; the package takes about 5 s, a piece every 0.25 s.
  good_->setFault(ServerFault::SlowButSteady);
  download(good_->baseUrl());
  EXPECT_TRUE(failureLines().empty()) << failureLines().front();
  EXPECT_TRUE(showsLoginPage());
  EXPECT_EQ(install_test::readFile(docs() / kLoginFile), "<html>new login</html>");
}

// Packages come over TLS only: a redirect to plain HTTP fails before anything
// is asked of the plain server, and nothing is installed.
TEST_F(FaultServerTest, ARedirectToPlainHttpFailsWithNothingInstalled) {
  MisbehavingServer plain;
  plain.setPackage(package({{kLoginFile, "<html>injected</html>"}}));
  MisbehavingServer redirecting(ca_.issue());
  redirecting.setFault(ServerFault::Redirect);
  redirecting.setRedirect(plain.baseUrl() + "/template/cache.php?name=default");
  const auto before = snapshot(docs());

  download(redirecting.baseUrl());

  ASSERT_EQ(failureLines().size(), 1u);
  EXPECT_NE(failureLines()[0].find("not https"), std::string::npos) << failureLines()[0];
  EXPECT_EQ(redirecting.requests(), 1);
  EXPECT_EQ(plain.requests(), 0);
  EXPECT_EQ(snapshot(docs()), before);
  EXPECT_FALSE(showsLoginPage());
}

// An https redirect is followed.
TEST_F(FaultServerTest, ARedirectToHttpsIsFollowed) {
  MisbehavingServer redirecting(ca_.issue());
  redirecting.setFault(ServerFault::Redirect);
  redirecting.setRedirect(good_->baseUrl() + "/template/cache.php?name=default");
  download(redirecting.baseUrl());
  EXPECT_TRUE(failureLines().empty()) << failureLines().front();
  EXPECT_TRUE(showsLoginPage());
}

// A base URL ending in "/" asks for the same path as one without.
TEST_F(FaultServerTest, ABaseUrlWithATrailingSlashInstalls) {
  download(good_->baseUrl() + "/");
  EXPECT_EQ(good_->lastRequestLine(), "GET /template/cache.php?name=default HTTP/1.1");
  EXPECT_TRUE(failureLines().empty());
  EXPECT_TRUE(showsLoginPage());
  EXPECT_EQ(install_test::readFile(docs() / kLoginFile), "<html>new login</html>");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultServerTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
