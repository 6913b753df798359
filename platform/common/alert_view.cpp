/*
 * Keeps alerts as plain models and tells their peers when to appear and leave. Showing an alert
 * enters it in two process-wide lists and makes it own itself; a button tap goes to the delegate
 * first and then through the dismissal, which ends that ownership, takes the alert off the visible
 * list and posts the process-wide handler to the run loop. The activity indicator at the end is
 * independent of this: a view whose size follows its style and whose centre is computed from its
 * frame.
 */
#include "platform/alert_view.h"

#include <algorithm>

#include "platform/backend.h"

namespace platform {
namespace {

// Like the screen they stand for, the lists live to the end of the process and
// are never destroyed: an alert still on screen at exit stays reachable.
struct AlertLists {
  std::vector<std::shared_ptr<AlertView>> visible, shown;
};

AlertLists& lists() {
  static auto* instance = new AlertLists;
  return *instance;
}

std::vector<std::shared_ptr<AlertView>>& visibleList() { return lists().visible; }

std::vector<std::shared_ptr<AlertView>>& shownList() { return lists().shown; }

std::function<void()>& dismissedHandler() {
  static auto* handler = new std::function<void()>;
  return *handler;
}

}  // namespace

std::shared_ptr<AlertView> AlertView::create(std::optional<std::string> title, std::optional<std::string> message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles) {
  auto alert = std::make_shared<AlertView>();
  alert->title_ = std::move(title);
  alert->message_ = std::move(message);
  alert->delegate_ = std::move(delegate);
  // Copied, not moved, because the next line reads it again. With cancel "OK" and others "A", "B"
  // the button indexes are 0, 1, 2; without a cancel title "A" has index 0.
  alert->cancel_ = cancelButtonTitle;
  if (cancelButtonTitle) alert->buttons_.push_back(*cancelButtonTitle);
  for (auto& t : otherButtonTitles) alert->buttons_.push_back(std::move(t));
  return alert;
}

AlertView::AlertView() : View({}, ViewKind::Alert) { setCapturesInput(true); }

void AlertView::show() {
  if (visible_) return;
  auto self = std::static_pointer_cast<AlertView>(weak_from_this().lock());
  if (!self) return;  // only shared alerts can be shown
  visible_ = true;
  self_ = self;
  visibleList().push_back(self);
  // This second reference outlives the dismissal, until clearShownAlerts. An alert shown again
  // after being dismissed is recorded twice.
  shownList().push_back(self);
  if (auto* p = dynamic_cast<AlertPeer*>(peer())) p->show();
}

void AlertView::dismissWithClickedButtonIndex(int /*index*/, bool animated) {
  if (!visible_) return;
  // Moving the self-reference out breaks the ownership cycle, while the local copy keeps the alert
  // alive to the end of this function, after the visible list has let go of it.
  std::shared_ptr<AlertView> keep = std::move(self_);
  visible_ = false;
  auto& list = visibleList();
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  if (auto* p = dynamic_cast<AlertPeer*>(peer())) p->dismiss(animated);
  // The handler is looked up again when the posted task runs, so one set in the meantime is the
  // one called. The task calls a copy, which lets the handler replace itself.
  if (dismissedHandler()) runLoop().post([] {
      if (auto handler = dismissedHandler()) handler();
    });
}

void AlertView::clickButton(int index) {
  if (!visible_ || index < 0 || index >= static_cast<int>(buttons_.size())) return;
  // The delegate may dismiss the alert itself. This copy keeps the object valid through that, and
  // the dismissal below then returns at once because visible_ is already false.
  std::shared_ptr<AlertView> keep = self_;
  if (auto d = delegate_.lock()) d->alertViewClickedButton(*this, index);
  dismissWithClickedButtonIndex(index, true);
}

std::vector<std::shared_ptr<AlertView>> visibleAlerts() { return visibleList(); }

const std::vector<std::shared_ptr<AlertView>>& shownAlerts() { return shownList(); }

void clearShownAlerts() { shownList().clear(); }

void setAlertDismissedHandler(std::function<void()> handler) { dismissedHandler() = std::move(handler); }

namespace {
Rect indicatorFrame(int style) {
  double side = style == ActivityIndicatorView::kStyleWhiteLarge ? 37 : 20;
  return {0, 0, side, side};
}
}  // namespace

ActivityIndicatorView::ActivityIndicatorView(int style)
    : View(indicatorFrame(style), ViewKind::ActivityIndicator), style_(style) {}

void ActivityIndicatorView::setCenter(Point center) {
  Rect f = frame();
  // Keeps the size and moves the origin: a 20 by 20 indicator centred on (100, 50) gets its origin
  // at (90, 40).
  setFrame({center.x - f.width / 2, center.y - f.height / 2, f.width, f.height});
}

Point ActivityIndicatorView::center() const {
  Rect f = frame();
  return {f.x + f.width / 2, f.y + f.height / 2};
}

void ActivityIndicatorView::appearanceChangedHook() {
  if (auto* p = peer()) p->appearanceChanged();
}

}  // namespace platform
