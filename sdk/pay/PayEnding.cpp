#include "sdk/pay/PayEnding.h"

#include "platform/alert_view.h"
#include "sdk/bridge/KeloWebView.h"

namespace kelo {

namespace {

const char* const kAlreadyPaid = "订单已支付";

// Slides the order page out: with the SDK when it is the window on top, on
// its own when something lies above it (a page opened over it).
void closeOrderPage(KeloWebView& page) {
  auto parent = page.parentView();
  if (!parent || page.superview() != &parent->hostView() || page.isHidden()) return;
  platform::View* shown = nullptr;
  const auto& windows = parent->hostView().subviews();
  for (auto it = windows.rbegin(); it != windows.rend() && !shown; ++it)
    if (!(*it)->isHidden()) shown = it->get();
  if (shown == &page)
    page.closeWindow();
  else
    page.closeByChangePage();
}

}  // namespace

std::string PayEnding::orderNumberOf(KeloWebView& page) {
  auto parent = page.parentView();
  auto order = parent ? parent->keloOrderInfo() : nullptr;
  return order ? order->orderNumber().value_or("") : "";
}

void PayEnding::finish(SdkEnvironment& environment, const std::weak_ptr<KeloWebView>& page,
                       const KeloPayResult& result) {
  if (result.outcome != KeloPayOutcome::NotPaid)
    if (auto shown = page.lock()) closeOrderPage(*shown);
  environment.events().reportPayResult(result);
}

void PayEnding::alreadyPaid(SdkEnvironment& environment, KeloWebView& page, const std::string& channel) {
  platform::AlertView::create("提示", kAlreadyPaid, {}, "确定")->show();
  KeloPayResult result;
  result.channel = channel;
  result.status = "already_paid";
  result.message = kAlreadyPaid;
  result.orderNumber = orderNumberOf(page);
  result.outcome = KeloPayOutcome::AlreadyPaid;
  finish(environment, page.self(), result);
}

}  // namespace kelo
