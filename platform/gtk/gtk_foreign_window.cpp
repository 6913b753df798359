// A borderless GTK window kept over an X11 window of another toolkit: marked
// transient for it (WM_TRANSIENT_FOR), moved and sized with it each step, and
// given the keyboard focus back while it is shown.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/gtk/foreign_window.h"

namespace platform {

namespace {

// The foreign window's place, read afresh from the X server at each step, drives the whole cover.
// State::step compares that reading with the last one applied, then hides, shows or moves the
// cover and brings the keyboard focus back. overX11 must realize the GTK window first, since the
// Xlib calls on the cover need its X id. follow() and the loop timer both go through step, sharing
// its timestamp and its gone flag.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  // Leaves viewable out: step tests it separately, so equality only tells whether the cover has to
  // move.
  bool operator==(const Geometry& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
};

// Where `window` is on the screen; false when it no longer exists.
bool readGeometry(GdkDisplay* display, Window window, Geometry* out) {
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // A destroyed window makes these requests raise an X error, which GDK would otherwise treat as
  // fatal; the trap turns it into a false result.
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  Status read = XGetWindowAttributes(xdisplay, window, &attributes);
  Window child = 0;
  // attributes.x and y are relative to the parent, often a window manager's frame, so the origin
  // is translated to the root: a window at (4, 28) in a frame at (100, 100) gives (104, 128).
  Bool translated = read && XTranslateCoordinates(xdisplay, window, attributes.root, 0, 0, &out->x, &out->y, &child);
  bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (!read || !translated || failed) return false;
  out->width = attributes.width;
  out->height = attributes.height;
  out->viewable = attributes.map_state == IsViewable;
  return true;
}

// Whether `window` is `ancestor` or lies inside it.
bool isWithin(Display* xdisplay, Window window, Window ancestor) {
  // Climbs from window to parent, at most 16 levels. A window of 0, meaning no focus, is within
  // nothing.
  for (int depth = 0; window && depth < 16; ++depth) {
    if (window == ancestor) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(xdisplay, window, &root, &parent, &children, &count)) return false;
    // Xlib allocates the child list even though only the parent is wanted here.
    if (children) XFree(children);
    if (parent == root) return false;
    window = parent;
  }
  return false;
}

void installTransparentStyle(GdkDisplay* display) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, "window.foreign-cover { background: transparent; }", -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider.
  g_object_unref(provider);
}

}  // namespace

struct ForeignWindowCover::State {
  GdkDisplay* display = nullptr;
  Window foreign = 0;
  GtkWindow* window = nullptr;
  Geometry last;
  bool placed = false;
  bool gone = false;
  gint64 lastStep = 0;
  guint timer = 0;
  bool (*shown)(void*) = nullptr;
  void* shownData = nullptr;

  // Valid only once the window is realized, which is when its surface exists.
  Window own() const { return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))); }
  Display* xdisplay() const { return gdk_x11_display_get_xdisplay(display); }

  void place(const Geometry& where) {
    gdk_x11_display_error_trap_push(display);
    // GTK 4 has no call to position a toplevel, so the move goes straight to the X server.
    XMoveResizeWindow(xdisplay(), own(), where.x, where.y, static_cast<unsigned>(where.width),
                      static_cast<unsigned>(where.height));
    gdk_x11_display_error_trap_pop_ignored(display);
    gtk_window_set_default_size(window, where.width, where.height);
    last = where;
    placed = true;
  }

  // The window manager places a window when it maps it: the cover asks for
  // the foreign window's place as its own.
  void hintPlace(const Geometry& where) {
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = where.x;
    hints.y = where.y;
    hints.width = where.width;
    hints.height = where.height;
    XSetWMNormalHints(xdisplay(), own(), &hints);
  }

  void takeFocusBack() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(xdisplay(), &focus, &revert);
    // Focus is taken only from the foreign window or its descendants; when a third program has it,
    // it stays there.
    if (focus == own() || !isWithin(xdisplay(), focus, foreign)) return;
    gdk_x11_display_error_trap_push(display);
    // The server rejects this while the cover is not yet viewable, as can happen right after it is
    // presented. The error is dropped and the next step tries again.
    XSetInputFocus(xdisplay(), own(), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  bool step(bool wanted) {
    lastStep = g_get_monotonic_time();
    if (gone) return false;
    Geometry now;
    if (!readGeometry(display, foreign, &now)) {
      // Permanent, because the X server may give the same id to an unrelated window later.
      gone = true;
      gtk_widget_set_visible(GTK_WIDGET(window), false);
      return false;
    }
    bool show = wanted && now.viewable && now.width > 0 && now.height > 0;
    bool visible = gtk_widget_get_visible(GTK_WIDGET(window));
    if (!show) {
      if (visible) gtk_widget_set_visible(GTK_WIDGET(window), false);
      return true;
    }
    if (!visible) {
      // The hint must be set before mapping, when the window manager reads it; the second place()
      // corrects a manager that chose another spot anyway.
      hintPlace(now);
      place(now);
      gtk_window_present(window);
      place(now);
    } else if (!(now == last)) {
      // Skips the X request on steps where nothing moved.
      place(now);
    }
    takeFocusBack();
    return true;
  }
};

