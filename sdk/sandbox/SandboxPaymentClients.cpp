/*
 * Plays the part of two payment clients by showing a web page over the app. Each client builds a
 * cashier address from its base URL and the escaped order values, finds a view to cover and hands
 * both to CashierSheet::present(). The sheet watches navigation: the first kelo-sandbox: address
 * closes it, and the decoded value is posted to the run loop for the client's lambda.
 * setSandboxCashierHost() supplies the view used when no window or controller is found.
 */
#include "sdk/sandbox/SandboxPaymentClients.h"

#include <functional>

#include "platform/application.h"
#include "platform/backend.h"
#include "platform/url.h"
#include "platform/web_view.h"
#include "sdk/env/SdkEnvironment.h"

namespace kelo {

using namespace platform;

namespace {

const char* const kResultPrefix = "kelo-sandbox://result?value=";

// A full-window web view that shows one cashier page and hands its result on.
class CashierSheet : public WebViewDelegate, public std::enable_shared_from_this<CashierSheet> {
 public:
  using Done = std::function<void(const std::string&)>;

  static void present(View& host, const std::string& url, Done done) {
    auto sheet = std::make_shared<CashierSheet>();
    sheet->done_ = std::move(done);
    Rect bounds = host.frame();
    sheet->view_ = std::make_shared<WebView>(Rect{0, 0, bounds.width, bounds.height});
    sheet->view_->setBackgroundColor(Color{0, 0, 0, 0.35});
    sheet->view_->setOpaque(false);
    sheet->view_->setDelegate(sheet);
    sheet->view_->setAutoresizingMask(kAutoresizingFlexibleSize);
    sheet->view_->setCapturesInput(true);
    sheet->self_ = sheet;  // kept alive while shown
    host.addSubview(sheet->view_);
    URLRequest request;
    request.url = url;
    sheet->view_->loadRequest(request);
  }

  bool webViewShouldStartLoad(WebView&, const URLRequest& request, NavigationType) override {
    if (request.url.rfind("kelo-sandbox:", 0) != 0) return true;
    std::string result;
    const std::string prefix = kResultPrefix;
    if (request.url.rfind(prefix, 0) == 0) result = unescapeURLComponent(request.url.substr(prefix.size()));
    finish(result);
    return false;
  }

 private:
  void finish(const std::string& result) {
    // This copy holds the sheet while self_ is cleared. A second call finds self_ empty and
    // returns, so one sheet gives one result.
    auto keep = self_;
    self_.reset();
    if (!keep) return;
    view_->removeFromSuperview();
    Done done = std::move(done_);
    // Results reach the app on the main loop, after the sheet has gone. The
    // sheet and its web view live until then: this runs inside the web view's
    // own navigation decision, which must not outlive its view.
    runLoop().post([keep, done, result] {
      if (done) done(result);
    });
  }

  std::shared_ptr<WebView> view_;
  std::shared_ptr<CashierSheet> self_;
  Done done_;
};

// Held weakly: once the view's owner lets it go, lock() gives null and the clients have no lent
// view to use.
std::weak_ptr<View>& cashierHost() {
  static std::weak_ptr<View> host;
  return host;
}

std::shared_ptr<View> keyWindowView() {
  auto window = Application::getInstance().keyWindow();
  if (!window && !Application::getInstance().windows().empty()) window = Application::getInstance().windows().front();
  if (!window) return cashierHost().lock();
  return window;
}

class SandboxAlipayClient : public AlipayClient {
 public:
  explicit SandboxAlipayClient(std::string base) : base_(std::move(base)) {}
  void setFullScreen() override {}
  void pay(const std::string& orderString, const std::string& scheme,
           std::function<void(const std::string&)> callback) override {
    auto host = keyWindowView();
    if (!host) return;
    std::string url = base_ + "/sandbox/alipay/cashier?order=" + escapeURLComponent(orderString) +
                      "&scheme=" + escapeURLComponent(scheme);
    CashierSheet::present(*host, url, [callback](const std::string& result) {
      // An empty result closes the page without a callback; the UnionPay client below passes an
      // empty one on.
      if (callback && !result.empty()) callback(result);
    });
  }

 private:
  std::string base_;
};

class SandboxUnionPayClient : public UnionPayClient {
 public:
  explicit SandboxUnionPayClient(std::string base) : base_(std::move(base)) {}
  bool startPay(const std::string& tn, const std::string& mode, Responder* viewController,
                std::weak_ptr<UnionPayDelegate> delegate) override {
    auto* controller = dynamic_cast<ViewController*>(viewController);
    // These checks come before anything is shown, so false means that no page opened and no result
    // will follow.
    if (tn.empty() || delegate.expired()) return false;
    std::shared_ptr<View> host = controller ? controller->view() : cashierHost().lock();
    while (host && host->superview()) host = host->superview()->shared_from_this();
    if (!host) return false;
    std::string url =
        base_ + "/sandbox/unionpay/cashier?tn=" + escapeURLComponent(tn) + "&mode=" + escapeURLComponent(mode);
    CashierSheet::present(*host, url, [delegate](const std::string& result) {
      // Only a weak reference is kept while the page is open; a result for a receiver that has
      // gone is dropped.
      if (auto receiver = delegate.lock()) receiver->unionPayResult(result);
    });
    return true;
  }

 private:
  std::string base_;
};

}  // namespace

void setSandboxCashierHost(std::weak_ptr<View> host) { cashierHost() = std::move(host); }

void installSandboxPaymentClients(SdkEnvironment& environment, const std::string& cashierBaseURL) {
  environment.setAlipayClient(std::make_shared<SandboxAlipayClient>(cashierBaseURL));
  environment.setUnionPayClient(std::make_shared<SandboxUnionPayClient>(cashierBaseURL));
}

}  // namespace kelo
