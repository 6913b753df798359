#pragma once
// The view tree (UIView): frame, superview, subviews in stacking order, hidden,
// tag, background colour, opaque, and a layer that plays transitions.
// A backend attaches a peer to each view to show it; without one the tree is a
// plain model (unit tests of data).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/transition.h"

namespace platform {

class View;
class ViewController;

class Responder {
 public:
  virtual ~Responder() = default;
  virtual Responder* nextResponder() const { return nullptr; }
};

enum class ViewKind { Plain, Web, Alert, ActivityIndicator, Button, TextField, Window };

// What a backend does to show a view. Every hook is optional.
class ViewPeer {
 public:
  virtual ~ViewPeer() = default;
  virtual void frameChanged() {}
  virtual void hiddenChanged() {}
  virtual void subviewsChanged() {}
  virtual void appearanceChanged() {}  // background colour, opaque
  // Plays the transition and calls done(finished) on the main loop when it stops.
  virtual void playTransition(const Transition& transition, std::function<void(bool)> done);
  // The view started or stopped capturing input (View::setCapturesInput).
  virtual void inputCaptureChanged() {}
  // Keyboard focus goes to the view (View::takeFocus).
  virtual void focusRequested() {}
  // Takes `done` to call once the view has been drawn on screen (see
  // View::whenDrawn); false leaves it to the view's own rule.
  virtual bool takeDrawnCallback(std::function<void()>& done) {
    (void)done;
    return false;
  }
};

// How a view follows a change of its superview's size (UIViewAutoresizing):
// the flexible parts of each axis share the change.
enum Autoresizing : unsigned {
  kAutoresizingNone = 0,
  kAutoresizingFlexibleLeftMargin = 1u << 0,
  kAutoresizingFlexibleWidth = 1u << 1,
  kAutoresizingFlexibleRightMargin = 1u << 2,
  kAutoresizingFlexibleTopMargin = 1u << 3,
  kAutoresizingFlexibleHeight = 1u << 4,
  kAutoresizingFlexibleBottomMargin = 1u << 5,
  kAutoresizingFlexibleSize = kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight,
};

class Layer {
 public:
  explicit Layer(View& owner) : owner_(owner) {}
  // Adds the transition; the view's peer plays it and its delegate hears the end.
  void addAnimation(std::shared_ptr<Transition> transition, std::optional<std::string> key = std::nullopt);
  // Every transition added so far, oldest first (for inspection).
  const std::vector<std::shared_ptr<Transition>>& animations() const { return animations_; }

 private:
  View& owner_;
  std::vector<std::shared_ptr<Transition>> animations_;
};

class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {}, ViewKind kind = ViewKind::Plain);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  ViewKind kind() const { return kind_; }
  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  View* superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Adds view as the frontmost subview; an existing child is brought to the front.
  void addSubview(std::shared_ptr<View> view);
  void removeFromSuperview();
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  Color backgroundColor() const { return background_; }
  void setBackgroundColor(Color color);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);
  Layer& layer() { return layer_; }
  // How the view follows its superview's size (Autoresizing flags); none by default.
  unsigned autoresizingMask() const { return autoresizing_; }
  void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }

  // A view that captures input is modal while it is on screen: it takes every
  // pointer and touch event over its frame (also where it has no subview), the
  // keys of its window go only to what lies inside it, and nothing passes to
  // the views or widgets beneath. When the last such view leaves the screen,
  // keyboard focus goes back to where it was before. Alerts capture input.
  bool capturesInput() const { return captures_; }
  void setCapturesInput(bool captures);

  // Calls `done` once, on the run loop, after the view has been drawn on
  // screen: the first frame after it became visible. A view that is hidden or
  // not in a shown window waits until it is; one that never shows never calls.
  // Without a backend that draws, the view counts as drawn on the next turn of
  // the run loop if it and its superviews are not hidden then (else never).
  void whenDrawn(std::function<void()> done);
  // Keyboard input of the window goes to this view (or the first thing inside
  // it that takes keys) from now on, if it is on screen.
  void takeFocus() {
    if (peer_) peer_->focusRequested();
  }

  // Responder chain: the view controller whose view this is, else the superview.
  Responder* nextResponder() const override;
  void setViewController(std::weak_ptr<ViewController> controller) { controller_ = std::move(controller); }

  ViewPeer* peer() const { return peer_.get(); }
  void setPeer(std::unique_ptr<ViewPeer> peer) { peer_ = std::move(peer); }

 private:
  ViewKind kind_;
  Rect frame_;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  bool hidden_ = false;
  int tag_ = 0;
  Color background_ = Color::clear();
  bool opaque_ = true;
  unsigned autoresizing_ = kAutoresizingNone;
  bool captures_ = false;
  Layer layer_{*this};
  std::weak_ptr<ViewController> controller_;
  std::unique_ptr<ViewPeer> peer_;
};

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
 public:
  ~ViewController() override = default;
  std::shared_ptr<View> view();  // loads the view on first use (viewDidLoad)
  bool isViewLoaded() const { return view_ != nullptr; }
  Responder* nextResponder() const override;
  virtual void viewDidLoad() {}
  virtual bool shouldAutorotateToInterfaceOrientation(int orientation) { return orientation == 1; }
  virtual bool shouldAutorotate() { return true; }
  virtual void didReceiveMemoryWarning() {}

 protected:
  virtual std::shared_ptr<View> loadView();

 private:
  std::shared_ptr<View> view_;
};

}  // namespace platform
