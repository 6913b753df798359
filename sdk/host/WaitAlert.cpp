#include "sdk/host/WaitAlert.h"

#include <optional>
#include <string>


namespace kelo {

namespace {
constexpr const char* kWaitTitle = "正在获取登录数据,请稍后...";
}  // namespace

void WaitAlert::show() {
  // One wait alert at a time: a second one would hide the first from hide().
  if (alert_ && alert_->isVisible()) return;

  auto alert = platform::AlertView::create(std::string(kWaitTitle), std::nullopt, {}, std::nullopt, {});
  alert_ = alert;
  alert->show();

  auto indicator = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::kStyleWhite);
  platform::Rect alertFrame = alert->frame();
  indicator->setCenter({alertFrame.width * 0.5 - 15, alertFrame.height * 0.5 + 10});
  indicator->startAnimating();
  alert->addSubview(indicator);
}

void WaitAlert::hide() {
  if (!alert_) return;
  auto alert = std::move(alert_);
  alert_.reset();
  alert->dismissWithClickedButtonIndex(0, true);
}

}  // namespace kelo
