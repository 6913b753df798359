/*
 * Drives tests without a screen, a network or real time: posted tasks and timers wait in queues
 * until the test runs them, and the web view is modelled as one page with frames. App loads and
 * page messages pass through the run loop, while navigations the test offers ask the delegate at
 * once. Both kinds of navigation meet in navigate(), which updates the page when a main-frame load
 * is allowed. The free functions at the end reach that model through webPeer(), and an allowed
 * load stays pending until finishLoad or failLoad.
 */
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

// An empty fn uses up an id but stores nothing, so cancelling that id later does nothing.
TimerId VirtualRunLoop::addTimer(double seconds, std::function<void()> fn) {
  TimerId id = ++lastId_;
  if (!fn) return id;
  // Written as a negated test so that NaN becomes 0 along with negative delays; a NaN due time
  // would break the ordering of timers_.
  if (!(seconds > 0)) seconds = 0;
  double due = now_ + seconds;
  timers_.emplace(Timer{due, id}, std::move(fn));
  // timers_ is sorted by due time and dueById_ finds that time from an id. Each entry must be
  // added to and removed from both maps together, or cancelTimer could not rebuild the key.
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
    // The task leaves the queue before it runs, so it may post more tasks or run the loop itself
    // without being run twice.
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
    // Counts after running: the 1,000,001st task in one call still runs, then the exception leaves
    // the remaining tasks queued.
    if (++ran > kLimit) throw std::runtime_error("the run loop never became idle");
  }
  return ran;
}

std::optional<double> VirtualRunLoop::nextTimerIn() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.due - now_;
}

bool VirtualRunLoop::fireNextTimer() {
  // Tasks already posted go first, since they may add an earlier timer or cancel the one that
  // would fire.
  runUntilIdle();
  if (timers_.empty()) return false;
  auto it = timers_.begin();
  Timer timer = it->first;
  auto fn = std::move(it->second);
  // Both entries go before fn runs, so a callback that cancels its own id finds nothing and one
  // that adds timers cannot disturb this one.
  timers_.erase(it);
  dueById_.erase(timer.id);
  // setNow may have moved the clock past the due time; a late timer fires at the present time
  // instead of turning the clock back.
  if (timer.due > now_) now_ = timer.due;
  fn();
  runUntilIdle();
  return true;
}

