// The view box, per-widget CSS and the widget side of every GTK peer: frames,
// stacking order, hidden state, background and transitions.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/backend.h"
#include "platform/gtk/gtk_internal.h"

namespace platform::gtkimpl {

// ---------------------------------------------------------------- placement

namespace {

GQuark placementQuark() {
  static GQuark quark = g_quark_from_static_string("kelo-placement");
  return quark;
}

}  // namespace

// Creates the record the first time a widget is asked about, so callers need no null check. The
// widget owns it and frees it when it is finalized, so the reference must not outlive the widget.
Placement& placementOf(GtkWidget* widget) {
  auto* placement = static_cast<Placement*>(g_object_get_qdata(G_OBJECT(widget), placementQuark()));
  if (!placement) {
    placement = new Placement;
    g_object_set_qdata_full(G_OBJECT(widget), placementQuark(), placement,
                            [](gpointer data) { delete static_cast<Placement*>(data); });
  }
  return *placement;
}

using BoxSizeHandler = std::function<void(int, int)>;

namespace {
GQuark sizeHandlerQuark() {
  static GQuark quark = g_quark_from_static_string("kelo-size-handler");
  return quark;
}
}  // namespace

// Null when the box has no handler. The pointer still belongs to the box, and setting another
// handler frees it, so it is not for keeping.
BoxSizeHandler* boxSizeHandler(GtkWidget* box) {
  return static_cast<BoxSizeHandler*>(g_object_get_qdata(G_OBJECT(box), sizeHandlerQuark()));
}

// An empty handler removes the entry, and GObject then runs the destroy function stored with the
// old one. Setting a new handler frees the previous one the same way.
void setBoxSizeHandler(GtkWidget* box, BoxSizeHandler handler) {
  if (!handler) {
    g_object_set_qdata(G_OBJECT(box), sizeHandlerQuark(), nullptr);
    return;
  }
  g_object_set_qdata_full(G_OBJECT(box), sizeHandlerQuark(), new BoxSizeHandler(std::move(handler)),
                          [](gpointer data) { delete static_cast<BoxSizeHandler*>(data); });
}

}  // namespace platform::gtkimpl

// ---------------------------------------------------------------- view box

extern "C" {

// The parent instance has to come first: the casts between GtkWidget and KeloViewBox rely on both
// starting at the same address.
struct KeloViewBox {
  GtkWidget parent_instance;
  int natural_width;
  int natural_height;
  gboolean pass_through;  // only its children take pointer input
  int allocated_width;    // the size last told to the size handler
  int allocated_height;
};

struct KeloViewBoxClass {
  GtkWidgetClass parent_class;
};

// Defines kelo_view_box_get_type and kelo_view_box_parent_class, and expects the class_init and
// init functions below under exactly these names.
G_DEFINE_TYPE(KeloViewBox, kelo_view_box, GTK_TYPE_WIDGET)

static void kelo_view_box_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                                  int* minimum_baseline, int* natural_baseline) {
  // The natural size is only a wish: with a minimum of 0 a parent may make the box smaller than
  // the view's frame. A baseline of -1 means there is none.
  auto* box = reinterpret_cast<KeloViewBox*>(widget);
  *minimum = 0;
  *natural = orientation == GTK_ORIENTATION_HORIZONTAL ? box->natural_width : box->natural_height;
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

static void kelo_view_box_size_allocate(GtkWidget* widget, int width, int height, int) {
  auto* box = reinterpret_cast<KeloViewBox*>(widget);
  // Both fields start at -1, so even a first allocation of 0 by 0 reaches the handler. Later
  // passes with an unchanged size, such as those a transition queues on each step, skip it.
  if (box->allocated_width != width || box->allocated_height != height) {
    box->allocated_width = width;
    box->allocated_height = height;
    // The views inside follow before their widgets are placed.
    if (auto* handler = platform::gtkimpl::boxSizeHandler(widget)) (*handler)(width, height);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (!gtk_widget_should_layout(child)) continue;
    const auto& placement = platform::gtkimpl::placementOf(child);
    int minWidth = 0, minHeight = 0;
    // GTK wants a widget measured before it is allocated and never given less than its minimum.
    // Width comes first because the minimum height may depend on it: a frame 30.4 wide rounds to
    // 30, but a child that needs 44 gets 44, and its height is then measured for 44.
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minWidth, nullptr, nullptr, nullptr);
    int width = std::max(static_cast<int>(std::lround(placement.frame.width)), minWidth);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minHeight, nullptr, nullptr, nullptr);
    GtkAllocation allocation;
    // The transition offset is added before rounding and moves only the drawn position; the frame
    // itself stays as the view set it.
    allocation.x = static_cast<int>(std::lround(placement.frame.x + placement.dx));
    allocation.y = static_cast<int>(std::lround(placement.frame.y));
    allocation.width = width;
    allocation.height = std::max(static_cast<int>(std::lround(placement.frame.height)), minHeight);
    gtk_widget_size_allocate(child, &allocation, -1);
  }
}

