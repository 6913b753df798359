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

namespace {

// One axis of an autoresized frame: the flexible parts among (leading margin,
// length, trailing margin) share the change of the superview's length.
void resizeAxis(double delta, bool leading, bool length, bool trailing, double& origin, double& size) {
  int parts = (leading ? 1 : 0) + (length ? 1 : 0) + (trailing ? 1 : 0);
  if (parts == 0 || delta == 0) return;
  double share = delta / parts;
  if (leading) origin += share;
  if (length) size = std::max(0.0, size + share);
}

}  // namespace

void View::setFrame(Rect frame) {
  if (frame == frame_) return;
  const Rect before = frame_;
  frame_ = frame;
  if (peer_) peer_->frameChanged();
  const double dw = frame.width - before.width, dh = frame.height - before.height;
  if (dw == 0 && dh == 0) return;
  // A subview may leave (or the list change) while another resizes.
  std::vector<std::shared_ptr<View>> children = subviews_;
  for (const auto& child : children) {
    unsigned mask = child->autoresizing_;
    if (mask == kAutoresizingNone || child->superview_ != this) continue;
    Rect f = child->frame_;
    resizeAxis(dw, mask & kAutoresizingFlexibleLeftMargin, mask & kAutoresizingFlexibleWidth,
               mask & kAutoresizingFlexibleRightMargin, f.x, f.width);
    resizeAxis(dh, mask & kAutoresizingFlexibleTopMargin, mask & kAutoresizingFlexibleHeight,
               mask & kAutoresizingFlexibleBottomMargin, f.y, f.height);
    child->setFrame(f);
  }
}

void View::setCapturesInput(bool captures) {
  if (captures == captures_) return;
  captures_ = captures;
  if (peer_) peer_->inputCaptureChanged();
}

void View::whenDrawn(std::function<void()> done) {
  if (!done) return;
  if (peer_ && peer_->takeDrawnCallback(done)) return;
  std::weak_ptr<View> weak = weak_from_this();
  runLoop().post([weak, done = std::move(done)] {
    auto view = weak.lock();
    if (!view) return;
    for (const View* v = view.get(); v; v = v->superview_)
      if (v->hidden_) return;
    done();
  });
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
