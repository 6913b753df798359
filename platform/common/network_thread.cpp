#include "platform/common/network_thread.h"

#include <mutex>
#include <thread>

#include "platform/common/background_priority.h"
#include "platform/common/per_process.h"
#include "platform/glib_run_loop.h"

namespace platform {
namespace {

// Started on first use and never joined: like the worker pool, it lives until
// the process ends (a forked child starts one of its own when it needs one).
class NetworkThread {
 public:
  GMainContext* context() {
    std::call_once(started_, [this] {
      context_ = g_main_context_new();
      std::thread([context = context_] {
        lowerThisThreadsPriority();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
      }).detach();
    });
    return context_;
  }

 private:
  std::once_flag started_;
  GMainContext* context_ = nullptr;
};

}  // namespace

GMainContext* networkContext() { return perProcess<NetworkThread>().context(); }

void runOnNetworkThread(std::function<void()> fn) { postToContext(networkContext(), std::move(fn)); }

}  // namespace platform