void VirtualRunLoop::advance(double seconds) {
  // The target is fixed before any callback runs. From 100, advance(10) aims at 110: a timer due
  // at 103 that adds one for 5 seconds later sees it fire at 108, within the same call.
  double target = now_ + (seconds > 0 ? seconds : 0);
  runUntilIdle();
  while (!timers_.empty() && timers_.begin()->first.due <= target) fireNextTimer();
  // Covers the stretch after the last timer that fired, or the whole distance if none was due.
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

// URL schemes are not case-sensitive: the engine hands the delegate the URL
// with its scheme in lower case.
std::string withLowercaseScheme(const std::string& url) {
  auto parsed = URL::parse(url);
  if (!parsed) return url;
  return asciiLowercase(parsed->scheme()) + ":" + parsed->resourceSpecifier();
}

// The page model: one main-frame document and the frames it embeds. Like the
// engine, a page with frames no longer says which frame a navigation came
// from; only the channel names its sender.
class HeadlessWebViewPeer : public WebViewPeer {
 public:
  explicit HeadlessWebViewPeer(View& owner) : owner_(owner) {}

  void load(const URLRequest& request) override {
    loads.push_back(request);
    // The task holds the view weakly and looks its peer up again when it runs, so a view destroyed
    // in between, or one with another kind of peer, drops the load. The request stays recorded
    // either way.
    std::weak_ptr<View> weak = owner_.weak_from_this();
    platform::runLoop().post([weak, request] {
      auto view = weak.lock();
      if (!view) return;
      auto& webView = static_cast<WebView&>(*view);
      auto* self = dynamic_cast<HeadlessWebViewPeer*>(webView.peer());
      if (!self) return;
      NavigationSource app;
      app.fromApp = true;
      self->navigate(webView, request, NavigationType::Other, app, true);
    });
  }

  void evaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
  // Like the engine: only the named frame, and only while it shows the named document.
  void evaluateJavaScriptIn(const std::string& script, const NavigationSource& document) override {
    if (document.frameId == kMainFrameId) {
      // A script meant for an earlier document is dropped silently: one addressed to document 3
      // does nothing once document_ is 4.
      if (document.document == document_) scripts.push_back(script);
      return;
    }
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (frames[i].frameId == document.frameId && frames[i].document == document.document)
        frameScripts[i].push_back(script);
  }
  NavigationSource currentNavigationSource() const override { return source_; }
  std::string currentURL() const override { return url_; }

  // replacesPage: the main frame navigates (an allowed load becomes the page).
  bool navigate(WebView& webView, URLRequest request, NavigationType type, NavigationSource source,
                bool replacesPage) {
    request.url = withLowercaseScheme(request.url);
    // source_ holds the sender just while the delegate decides, which is when
    // currentNavigationSource() is useful. Restoring the previous value lets a navigation started
    // inside the decision nest correctly.
    NavigationSource previous = source_;
    source_ = source;
    bool allowed = webView.decideNavigation(request, type);
    source_ = previous;
    if (allowed && replacesPage) {
      url_ = request.url;
      // The new number makes scripts addressed to the old page miss, and the frames go with that
      // page.
      ++document_;
      frames.clear();
      frameScripts.clear();
      loading = true;
    }
    return allowed;
  }

  NavigationSource mainFrameSource() const {
    return {documentOrigin(url_), true, url_, false, kMainFrameId, document_};
  }
  std::size_t addFrame(const std::string& url, const std::string& origin) {
    // Frame ids keep rising across pages while indexes restart: the first frame ever gets id 2,
    // and the first frame of the next page gets id 3 at index 0. A source kept from an old page
    // therefore matches no new frame.
    frames.push_back({origin, false, url, false, ++lastFrameId_, 1});
    frameScripts.emplace_back();
    return frames.size() - 1;
  }
  void replaceFrameDocument(std::size_t frame, const std::string& url, const std::string& origin) {
    auto& source = frames.at(frame);
    source.frameURL = url;
    source.frameOrigin = origin;
    // The frame keeps its id and index; the raised document number is what makes
    // evaluateJavaScriptIn skip scripts for the document it left.
    ++source.document;
  }
  // What the engine says about a navigation a page starts.
  NavigationSource pageNavigationSource() const { return frames.empty() ? mainFrameSource() : NavigationSource{"", false, "", false}; }

  std::vector<URLRequest> loads;
  std::vector<std::string> scripts;
  std::vector<NavigationSource> frames;
  std::vector<std::vector<std::string>> frameScripts;  // per frame, what was evaluated in it
  // A flag, not a count: a second allowed load while one is pending leaves a single finishLoad or
  // failLoad to answer both.
  bool loading = false;

 private:
  static constexpr std::uint64_t kMainFrameId = 1;
  View& owner_;
  NavigationSource source_;
  std::string url_;
  std::uint64_t document_ = 0;  // how many documents the main frame has had
  std::uint64_t lastFrameId_ = kMainFrameId;
};

HeadlessWebViewPeer& webPeer(WebView& webView) {
  auto* peer = dynamic_cast<HeadlessWebViewPeer*>(webView.peer());
  if (!peer) throw std::logic_error("the web view was not made on the headless backend");
  return *peer;
}

// Held weakly, so this record does not keep a backend alive.
std::weak_ptr<HeadlessBackend>& installed() {
  static std::weak_ptr<HeadlessBackend> b;
  return b;
}

}  // namespace

// ---- Backend -----------------------------------------------------------------------

HeadlessBackend::HeadlessBackend() : transport_(std::make_shared<FakeTransport>()) {}