// GTK tries the children before it asks the box itself, so answering FALSE lets a click on an
// empty spot reach the widget beneath while the subviews still get theirs.
static gboolean kelo_view_box_contains(GtkWidget* widget, double x, double y) {
  if (reinterpret_cast<KeloViewBox*>(widget)->pass_through) return FALSE;
  return GTK_WIDGET_CLASS(kelo_view_box_parent_class)->contains(widget, x, y);
}

// A GTK 4 widget must let go of its children before it is finalized. Each unparent changes the
// first child, which ends the loop, and a repeated dispose finds nothing left to do.
static void kelo_view_box_dispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
  G_OBJECT_CLASS(kelo_view_box_parent_class)->dispose(object);
}

static void kelo_view_box_class_init(KeloViewBoxClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = kelo_view_box_dispose;
  GTK_WIDGET_CLASS(klass)->measure = kelo_view_box_measure;
  GTK_WIDGET_CLASS(klass)->size_allocate = kelo_view_box_size_allocate;
  GTK_WIDGET_CLASS(klass)->contains = kelo_view_box_contains;
}

static void kelo_view_box_init(KeloViewBox* box) {
  box->natural_width = 0;
  box->natural_height = 0;
  box->pass_through = FALSE;
  box->allocated_width = -1;
  box->allocated_height = -1;
}

}  // extern "C"

namespace platform::gtkimpl {

GtkWidget* newViewBox() { return GTK_WIDGET(g_object_new(kelo_view_box_get_type(), nullptr)); }

// The content is the overlay's main child and the pass-through box lies above it. The overlay
// holds both; the caller gets the box through the out parameter to put subviews in.
GtkWidget* newOverlayWithViewBox(GtkWidget* content, GtkWidget** box) {
  GtkWidget* layer = newViewBox();
  reinterpret_cast<KeloViewBox*>(layer)->pass_through = TRUE;
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer);
  *box = layer;
  return overlay;
}

void setBoxPassThrough(GtkWidget* box, bool passThrough) {
  reinterpret_cast<KeloViewBox*>(box)->pass_through = passThrough ? TRUE : FALSE;
}

void setBoxNaturalSize(GtkWidget* box, double width, double height) {
  auto* viewBox = reinterpret_cast<KeloViewBox*>(box);
  int w = std::max(0, static_cast<int>(std::lround(width)));
  int h = std::max(0, static_cast<int>(std::lround(height)));
  // Compared after rounding, so a change from 100.2 to 100.4 asks for no new layout.
  if (viewBox->natural_width == w && viewBox->natural_height == h) return;
  viewBox->natural_width = w;
  viewBox->natural_height = h;
  gtk_widget_queue_resize(box);
}

// ---------------------------------------------------------------- style

std::string cssColor(Color color) {
  // Clamped before scaling, so out-of-range input stays valid CSS: 0.5 gives 128, -0.2 gives 0 and
  // 1.7 gives 255.
  auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char text[80];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", channel(color.red), channel(color.green),
                channel(color.blue), std::clamp(color.alpha, 0.0, 1.0));
  return text;
}

// The provider is registered for the whole display, not the widget, so its rule would stay there
// if it were not removed here.
WidgetStyle::~WidgetStyle() {
  if (provider_) {
    if (GdkDisplay* display = gdk_display_get_default())
      gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(provider_));
    g_object_unref(provider_);
  }
}