ForeignWindowCover::ForeignWindowCover(std::unique_ptr<State> state) : state_(std::move(state)) {}

ForeignWindowCover::~ForeignWindowCover() {
  // The timer holds a raw pointer to State, so it must go before State is freed.
  if (state_->timer) g_source_remove(state_->timer);
  if (state_->window) gtk_window_destroy(state_->window);
}

std::unique_ptr<ForeignWindowCover> ForeignWindowCover::overX11(unsigned long xid, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return nullptr;
  };
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("the display is not an X11 display");
  auto state = std::make_unique<State>();
  state->display = display;
  state->foreign = static_cast<Window>(xid);
  Geometry where;
  // Both failures return before a GTK window exists, so dropping the bare State leaks nothing.
  if (!xid || !readGeometry(display, state->foreign, &where)) return fail("no X11 window has this id");

  installTransparentStyle(display);
  state->window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_decorated(state->window, FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(state->window), "foreign-cover");
  gtk_window_set_default_size(state->window, where.width > 0 ? where.width : 1, where.height > 0 ? where.height : 1);
  // Creates the X window without showing it, so the transient hint is in place before the first
  // mapping.
  gtk_widget_realize(GTK_WIDGET(state->window));
  // The window manager keeps a transient window above the one it belongs to.
  XSetTransientForHint(state->xdisplay(), state->own(), state->foreign);
  state->last = where;
  return std::unique_ptr<ForeignWindowCover>(new ForeignWindowCover(std::move(state)));
}

void* ForeignWindowCover::gtkWindow() const { return state_->window; }

Rect ForeignWindowCover::foreignBounds() const {
  const Geometry& g = state_->last;
  return Rect{static_cast<double>(g.x), static_cast<double>(g.y), static_cast<double>(g.width),
              static_cast<double>(g.height)};
}

bool ForeignWindowCover::follow(bool shown) { return state_->step(shown); }

bool ForeignWindowCover::foreignGone() const { return state_->gone; }

// Replaces an earlier timer. The 8000 below is in microseconds, half the default 16 ms: a step
// made 3 ms ago skips this tick, one made 12 ms ago does not.
void ForeignWindowCover::followOnLoop(bool (*shown)(void* data), void* data, int intervalMs) {
  if (state_->timer) g_source_remove(state_->timer);
  state_->shown = shown;
  state_->shownData = data;
  state_->timer = g_timeout_add(
      static_cast<guint>(intervalMs > 0 ? intervalMs : 16),
      [](gpointer raw) -> gboolean {
        auto* state = static_cast<State*>(raw);
        // A step the program made itself within the last half interval is enough.
        if (g_get_monotonic_time() - state->lastStep < 8000) return G_SOURCE_CONTINUE;
        state->step(state->shown(state->shownData));
        if (!state->gone) return G_SOURCE_CONTINUE;
        // GLib drops the source on return, so the id is cleared to keep the destructor from
        // removing it again.
        state->timer = 0;
        return G_SOURCE_REMOVE;
      },
      state_.get());
}

}  // namespace platform
