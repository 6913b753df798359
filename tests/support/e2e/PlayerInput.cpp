/*
 * Sends input through a separate X connection of its own, so events reach GTK from the server like
 * those of real devices. Apart from ready(), the methods use the display and window id unchecked,
 * so a test must see ready() return true first. Each ends with XSync, which waits until the server
 * has processed the requests.
 */
#include "tests/support/e2e/PlayerInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace kelo::testing {

struct PlayerInput::Connection {
  Display* display = nullptr;
};

namespace {

::Window xidOf(GtkWidget* window) {
  // A window that is not realized has no surface, and one on another GDK backend has no X id; both
  // give 0.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

}  // namespace

PlayerInput::PlayerInput(GtkWidget* window) : window_(window), x_(std::make_unique<Connection>()) {
  x_->display = XOpenDisplay(nullptr);
}

PlayerInput::~PlayerInput() {
  if (x_->display) XCloseDisplay(x_->display);
}

bool PlayerInput::ready() const { return x_->display && xidOf(window_) != 0; }

void PlayerInput::focusWindow() {
  XSetInputFocus(x_->display, xidOf(window_), RevertToParent, CurrentTime);
  XSync(x_->display, False);
}

void PlayerInput::click(int x, int y) {
  // From the content's coordinates to the X window's: past the window's
  // decorations (a title bar, a shadow) that GTK draws itself.
  GtkWidget* content = gtk_window_get_child(GTK_WINDOW(window_));
  // For example, a click at (100, 50) in a content widget placed at (0, 47), with a surface offset
  // of (14, 12), lands at (114, 109) of the X window.
  graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out = in;
  if (!content || !gtk_widget_compute_point(content, window_, &in, &out)) out = in;
  double surfaceX = 0, surfaceY = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window_), &surfaceX, &surfaceY);
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  XTranslateCoordinates(x_->display, xidOf(window_), DefaultRootWindow(x_->display),
                        static_cast<int>(out.x + surfaceX), static_cast<int>(out.y + surfaceY), &rootX, &rootY, &child);
  // The pointer comes from one pixel away, as a hand moves it.
  XTestFakeMotionEvent(x_->display, -1, rootX - 1, rootY - 1, CurrentTime);
  XTestFakeMotionEvent(x_->display, -1, rootX, rootY, 10);
  XSync(x_->display, False);
  // The last argument is a delay in milliseconds: the button goes down after 10 and up 40 later.
  XTestFakeButtonEvent(x_->display, 1, True, 10);
  XTestFakeButtonEvent(x_->display, 1, False, 40);
  XSync(x_->display, False);
}

void PlayerInput::press(const char* key) {
  // A keysym is reduced to its physical key and no modifier is held, so "P" presses the same key
  // as "p".
  KeyCode code = XKeysymToKeycode(x_->display, XStringToKeysym(key));
  XTestFakeKeyEvent(x_->display, code, True, CurrentTime);
  XTestFakeKeyEvent(x_->display, code, False, CurrentTime);
  XSync(x_->display, False);
}

void PlayerInput::resize(int width, int height) {
  XResizeWindow(x_->display, xidOf(window_), static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x_->display, False);
}

}  // namespace kelo::testing
