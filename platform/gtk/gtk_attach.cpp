// A program that owns its GTK window: a plain view laid over one of its
// widgets, a window for a program without one, and a non-blocking step of the
// main loop.
#include <gtk/gtk.h>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_internal.h"

namespace platform {

namespace {

// The overlay that the view's widget goes into: the given one, or one put
// between the window and its child.
GtkOverlay* overlayFor(GtkWidget* widget) {
  if (GTK_IS_OVERLAY(widget)) return GTK_OVERLAY(widget);
  if (!GTK_IS_WINDOW(widget)) return nullptr;
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* child = gtk_window_get_child(window);
  if (child && GTK_IS_OVERLAY(child)) return GTK_OVERLAY(child);
  GtkWidget* overlay = gtk_overlay_new();
  if (child) {
    g_object_ref(child);
    gtk_window_set_child(window, nullptr);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), child);
    g_object_unref(child);
  }
  gtk_window_set_child(window, overlay);
  return GTK_OVERLAY(overlay);
}

GtkOverlay*& attachedOverlay() {
  static GtkOverlay* overlay = nullptr;  // weak pointer
  return overlay;
}

}  // namespace

namespace gtkimpl {

void setAttachedOverlay(GtkOverlay* overlay) {
  GtkOverlay*& slot = attachedOverlay();
  if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
  slot = overlay;
  if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
}

GtkOverlay* alertHost() {
  GtkOverlay* attached = attachedOverlay();
  if (attached && gtk_widget_get_root(GTK_WIDGET(attached))) return attached;
  GtkWindow* window = applicationGtkWindow();
  return window ? overlayOfWindow(window) : nullptr;
}

}  // namespace gtkimpl

std::optional<Rect> widgetBounds(void* gtkWidget) {
  if (!gtkWidget || !GTK_IS_WIDGET(gtkWidget)) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(gtkWidget);
  int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if ((width <= 0 || height <= 0) && GTK_IS_WINDOW(widget))
    gtk_window_get_default_size(GTK_WINDOW(widget), &width, &height);
  if ((width <= 0 || height <= 0)) {
    GtkRoot* root = gtk_widget_get_root(widget);
    if (root && GTK_IS_WINDOW(root)) gtk_window_get_default_size(GTK_WINDOW(root), &width, &height);
  }
  if (width <= 0 || height <= 0) return std::nullopt;
  return Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
}

std::shared_ptr<View> attachOverWidget(void* gtkWindowOrOverlay, std::string* error) {
  if (!gtkWindowOrOverlay || !G_TYPE_CHECK_INSTANCE_TYPE(gtkWindowOrOverlay, GTK_TYPE_WIDGET)) {
    if (error) *error = "not a GTK widget";
    return nullptr;
  }
  GtkOverlay* overlay = overlayFor(GTK_WIDGET(gtkWindowOrOverlay));
  if (!overlay) {
    if (error) *error = "neither a GtkWindow nor a GtkOverlay";
    return nullptr;
  }
  auto view = std::make_shared<View>(widgetBounds(gtkWindowOrOverlay).value_or(Rect{}));
  gtkimpl::WidgetHolder* holder = gtkimpl::holderOf(*view);
  if (!holder || !holder->widget()) {
    if (error) *error = "the GTK backend is not installed";
    return nullptr;
  }
  GtkWidget* box = holder->widget();
  gtkimpl::setBoxPassThrough(box, true);
  // The view follows the size the game's widget is given (a resize,
  // fullscreen), and its subviews follow it as their autoresizing says.
  std::weak_ptr<View> weak = view;
  gtkimpl::setBoxSizeHandler(box, [weak](int width, int height) {
    if (auto v = weak.lock())
      if (width > 0 && height > 0) v->setFrame({0, 0, static_cast<double>(width), static_cast<double>(height)});
  });
  // Frames are in the window's logical pixels; a new scale factor lays the
  // content out again (web views render at the new scale themselves).
  g_signal_connect(box, "notify::scale-factor", G_CALLBACK(+[](GtkWidget* widget, GParamSpec*, gpointer) {
                     gtk_widget_queue_resize(widget);
                   }),
                   nullptr);
  gtk_overlay_add_overlay(overlay, box);
  gtkimpl::setAttachedOverlay(overlay);
  return view;
}

void* newProgramWindow(int width, int height, const std::string& title) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, width, height);
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer) -> gboolean {
                     quitMainLoop();
                     return FALSE;
                   }),
                   nullptr);
  gtk_window_present(window);
  return window;
}

void iterateMainLoop() {
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace platform