void HeadlessBackend::runInBackground(std::function<void()> work, std::function<void()> done) {
  // If work throws, done is skipped and the exception leaves through the call that runs the loop.
  loop_.post([work = std::move(work), done = std::move(done)] {
    if (work) work();
    if (done) done();
  });
}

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
  // The application keeps this handler, so a strong pointer in it would keep the backend alive;
  // once the backend is gone the handler answers false.
  std::weak_ptr<HeadlessBackend> weak = backend;
  Application::getInstance().setOpenURLHandler([weak](const std::string& url) {
    auto b = weak.lock();
    if (!b) return false;
    b->opened_.push_back(url);
    return b->openURLResult;
  });
  return backend;
}

HeadlessBackend* headlessBackend() {
  auto b = installed().lock();
  // The backend may still exist after another one was set in its place, so being alive is not
  // enough. The pointer returned carries no ownership.
  if (!b || platform::backend() != b.get()) return nullptr;
  return b.get();
}

// ---- Web view test API -------------------------------------------------------------

const std::vector<URLRequest>& loads(WebView& webView) { return webPeer(webView).loads; }

const std::vector<std::string>& scripts(WebView& webView) { return webPeer(webView).scripts; }

bool offerNavigation(WebView& webView, const std::string& url, NavigationType type) {
  URLRequest request;
  request.url = url;
  auto& peer = webPeer(webView);
  return peer.navigate(webView, request, type, peer.pageNavigationSource(), true);
}

std::size_t addFrame(WebView& webView, const std::string& url, const std::string& origin) {
  return webPeer(webView).addFrame(url, origin);
}

void replaceFrameDocument(WebView& webView, std::size_t frame, const std::string& url, const std::string& origin) {
  auto& peer = webPeer(webView);
  if (frame >= peer.frames.size()) throw std::logic_error("replaceFrameDocument: no such frame");
  peer.replaceFrameDocument(frame, url, origin);
}

std::size_t frameCount(WebView& webView) { return webPeer(webView).frames.size(); }

const std::vector<std::string>& frameScripts(WebView& webView, std::size_t frame) {
  auto& peer = webPeer(webView);
  if (frame >= peer.frameScripts.size()) throw std::logic_error("frameScripts: no such frame");
  return peer.frameScripts[frame];
}

bool offerFrameNavigation(WebView& webView, std::size_t frame, const std::string& url) {
  auto& peer = webPeer(webView);
  if (frame >= peer.frames.size()) throw std::logic_error("offerFrameNavigation: no such frame");
  URLRequest request;
  request.url = url;
  // The frame number is just checked, not passed on. With replacesPage false, even an allowed
  // navigation leaves the URL, document number, frames and pending state untouched.
  return peer.navigate(webView, request, NavigationType::Other, peer.pageNavigationSource(), false);
}

void postMessage(WebView& webView, const std::string& text, std::optional<std::size_t> frame) {
  auto& peer = webPeer(webView);
  if (frame && *frame >= peer.frames.size()) throw std::logic_error("postMessage: no such frame");
  // The sender is copied at posting time, so the message still names the document that sent it if
  // the page navigates before the loop runs.
  NavigationSource sender = frame ? peer.frames[*frame] : peer.mainFrameSource();
  std::weak_ptr<View> weak = webView.weak_from_this();
  platform::runLoop().post([weak, text, sender] {
    if (auto view = weak.lock()) static_cast<WebView&>(*view).notifyMessage(text, sender);
  });
}

bool isLoading(WebView& webView) { return webPeer(webView).loading; }

void finishLoad(WebView& webView) {
  auto& peer = webPeer(webView);
  if (!peer.loading) throw std::logic_error("finishLoad: no load is pending");
  // Cleared before the delegate hears of it, so a load the delegate starts from the callback stays
  // pending; clearing afterwards would wipe it out.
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
  // Each list is emptied but kept, because frameScripts must stay index for index in step with
  // frames.
  for (auto& frame : peer.frameScripts) frame.clear();
}

}  // namespace platform::headless