// One WidgetStyle serves one widget: the name is set only when the provider is made, and later
// calls merely reload the rule for that name.
void WidgetStyle::apply(GtkWidget* widget, const std::string& declarations) {
  if (declarations == current_) return;
  current_ = declarations;
  if (!provider_) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    static unsigned counter = 0;
    name_ = "kelo-view-" + std::to_string(++counter);
    gtk_widget_set_name(widget, name_.c_str());
    provider_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider_),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  // The widget's unique name serves as a CSS id, as in "#kelo-view-3 {...}", which keeps the
  // display-wide rule to this one widget. Loading replaces what the provider held before.
  std::string css = "#" + name_ + " {" + declarations + "}";
  gtk_css_provider_load_from_data(provider_, css.c_str(), static_cast<gssize>(css.size()));
}

// ---------------------------------------------------------------- holder

WidgetHolder* holderOf(const View& view) { return dynamic_cast<WidgetHolder*>(view.peer()); }

// A running transition is reported as unfinished, but through the run loop, so its callback does
// not run inside a half-destroyed peer. The widget leaves its parent before our reference goes,
// since the parent holds one too.
WidgetHolder::~WidgetHolder() {
  finishAnimation(false, true);
  if (widget_) {
    if (gtk_widget_get_parent(widget_)) gtk_widget_unparent(widget_);
    g_object_unref(widget_);
  }
  if (box_ && box_ != widget_) g_object_unref(box_);
}

// Sinking the floating reference makes the holder an owner, so the widget survives being
// unparented and can move between boxes. A separate box gets a reference of its own; when box and
// widget are the same there is just one, which is why the destructor compares them.
void WidgetHolder::setWidget(GtkWidget* widget, GtkWidget* box) {
  widget_ = widget ? GTK_WIDGET(g_object_ref_sink(widget)) : nullptr;
  if (box && box != widget) box_ = GTK_WIDGET(g_object_ref_sink(box));
  else box_ = box ? widget_ : nullptr;
  if (widget_) placementOf(widget_).frame = view_.frame();
}

void WidgetHolder::refresh() {
  syncFrame();
  syncHidden();
  syncAppearance();
  syncSubviews();
}

void WidgetHolder::syncFrame() {
  Rect frame = view_.frame();
  if (widget_) {
    placementOf(widget_).frame = frame;
    // The widget is not resized here: the parent box reads the placement in its next allocation,
    // so it is the parent that must be queued.
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_widget_queue_allocate(parent);
  }
  if (box_) setBoxNaturalSize(box_, frame.width, frame.height);
}

void WidgetHolder::syncHidden() {
  if (widget_) gtk_widget_set_visible(widget_, !view_.isHidden());
}

void WidgetHolder::syncAppearance() {
  if (!widget_) return;
  std::string css;
  Color background = view_.backgroundColor();
  // A fully transparent background writes no rule, which leaves the theme's own. The extra CSS
  // comes last and so wins where both set the same property.
  if (background.alpha > 0) css = "background-color:" + cssColor(background) + ";";
  css += extraCss();
  style_.apply(widget_, css);
}

// Makes the box's children match the view's subviews in order, later ones drawn on top. From A, B,
// C to C, A: B is unparented, C is moved to the front, and A already follows C and is left alone.
void WidgetHolder::syncSubviews() {
  if (!box_) return;
  std::vector<GtkWidget*> wanted;
  std::vector<WidgetHolder*> holders;
  for (const auto& subview : view_.subviews()) {
    WidgetHolder* holder = subview ? holderOf(*subview) : nullptr;
    if (!holder || !holder->widget()) continue;
    wanted.push_back(holder->widget());
    holders.push_back(holder);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(box_); child;) {
    // Read before the unparent, which clears the child's sibling links.
    GtkWidget* next = gtk_widget_get_next_sibling(child);
    if (std::find(wanted.begin(), wanted.end(), child) == wanted.end()) gtk_widget_unparent(child);
    child = next;
  }
  GtkWidget* previous = nullptr;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    GtkWidget* child = wanted[i];
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (parent != box_) {
      // GTK does not insert a widget that still has another parent. The refresh after the
      // insertion brings the newcomer's frame, visibility and style up to date, and its own
      // subviews in turn.
      if (parent) gtk_widget_unparent(child);
      gtk_widget_insert_after(child, box_, previous);
      holders[i]->refresh();
    } else if (gtk_widget_get_prev_sibling(child) != previous) {
      gtk_widget_insert_after(child, box_, previous);
    }
    previous = child;
  }
  gtk_widget_queue_allocate(box_);
}

