// Telling when a widget has been drawn: the frame after which it is on screen.
#include "platform/backend.h"
#include "platform/gtk/gtk_internal.h"

namespace platform::gtkimpl {

namespace {

// One wait for a widget's first drawn frame. It waits for the widget to be
// mapped, then for the end of a frame painted while it is. The "map" handler
// owns the wait: a widget destroyed first ends it without a call.
struct DrawnWait {
  GtkWidget* widget = nullptr;  // while the "map" handler is connected
  GdkFrameClock* clock = nullptr;
  gulong mapHandler = 0, paintHandler = 0;
  std::function<void()> done;

  void stopPaint() {
    if (clock && paintHandler) g_signal_handler_disconnect(clock, paintHandler);
    if (clock) g_object_unref(clock);
    clock = nullptr;
    paintHandler = 0;
  }
};

// The "map" handler went (the widget was destroyed, or the wait ended).
void onMapHandlerGone(gpointer data, GClosure*) {
  auto* wait = static_cast<DrawnWait*>(data);
  wait->widget = nullptr;
  wait->mapHandler = 0;
  wait->stopPaint();
  delete wait;
}

void onPainted(GdkFrameClock*, gpointer data) {
  auto* wait = static_cast<DrawnWait*>(data);
  if (!gtk_widget_get_mapped(wait->widget)) {
    // Unmapped again before this frame: wait for the next time it shows.
    wait->stopPaint();
    return;
  }
  auto done = std::move(wait->done);
  g_signal_handler_disconnect(wait->widget, wait->mapHandler);  // deletes the wait
  // Not inside the frame: the caller may change widgets.
  runLoop().post(std::move(done));
}

void waitForPaint(DrawnWait* wait) {
  if (wait->paintHandler) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(wait->widget);
  if (!clock) return;
  wait->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  wait->paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(&onPainted), wait);
  gtk_widget_queue_draw(wait->widget);
}

void onMapped(GtkWidget*, gpointer data) { waitForPaint(static_cast<DrawnWait*>(data)); }

}  // namespace

void callWhenDrawn(GtkWidget* widget, std::function<void()> done) {
  auto* wait = new DrawnWait;
  wait->widget = widget;
  wait->done = std::move(done);
  wait->mapHandler = g_signal_connect_data(widget, "map", G_CALLBACK(&onMapped), wait, &onMapHandlerGone, GConnectFlags{});
  if (gtk_widget_get_mapped(widget)) waitForPaint(wait);
}

}  // namespace platform::gtkimpl
