// The facade's work: set-up, the three screens, message alerts, the view
// controller that outside payment clients present on, and the messages told to
// the game's delegate. The UnionPay entry points live with the payment code.
#include "sdk/facade/KeloSDKCore.h"

#include <vector>

#include <openssl/rand.h>

#include "platform/alert_view.h"
#include "platform/app_environment.h"
#include "platform/application.h"
#include "platform/backend.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/tls.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/info/KeychainChoice.h"
#include "sdk/install/InstallRecovery.h"
#include "sdk/report/KeloSDKManager.h"
#include "sdk/util/InfoTool.h"
#include "sdk/util/RsaKeys.h"

namespace kelo {

namespace {

// Problems of settings that the SDK can still work with in part: each is told
// to the game, the settings are taken.
std::vector<KeloFailure> settingsProblems(const Settings& settings) {
  std::vector<KeloFailure> problems;
  if (settings.caFile && !settings.caFile->empty()) {
    switch (platform::checkCAFile(*settings.caFile)) {
      case platform::CAFileProblem::None: break;
      case platform::CAFileProblem::Unreadable:
        problems.push_back({KeloErrorCode::CAFileUnreadable, "ca_file " + *settings.caFile + " cannot be read"});
        break;
      case platform::CAFileProblem::NotCertificate:
        problems.push_back(
            {KeloErrorCode::CAFileNotCertificate, "ca_file " + *settings.caFile + " holds no PEM certificate"});
        break;
    }
  }
  if (!RsaKeys::isUsablePrivateKey(settings.orderSigningKey))
    problems.push_back({KeloErrorCode::OrderSigningKeyUnusable,
                        "order_signing_key is not a usable RSA private key (Base64 PKCS#8 DER)"});
  if (!RsaKeys::isPublicKey(settings.alipayPublicKey))
    problems.push_back(
        {KeloErrorCode::SettingsInvalid, "alipay_public_key is not an RSA public key (Base64 SubjectPublicKeyInfo DER)"});
  return problems;
}

// 32 hexadecimal digits from the OpenSSL generator ("" should it fail: the
// payment server then refuses the order).
std::string randomOrderNumber() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char* digits = "0123456789abcdef";
  std::string number;
  for (unsigned char b : bytes) number += {digits[b >> 4], digits[b & 15]};
  return number;
}

// One warning when the bundle lacks what the start report needs.
void warnAboutBundle() {
  const std::string plist = platform::appEnvironment().bundlePath + "/Info.plist";
  auto& bundle = platform::Bundle::main();
  if (bundle.infoDictionary().empty()) {
    platform::logLine(platform::LogLevel::Warning,
                      "KeloSDK: no Info.plist in " + platform::appEnvironment().bundlePath +
                          ": the start report goes out without KeloAPPID and KeloCID");
    return;
  }
  std::string missing;
  for (const char* key : {"KeloAPPID", "KeloCID"})
    if (!bundle.stringForKey(key)) missing += std::string(missing.empty() ? "" : ", ") + "\"" + key + "\"";
  if (!missing.empty())
    platform::logLine(platform::LogLevel::Warning, "KeloSDK: " + plist + " lacks " + missing +
                                                       ": the start report goes out with empty ids");
}

}  // namespace

KeloSDKCore::KeloSDKCore(PageServices services, std::shared_ptr<KeloSDKManager> reports)
    : services_(std::move(services)), reports_(std::move(reports)) {
  environment().setEvents(this);
}

KeloSDKCore::~KeloSDKCore() {
  if (&environment().events() == static_cast<SdkEvents*>(this)) environment().setEvents(nullptr);
}

bool KeloSDKCore::setSettings(const Settings& settings) {
  // Pages come from the API server and may run every command: only over TLS.
  if (Outcome https = checkApiBaseUrl(settings.apiBaseUrl); !https) {
    platform::logLine(platform::LogLevel::Error, "KeloSDK: settings refused: api_base_url " + https.reason());
    reportFailure(KeloErrorCode::SettingsInvalid, "settings refused: api_base_url " + https.reason());
    return false;
  }
  environment().setSettings(settings);
  // A development server's CA is trusted beside the system store.
  platform::setExtraCAFile(settings.caFile.value_or(""));
  services_.keychain->choose(settings);
  for (const auto& problem : settingsProblems(settings)) reportFailure(problem.code, problem.message);
  return true;
}

void KeloSDKCore::initWithRootView(std::shared_ptr<platform::View> rootView, std::shared_ptr<KeloSdkDelegate> delegate,
                                   bool isLandscape) {
  platform::Rect bounds = platform::Application::getInstance().mainScreenBounds().value_or(platform::Rect{});
  platform::Rect frame{0, 0, bounds.width, bounds.height};
  if (isLandscape) frame = {0, 0, bounds.height, bounds.width};
  // From system 8 on the screen bounds already follow the orientation.
  if (InfoTool::majorSystemVersion() >= 8) frame = {0, 0, bounds.width, bounds.height};

  // A package install that a crash cut short is finished or undone before
  // any page is read from Documents.
  RecoveryReport recovery = recoverPackageInstall(platform::documentsDirectory());
  if (recovery.outcome == RecoveryReport::Outcome::Finished) platform::NSLog("上次中断的模板安装已完成");
  if (recovery.outcome == RecoveryReport::Outcome::RolledBack) platform::NSLog("上次中断的模板安装已撤销");

  warnAboutBundle();
  auto view = KeloSDKView::initWithFrame(frame, services_);
  setKeloSDKView(view);
  setRootView(std::move(rootView));
  setDelegate(std::move(delegate));
  screenShown_ = false;
  forgetDrawn();
  // The game gets its view back only when the last alert has gone too.
  platform::setAlertDismissedHandler([] { KeloSDKCore::getInstance().hostViewMayHaveLeft(); });
  view->initReport(*reports_);
}