// Transitions: the widget's offset follows the frame clock; a timer ends the
// transition after its duration even when nothing is drawn (hidden or unmapped).
void WidgetHolder::play(const Transition& transition, std::function<void(bool)> done) {
  // A transition still running ends as unfinished, and its callback is posted, so it cannot
  // interfere while the new one is being set up.
  finishAnimation(false, true);
  auto animation = std::make_unique<Animation>();
  animation->type = transition.type;
  animation->subtype = transition.subtype;
  animation->duration = std::max(0.0, transition.duration);
  animation->start = g_get_monotonic_time();
  animation->done = std::move(done);
  animation_ = std::move(animation);
  // Puts the widget at its starting offset now, so no frame shows it at rest first.
  step(0);
  if (widget_) animation_->tick = gtk_widget_add_tick_callback(widget_, &WidgetHolder::onTick, this, nullptr);
  // Rounded up so the timer does not cut the transition short: 0.2505 s becomes 251 ms. A duration
  // of 0 still ends from the main loop, not inside this call.
  auto ms = static_cast<guint>(std::ceil(animation_->duration * 1000));
  animation_->timeout = g_timeout_add(ms, &WidgetHolder::onEnd, this);
}

gboolean WidgetHolder::onTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<WidgetHolder*>(data);
  if (!self->animation_) return G_SOURCE_REMOVE;
  // Frame time and the start time share the monotonic clock, in microseconds: 75000 of a 0.3 s
  // transition is progress 0.25. A frame stamped just before the start gives a negative value,
  // which the clamp turns into 0.
  double elapsed = static_cast<double>(gdk_frame_clock_get_frame_time(clock) - self->animation_->start) / 1e6;
  double duration = self->animation_->duration;
  self->step(duration > 0 ? std::clamp(elapsed / duration, 0.0, 1.0) : 1.0);
  return G_SOURCE_CONTINUE;
}

// The callback runs directly from here and may destroy the holder, so nothing may touch self after
// finishAnimation.
gboolean WidgetHolder::onEnd(gpointer data) {
  auto* self = static_cast<WidgetHolder*>(data);
  if (self->animation_) {
    self->animation_->timeout = 0;  // this source ends by returning REMOVE
    self->finishAnimation(true, false);
  }
  return G_SOURCE_REMOVE;
}

// For a width of 320, a move-in from the right goes from 320 through 240 at progress 0.25 to 0,
// while a push from the left goes from 0 through 80 to 320. Other kinds keep an offset of 0, yet
// the timer still ends them.
void WidgetHolder::step(double progress) {
  if (!widget_ || !animation_) return;
  const auto& a = *animation_;
  double width = view_.frame().width;
  double dx = 0;
  if (a.type == kTransitionMoveIn) {
    if (a.subtype == kTransitionFromRight) dx = width * (1 - progress);
    else if (a.subtype == kTransitionFromLeft) dx = -width * (1 - progress);
  } else if (a.type == kTransitionPush) {
    if (a.subtype == kTransitionFromLeft) dx = width * progress;
    else if (a.subtype == kTransitionFromRight) dx = -width * progress;
  }
  auto& placement = placementOf(widget_);
  if (placement.dx == dx) return;
  placement.dx = dx;
  if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_widget_queue_allocate(parent);
}

// Ends the running transition. The done callback may destroy this peer, so it
// runs last (or later on the main loop when `deferDone`).
void WidgetHolder::finishAnimation(bool finished, bool deferDone) {
  if (!animation_) return;
  // Taken out of the member first, so a callback that starts another transition finds none running
  // and cannot have its new one cleared here.
  std::unique_ptr<Animation> animation = std::move(animation_);
  if (animation->tick && widget_) gtk_widget_remove_tick_callback(widget_, animation->tick);
  if (animation->timeout) g_source_remove(animation->timeout);
  if (widget_) {
    auto& placement = placementOf(widget_);
    if (placement.dx != 0) {
      placement.dx = 0;
      if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_widget_queue_allocate(parent);
    }
  }
  auto done = std::move(animation->done);
  if (!done) return;
  // The posted closure holds only the callback and the flag, not this holder, which may be gone by
  // then.
  if (deferDone) runLoop().post([done = std::move(done), finished] { done(finished); });
  else done(finished);
}

}  // namespace platform::gtkimpl
