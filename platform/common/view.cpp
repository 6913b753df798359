#include "platform/view.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/backend.h"

namespace platform {

// Without a backend that animates, a transition lasts its duration on the run loop.
void ViewPeer::playTransition(const Transition& transition, std::function<void(bool)> done) {
  double seconds = transition.duration > 0 ? transition.duration : 0;
  runLoop().addTimer(seconds, [done = std::move(done)] { done(true); });
}

void Layer::addAnimation(std::shared_ptr<Transition> transition, std::optional<std::string> /*key*/) {
  if (!transition) return;
  animations_.push_back(transition);
  auto done = [transition](bool finished) {
    if (auto delegate = transition->delegate.lock()) delegate->animationDidStop(*transition, finished);
  };
  if (ViewPeer* peer = owner_.peer()) {
    peer->playTransition(*transition, std::move(done));
  } else {
    ViewPeer fallback;
    fallback.playTransition(*transition, std::move(done));
  }
}

View::View(Rect frame, ViewKind kind) : kind_(kind), frame_(frame) {
  // The backend sees the view while it is being built: a peer may keep the
  // reference but must not look at the derived class until later calls.
  if (Backend* b = backend()) peer_ = b->makePeer(*this, kind);
}

View::~View() {
  for (auto& child : subviews_) child->superview_ = nullptr;
  // The peer goes first so that it never sees a half-destroyed view.
  peer_.reset();
}

void View::setFrame(Rect frame) {
  if (frame == frame_) return;
  frame_ = frame;
  if (peer_) peer_->frameChanged();
}

void View::addSubview(std::shared_ptr<View> view) {
  if (!view || view.get() == this) return;
  // A view never becomes a subview of its own descendant.
  for (View* v = superview_; v; v = v->superview_)
    if (v == view.get()) return;
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it != subviews_.end()) subviews_.erase(it);
    subviews_.push_back(view);
    if (peer_) peer_->subviewsChanged();
    return;
  }
  if (view->superview_) view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(view);
  if (peer_) peer_->subviewsChanged();
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  auto& siblings = parent->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
  superview_ = nullptr;
  if (it == siblings.end()) return;
  std::shared_ptr<View> keep = *it;  // this view may have no other owner
  siblings.erase(it);
  if (parent->peer_) parent->peer_->subviewsChanged();
}

void View::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (peer_) peer_->hiddenChanged();
}

void View::setBackgroundColor(Color color) {
  background_ = color;
  if (peer_) peer_->appearanceChanged();
}

void View::setOpaque(bool opaque) {
  opaque_ = opaque;
  if (peer_) peer_->appearanceChanged();
}

Responder* View::nextResponder() const {
  if (auto controller = controller_.lock()) {
    if (controller->isViewLoaded()) return controller.get();
  }
  return superview_;
}

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    view_ = loadView();
    if (!view_) view_ = std::make_shared<View>();
    view_->setViewController(weak_from_this());
    viewDidLoad();
  }
  return view_;
}

std::shared_ptr<View> ViewController::loadView() {
  Rect frame{};
  if (auto bounds = Application::getInstance().mainScreenBounds()) frame = *bounds;
  return std::make_shared<View>(frame);
}

Responder* ViewController::nextResponder() const {
  return view_ ? view_->superview() : nullptr;
}

}  // namespace platform
