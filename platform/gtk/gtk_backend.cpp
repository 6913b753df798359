// The GTK backend: peers for every view kind, the GLib run loop, main-loop
// helpers and window snapshots.
#include "platform/gtk/gtk_backend.h"

#include <webkit/webkit.h>

#include <utility>

#include "platform/backend.h"
#include "platform/bundle.h"
#include "platform/glib_run_loop.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/tls.h"

namespace platform {

namespace {

class GtkBackend : public Backend {
 public:
  std::unique_ptr<ViewPeer> makePeer(View& view, ViewKind kind) override {
    return gtkimpl::makeNativePeer(view, kind);
  }
  RunLoop& runLoop() override { return glibRunLoop(); }
  std::string webContentProblem() override { return gtkimpl::webContentProblem(); }
};

GMainLoop* mainLoop = nullptr;
bool installed = false;

}  // namespace

namespace gtkimpl {

void windowClosedByUser() {
  if (mainLoop && !anyWindowVisible()) g_main_loop_quit(mainLoop);
}

}  // namespace gtkimpl

bool installGtkBackend(const GtkBackendOptions& options) {
  if (!installed) {
    if (options.x11Only) gdk_set_allowed_backends("x11");
    if (!gtk_init_check()) return false;
    gtkimpl::installWebTlsTrust();
    installed = true;
  }
  if (!Application::getInstance().mainScreenBounds())
    Application::getInstance().setMainScreenBounds(options.screenBounds.value_or(Rect{0, 0, 1024, 768}));
  std::string title = options.windowTitle;
  if (title.empty()) title = Bundle::main().stringForKey("CFBundleDisplayName").value_or("");
  gtkimpl::defaultWindowTitle() = title;
  setBackend(std::make_shared<GtkBackend>());
  // The SDK's first request (its start report) comes soon after.
  preloadSystemTrust();
  return true;
}

bool runUntil(std::function<bool()> done, double timeoutSeconds) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * 1e6);
  // A steady wake-up so that a condition changed outside any source is seen.
  guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  gtkimpl::refreshWindowPresence();
  bool met = done();
  while (!met && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(wake);
  return met;
}

// A quit asked for while no loop runs (e.g. from a callback told before the
// game called run()) ends the next run at once instead of being lost.
static bool quitPending = false;

void runMainLoop() {
  if (mainLoop) return;
  if (std::exchange(quitPending, false)) return;
  gtkimpl::refreshWindowPresence();
  mainLoop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(mainLoop);
  g_main_loop_unref(mainLoop);
  mainLoop = nullptr;
}

void quitMainLoop() {
  if (mainLoop) g_main_loop_quit(mainLoop);
  else quitPending = true;
}

void* gtkWindowHandle(const Window& window) { return gtkimpl::gtkWindowOf(window); }

bool snapshotWindow(Window& window, const std::string& pngPath) {
  GtkWindow* gtkWindow = gtkimpl::gtkWindowOf(window);
  if (!gtkWindow) return false;
  GtkWidget* widget = GTK_WIDGET(gtkWindow);
  if (!gtk_widget_get_visible(widget)) gtk_window_present(gtkWindow);
  // Let frames pass so that web content has been drawn: WebKit paints in its
  // own process and hands the result over a few frames after a load ends.
  gint64 earliest = g_get_monotonic_time() + 400000;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
    gint64 start = gdk_frame_clock_get_frame_counter(clock);
    runUntil(
        [&] {
          gtk_widget_queue_draw(widget);
          return gdk_frame_clock_get_frame_counter(clock) >= start + 8 && g_get_monotonic_time() >= earliest;
        },
        3.0);
  } else {
    runUntil([&] { return gtk_widget_get_mapped(widget) && g_get_monotonic_time() >= earliest; }, 3.0);
  }
  GtkWidget* content = gtk_window_get_child(gtkWindow);
  if (!content) return false;
  int width = gtk_widget_get_width(content);
  int height = gtk_widget_get_height(content);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(gtkWindow));
  if (width <= 0 || height <= 0 || !renderer) return false;

  GdkPaintable* paintable = gtk_widget_paintable_new(content);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  g_object_unref(paintable);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return false;
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_render_node_unref(node);
  if (!texture) return false;
  bool saved = gdk_texture_save_to_png(texture, pngPath.c_str());
  g_object_unref(texture);
  return saved;
}

bool tapAt(Window& window, Point point) {
  GtkWindow* gtkWindow = gtkimpl::gtkWindowOf(window);
  GtkWidget* content = gtkWindow ? gtk_window_get_child(gtkWindow) : nullptr;
  if (!content) return false;
  GtkWidget* hit = gtk_widget_pick(content, point.x, point.y, GTK_PICK_DEFAULT);
  while (hit && hit != content && !GTK_IS_BUTTON(hit)) hit = gtk_widget_get_parent(hit);
  if (!hit || !GTK_IS_BUTTON(hit)) return false;
  g_signal_emit_by_name(hit, "clicked");
  return true;
}

}  // namespace platform
