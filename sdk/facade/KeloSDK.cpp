// The game-facing singleton: set-up, the three screens, message alerts and the
// view controller that outside payment clients present on. The UnionPay entry
// points and the pay-result report live with the payment code.
#include "sdk/facade/KeloSDK.h"

#include "platform/log.h"
#include "platform/tls.h"

#include "platform/alert_view.h"
#include "platform/application.h"
#include "sdk/bridge/KeychainStoreChoice.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/util/InfoTool.h"

namespace kelo {

std::shared_ptr<KeloSDK> KeloSDK::shared() {
  // Created on first use and never destroyed.
  static auto* instance = new std::shared_ptr<KeloSDK>(std::make_shared<KeloSDK>());
  return *instance;
}

KeloSDK& KeloSDK::getInstance() { return *shared(); }

void KeloSDK::setSettings(const Settings& settings) {
  // Pages come from the API server and may run every command: only over TLS.
  if (std::string problem = apiBaseUrlProblem(settings.apiBaseUrl); !problem.empty()) {
    platform::NSLog("KeloSDK: settings refused: api_base_url " + problem);
    return;
  }
  kelo::setSettings(settings);
  // A development server's CA is trusted beside the system store.
  platform::setExtraCAFile(settings.caFile.value_or(""));
  KeychainStoreChoice::apply(settings);
}

void KeloSDK::initWithRootView(std::shared_ptr<platform::View> rootView, std::shared_ptr<KeloSdkDelegate> delegate,
                               bool isLandscape) {
  platform::Rect bounds = platform::Application::shared().mainScreenBounds().value_or(platform::Rect{});
  platform::Rect frame{0, 0, bounds.width, bounds.height};
  if (isLandscape) frame = {0, 0, bounds.height, bounds.width};
  // From system 8 on the screen bounds already follow the orientation.
  if (InfoTool::majorSystemVersion() >= 8) frame = {0, 0, bounds.width, bounds.height};

  auto view = KeloSDKView::initWithFrame(frame);
  setKeloSDKView(view);
  setRootView(std::move(rootView));
  setDelegate(std::move(delegate));
  view->initReport();
}

void KeloSDK::addHostViewToRoot() {
  if (root_ && view_) root_->addSubview(view_);
}

void KeloSDK::showLogin() {
  addHostViewToRoot();
  if (view_) view_->loadLoginPage();
}

void KeloSDK::showUserCenter() {
  addHostViewToRoot();
  if (view_) view_->loadUserCenterPage();
}

void KeloSDK::showPayViewWithOrder(std::shared_ptr<KeloOrderInfo> order) {
  addHostViewToRoot();
  if (!view_) return;
  view_->setKeloOrderInfo(std::move(order));
  view_->loadPayPage();
}

void KeloSDK::showAlertMessage(const std::string& message) {
  platform::AlertView::create("提示", message, {}, "确定")->show();
}

platform::Responder* KeloSDK::getCurrentRootViewController() {
  auto& app = platform::Application::shared();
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
