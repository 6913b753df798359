/*
 * Holds the chosen backend and supplies a run loop built on GLib's default main context for when
 * there is none. Posted functions and timers both become GLib sources that fire once and own their
 * callback through a destroy notify. The loop maps its timer ids to GLib source ids so that a
 * pending timer can be cancelled.
 */
#include "platform/backend.h"

#include <glib.h>

#include <map>
#include <memory>

#include "platform/glib_run_loop.h"

namespace platform {
namespace {

class GLibRunLoop : public RunLoop {
 public:
  void post(std::function<void()> fn) override {
    if (fn) postToMainContext(std::move(fn));
  }

  TimerId addTimer(double seconds, std::function<void()> fn) override {
    TimerId id = ++lastId_;
    // The id is still unique but is not recorded, so cancelling it does nothing.
    if (!fn) return id;
    // Written as a negation so that NaN, like a negative delay, becomes zero.
    if (!(seconds > 0)) seconds = 0;
    auto* timer = new Timer{this, id, std::move(fn)};
    // Rounds to the nearest millisecond: 0.0166 s gives 17. Delays above 4,000,000 s are capped,
    // since the product would soon pass what a 32-bit guint can hold.
    guint ms = seconds > 4e6 ? G_MAXUINT : static_cast<guint>(seconds * 1000 + 0.5);
    sources_[id] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timer*>(data);
          // Forgotten before fn runs, so a callback that cancels its own id finds no entry and
          // does not remove the source that is running it.
          t->loop->sources_.erase(t->id);
          auto fn = std::move(t->fn);
          fn();
          return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    return id;
  }

  void cancelTimer(TimerId id) override {
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    guint source = it->second;
    sources_.erase(it);
    // Removing the source runs its destroy notify, which deletes the Timer and the function in it.
    g_source_remove(source);
  }

  double now() const override { return static_cast<double>(g_get_real_time()) / 1e6; }

 private:
  struct Timer {
    GLibRunLoop* loop;
    TimerId id;
    std::function<void()> fn;
  };
  TimerId lastId_ = 0;
  std::map<TimerId, guint> sources_;
};

// Chosen once and never destroyed, like the run loop it supplies.
std::shared_ptr<Backend>& current() {
  static auto* b = new std::shared_ptr<Backend>;
  return *b;
}

}  // namespace

RunLoop& glibRunLoop() {
  static GLibRunLoop loop;
  return loop;
}

void postToMainContext(std::function<void()> fn) { postToContext(g_main_context_default(), std::move(fn)); }

void postToContext(GMainContext* context, std::function<void()> fn) {
  // Always queued: g_main_context_invoke would run fn at once on a thread
  // that happens to acquire the context.
  auto* task = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; this puts posted work level with the timers, so that
  // busy timers do not hold it back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  // The context keeps its own reference from the attach. The task is deleted by the destroy notify
  // once the source is removed after its single run.
  g_source_unref(source);
}

void setBackend(std::shared_ptr<Backend> b) { current() = std::move(b); }

Backend* backend() { return current().get(); }

RunLoop& runLoop() {
  // Looked up on each call, so a backend set later takes over from the GLib loop.
  if (Backend* b = backend()) return b->runLoop();
  return glibRunLoop();
}

}  // namespace platform