void KeloSDKCore::setDelegate(std::shared_ptr<KeloSdkDelegate> delegate) {
  delegate_ = std::move(delegate);
  if (!delegate_) return;
  auto pending = std::move(pendingFailures_);
  pendingFailures_.clear();
  for (const auto& failure : pending) delegate_->failureCallback(failure);
}

void KeloSDKCore::shutDown() {
  shutDown_ = true;
  if (view_) {
    view_->removeFromSuperview();
    view_->downloader().cancel();
  }
  hostViewMayHaveLeft();
  root_.reset();
}

bool KeloSDKCore::show() {
  if (shutDown_) {
    platform::logLine(platform::LogLevel::Error, "KeloSDK: screen asked for after kelo::gtk::shutdown; ignored");
    return false;
  }
  // Pages that cannot reach the game would leave the player on a dead screen.
  if (auto* backend = platform::backend()) {
    std::string problem = backend->webContentProblem();
    if (!problem.empty()) {
      reportFailure(KeloErrorCode::WebExtensionUnavailable,
                    "no SDK screen opened: " + problem);
      return false;
    }
  }
  // The host view covers the game's view as it is now, and follows it. The
  // screen is told to the game once its page is found (screenOnScreen) and
  // drawn, not before: a page whose package is still to come may never open.
  if (root_ && view_) {
    platform::Rect area = root_->frame();
    if (area.width > 0 && area.height > 0) view_->setFrame({0, 0, area.width, area.height});
    root_->addSubview(view_);
  }
  if (isScreenShown()) {
    screenShown_ = true;
    // Whatever of the SDK is drawn first (a page, the wait alert, a notice
    // that the page cannot come) means the game is owed a last close.
    tellScreensWhenDrawn();
  }
  return true;
}

void KeloSDKCore::tellScreensWhenDrawn() {
  if (waitingForDrawn_ || !view_) return;
  waitingForDrawn_ = true;
  std::weak_ptr<KeloSDKCore> weak = weak_from_this();
  view_->whenSomethingDrawn([weak, round = drawnRound_] {
    if (auto core = weak.lock(); core && core->drawnRound_ == round) core->screensDrawn();
  });
}

void KeloSDKCore::screensDrawn() {
  waitingForDrawn_ = false;
  drawn_ = true;
  auto screens = std::move(screensToTell_);
  screensToTell_.clear();
  for (KeloScreen screen : screens)
    if (delegate_) delegate_->screenShownCallback(screen);
}

void KeloSDKCore::forgetDrawn() {
  ++drawnRound_;  // a wait still pending from before tells nothing
  waitingForDrawn_ = false;
  drawn_ = false;
  screensToTell_.clear();
}

void KeloSDKCore::showLogin() {
  if (show() && view_) view_->openScreen(KeloScreen::Login);
}

void KeloSDKCore::showUserCenter() {
  if (show() && view_) view_->openScreen(KeloScreen::UserCenter);
}

void KeloSDKCore::showPayViewWithOrder(std::shared_ptr<KeloOrderInfo> order) {
  if (!show() || !view_) return;
  // Every order has a number: it is the purchase's key at the payment server.
  if (order && order->orderNumber().value_or("").empty()) order->setOrderNumber(randomOrderNumber());
  view_->setKeloOrderInfo(std::move(order));
  view_->openScreen(KeloScreen::Pay);
}

void KeloSDKCore::screenOnScreen(KeloScreen screen) {
  if (!isScreenShown()) return;
  screenShown_ = true;
  screensToTell_.push_back(screen);
  tellScreensWhenDrawn();
}

bool KeloSDKCore::isScreenShown() const { return root_ && view_ && view_->superview() == root_.get(); }

void KeloSDKCore::hostViewMayHaveLeft() {
  if (!screenShown_ || isScreenShown() || !platform::visibleAlerts().empty()) return;
  screenShown_ = false;
  // Nothing of the SDK was drawn (a screen that left at once): nothing to
  // resume from. Screens whose pages were found but never drawn are not told.
  const bool drawn = drawn_;
  forgetDrawn();
  if (drawn && delegate_) delegate_->lastScreenClosedCallback();
}

void KeloSDKCore::showAlertMessage(const std::string& message) {
  platform::AlertView::create("提示", message, {}, "确定")->show();
}

void KeloSDKCore::reportPayResult(const KeloPayResult& result) {
  if (delegate_) delegate_->payResultCallback(result);
}

void KeloSDKCore::reportFailure(KeloErrorCode code, const std::string& message) {
  logFailure(code, message);
  KeloFailure failure{code, message};
  if (delegate_)
    delegate_->failureCallback(failure);
  else
    pendingFailures_.push_back(std::move(failure));
}

platform::Responder* KeloSDKCore::getCurrentRootViewController() {
  auto& app = platform::Application::getInstance();
  std::shared_ptr<platform::Window> window = app.keyWindow();
  if (!window || window->windowLevel() != platform::kWindowLevelNormal) {
    window.reset();
    for (const auto& candidate : app.windows()) {
      if (candidate && candidate->windowLevel() == platform::kWindowLevelNormal) {
        window = candidate;
        break;
      }
    }
  }
  if (!window) return nullptr;

  platform::Responder* next = nullptr;
  if (!window->subviews().empty()) next = window->subviews().front()->nextResponder();
  if (dynamic_cast<platform::ViewController*>(next)) return next;
  if (auto root = window->rootViewController()) return root.get();
  return next;
}

}  // namespace kelo
