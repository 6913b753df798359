#include "platform/headless/headless_backend.h"

#include <stdexcept>

#include "platform/alert_view.h"
#include "platform/application.h"
#include "platform/headless/fake_transport.h"
#include "platform/url_connection.h"

namespace platform::headless {

// ---- VirtualRunLoop -----------------------------------------------------------

void VirtualRunLoop::post(std::function<void()> fn) {
  if (fn) tasks_.push_back(std::move(fn));
}

TimerId VirtualRunLoop::addTimer(double seconds, std::function<void()> fn) {
  TimerId id = ++lastId_;
  if (!fn) return id;
  if (!(seconds > 0)) seconds = 0;
  double due = now_ + seconds;
  timers_.emplace(Timer{due, id}, std::move(fn));
  dueById_[id] = due;
  return id;
}

void VirtualRunLoop::cancelTimer(TimerId id) {
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return;
  timers_.erase(Timer{it->second, id});
  dueById_.erase(it);
}

std::size_t VirtualRunLoop::runUntilIdle() {
  constexpr std::size_t kLimit = 1'000'000;
  std::size_t ran = 0;
  while (!tasks_.empty()) {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
    if (++ran > kLimit) throw std::runtime_error("the run loop never became idle");
  }
  return ran;
}

std::optional<double> VirtualRunLoop::nextTimerIn() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.due - now_;
}

bool VirtualRunLoop::fireNextTimer() {
  runUntilIdle();
  if (timers_.empty()) return false;
  auto it = timers_.begin();
  Timer timer = it->first;
  auto fn = std::move(it->second);
  timers_.erase(it);
  dueById_.erase(timer.id);
  if (timer.due > now_) now_ = timer.due;
  fn();
  runUntilIdle();
  return true;
}

void VirtualRunLoop::advance(double seconds) {
  double target = now_ + (seconds > 0 ? seconds : 0);
  runUntilIdle();
  while (!timers_.empty() && timers_.begin()->first.due <= target) fireNextTimer();
  now_ = target;
  runUntilIdle();
}

// ---- Peers ----------------------------------------------------------------------

namespace {

class HeadlessViewPeer : public ViewPeer {};

class HeadlessAlertPeer : public AlertPeer {
 public:
  void show() override {}
  void dismiss(bool) override {}
};

class HeadlessWebViewPeer : public WebViewPeer {
 public:
  explicit HeadlessWebViewPeer(View& owner) : owner_(owner) {}

  void load(const URLRequest& request) override {
    loads.push_back(request);
    std::weak_ptr<View> weak = owner_.weak_from_this();
    platform::runLoop().post([weak, request] {
      auto view = weak.lock();
      if (!view) return;
      auto& webView = static_cast<WebView&>(*view);
      auto* self = dynamic_cast<HeadlessWebViewPeer*>(webView.peer());
      if (!self) return;
      self->navigate(webView, request, NavigationType::Other, {"", true});
    });
  }

  void evaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
  NavigationSource currentNavigationSource() const override { return source_; }
  std::string currentURL() const override { return url_; }

  bool navigate(WebView& webView, const URLRequest& request, NavigationType type, NavigationSource source) {
    NavigationSource previous = source_;
    source_ = source;
    bool allowed = webView.decideNavigation(request, type);
    source_ = previous;
    if (allowed && source.mainFrame) {
      url_ = request.url;
      loading = true;
    }
    return allowed;
  }

  std::vector<URLRequest> loads;
  std::vector<std::string> scripts;
  bool loading = false;

 private:
  View& owner_;
  NavigationSource source_;
  std::string url_;
};

HeadlessWebViewPeer& webPeer(WebView& webView) {
  auto* peer = dynamic_cast<HeadlessWebViewPeer*>(webView.peer());
  if (!peer) throw std::logic_error("the web view was not made on the headless backend");
  return *peer;
}

std::weak_ptr<HeadlessBackend>& installed() {
  static std::weak_ptr<HeadlessBackend> b;
  return b;
}

}  // namespace

// ---- Backend -----------------------------------------------------------------------

HeadlessBackend::HeadlessBackend() : transport_(std::make_shared<FakeTransport>()) {}

std::unique_ptr<ViewPeer> HeadlessBackend::makePeer(View& view, ViewKind kind) {
  switch (kind) {
    case ViewKind::Web:
      return std::make_unique<HeadlessWebViewPeer>(view);
    case ViewKind::Alert:
      return std::make_unique<HeadlessAlertPeer>();
    default:
      return std::make_unique<HeadlessViewPeer>();
  }
}

std::shared_ptr<HeadlessBackend> installHeadlessBackend() {
  auto backend = std::make_shared<HeadlessBackend>();
  setBackend(backend);
  setTransport(backend->transport_);
  installed() = backend;
  std::weak_ptr<HeadlessBackend> weak = backend;
  Application::shared().setOpenURLHandler([weak](const std::string& url) {
    auto b = weak.lock();
    if (!b) return false;
    b->opened_.push_back(url);
    return b->openURLResult;
  });
  return backend;
}

HeadlessBackend* headlessBackend() {
  auto b = installed().lock();
  if (!b || platform::backend() != b.get()) return nullptr;
  return b.get();
}

// ---- Web view test API -------------------------------------------------------------

const std::vector<URLRequest>& loads(WebView& webView) { return webPeer(webView).loads; }

const std::vector<std::string>& scripts(WebView& webView) { return webPeer(webView).scripts; }

bool offerNavigation(WebView& webView, const std::string& url, NavigationSource source, NavigationType type) {
  URLRequest request;
  request.url = url;
  return webPeer(webView).navigate(webView, request, type, source);
}

bool isLoading(WebView& webView) { return webPeer(webView).loading; }

void finishLoad(WebView& webView) {
  auto& peer = webPeer(webView);
  if (!peer.loading) throw std::logic_error("finishLoad: no load is pending");
  peer.loading = false;
  webView.notifyFinished();
}

void failLoad(WebView& webView, const Error& error) {
  auto& peer = webPeer(webView);
  if (!peer.loading) throw std::logic_error("failLoad: no load is pending");
  peer.loading = false;
  webView.notifyFailed(error);
}

void runAlert(WebView& webView, const std::string& message) { webView.notifyAlert(message); }

void clearRecords(WebView& webView) {
  auto& peer = webPeer(webView);
  peer.loads.clear();
  peer.scripts.clear();
}

}  // namespace platform::headless
