#pragma once
// Pieces shared by the GTK backend's files.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/transition.h"
#include "platform/view.h"

namespace platform::gtkimpl {

// Where a child sits inside its parent's box (frame plus a transition offset).
struct Placement {
  Rect frame;
  double dx = 0;
};
Placement& placementOf(GtkWidget* widget);

// The container of plain views: places children at their frames, in stacking
// order, and asks only for its own frame size (children never grow it).
GtkWidget* newViewBox();
// A widget showing `content` with a view box over it for subviews; the box lets
// pointer input through to the content except where a subview is. The box is
// returned in `box`.
GtkWidget* newOverlayWithViewBox(GtkWidget* content, GtkWidget** box);
void setBoxNaturalSize(GtkWidget* box, double width, double height);
// A box that takes no pointer input itself (its children still do).
void setBoxPassThrough(GtkWidget* box, bool passThrough);
// Called with the box's new size whenever its parent allocates it another one
// (nothing: no call). The handler may change frames of the views inside.
void setBoxSizeHandler(GtkWidget* box, std::function<void(int width, int height)> handler);

// Makes `layer` modal while it is mapped (see View::setCapturesInput): input
// that reaches it goes no further, its window's keys go only to widgets inside
// the topmost such layer, and focus returns to where it was when the last one
// of the window is unmapped.
void setModalLayer(GtkWidget* layer, bool modal);
// Calls `done` on the run loop after the first frame painted while `widget` is
// mapped (waiting for it to be mapped); never when the widget goes first.
void callWhenDrawn(GtkWidget* widget, std::function<void()> done);
// The overlay that alerts are drawn in: over the widget the program last
// attached a view to, else over the key (or first shown) application window.
GtkOverlay* alertHost();
// The overlay a program's attach made (weakly held; cleared when it goes).
void setAttachedOverlay(GtkOverlay* overlay);

// A CSS rule of one widget (background, colours, images), loaded on demand.
class WidgetStyle {
 public:
  WidgetStyle() = default;
  ~WidgetStyle();
  WidgetStyle(const WidgetStyle&) = delete;
  WidgetStyle& operator=(const WidgetStyle&) = delete;
  // Sets the declarations of the widget's rule ("" clears it).
  void apply(GtkWidget* widget, const std::string& declarations);

 private:
  GtkCssProvider* provider_ = nullptr;
  std::string name_, current_;
};
std::string cssColor(Color color);

// What every GTK peer has, whatever its ViewPeer interface: the widget placed in
// the superview's box, and the box its own subviews go into.
class WidgetHolder {
 public:
  explicit WidgetHolder(View& view) : view_(view) {}
  virtual ~WidgetHolder();
  WidgetHolder(const WidgetHolder&) = delete;
  WidgetHolder& operator=(const WidgetHolder&) = delete;

  View& view() const { return view_; }
  // The widget placed in the superview (null: shown elsewhere, e.g. an alert).
  GtkWidget* widget() const { return widget_; }
  // The box holding subviews (null: subviews are not shown).
  GtkWidget* box() const { return box_; }
  // Reads the model again (called when the widget is placed and on hooks).
  void refresh();

 protected:
  // Takes a reference on the widget; the destructor unparents and releases it.
  void setWidget(GtkWidget* widget, GtkWidget* box);
  void syncFrame();
  void syncHidden();
  void syncSubviews();
  // Background colour and the kind's own look (title, text, image...).
  virtual void syncAppearance();
  // Extra CSS declarations of the kind (after the background colour).
  virtual std::string extraCss() const { return {}; }
  void play(const Transition& transition, std::function<void(bool)> done);
  WidgetStyle& style() { return style_; }

 private:
  struct Animation {
    std::string type, subtype;
    double duration = 0;
    gint64 start = 0;
    guint tick = 0;
    guint timeout = 0;
    std::function<void(bool)> done;
  };
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);
  static gboolean onEnd(gpointer data);
  void step(double progress);
  void finishAnimation(bool finished, bool deferDone);

  View& view_;
  GtkWidget* widget_ = nullptr;
  GtkWidget* box_ = nullptr;
  WidgetStyle style_;
  std::unique_ptr<Animation> animation_;
};

// The hooks every GTK peer answers the same way.
template <class Base>
class HookedPeer : public Base, public WidgetHolder {
 public:
  explicit HookedPeer(View& view) : WidgetHolder(view) {}
  void frameChanged() override { syncFrame(); }
  void hiddenChanged() override { syncHidden(); }
  void subviewsChanged() override { syncSubviews(); }
  void appearanceChanged() override { syncAppearance(); }
  void playTransition(const Transition& transition, std::function<void(bool)> done) override {
    play(transition, std::move(done));
  }
  void inputCaptureChanged() override {
    if (widget()) setModalLayer(widget(), view().capturesInput());
  }
  void focusRequested() override {
    if (widget() && gtk_widget_get_mapped(widget()) && !gtk_widget_grab_focus(widget()))
      gtk_widget_child_focus(widget(), GTK_DIR_TAB_FORWARD);
  }
  bool takeDrawnCallback(std::function<void()>& done) override {
    if (!widget()) return false;
    callWhenDrawn(widget(), std::move(done));
    return true;
  }
};

WidgetHolder* holderOf(const View& view);
// The GTK window of a platform window (null when it has none).
GtkWindow* gtkWindowOf(const View& window);
// The window alerts sit on: the key window, else the first shown one.
GtkWindow* applicationGtkWindow();
// The overlay over a platform window's content (null when it has none).
GtkOverlay* overlayOfWindow(GtkWindow* window);
void windowClosedByUser();

// True when some application window is on screen.
bool anyWindowVisible();
// Shows or hides each window after the application's window list changed.
void refreshWindowPresence();
std::string& defaultWindowTitle();

std::unique_ptr<ViewPeer> makeNativePeer(View& view, ViewKind kind);
std::unique_ptr<ViewPeer> makeWebViewPeer(View& view);
// Why pages cannot talk to the app here (the page channel extension is missing
// or does not load); empty when they can.
std::string webContentProblem();
// What every web view may do: no reading of other local files from a file
// page, no downloads (see gtk_web_content.cpp).
void restrictWebContent(GtkWidget* webView);

// Keeps a GObject alive for a scope (signal handlers that may destroy their peer).
class ObjectGuard {
 public:
  explicit ObjectGuard(gpointer object) : object_(g_object_ref(object)) {}
  ~ObjectGuard() { g_object_unref(object_); }
  ObjectGuard(const ObjectGuard&) = delete;
  ObjectGuard& operator=(const ObjectGuard&) = delete;

 private:
  gpointer object_;
};

// Web content trusts servers that the extra CA vouches for (see gtk_tls_trust.cpp).
void installWebTlsTrust();
// The web engine, started with the first web view (see gtk_web_engine.cpp).
void startWebEngine();
GtkWidget* newWebViewWidget();
void trustForWebContent(const std::string& host, GTlsCertificate* certificate);
void loadExtensionsOnce();
// Handler of a web view's "load-failed-with-tls-errors" (the view as gpointer-sized GObject).
gboolean onLoadFailedWithTlsErrors(GObject* webView, char* failingUri, GTlsCertificate* certificate,
                                   GTlsCertificateFlags errors, gpointer data);

}  // namespace platform::gtkimpl
