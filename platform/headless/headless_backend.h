#pragma once
// The test backend: a virtual clock, peers that record what they are asked to
// show, a scriptable web view and a fake transport. Nothing is drawn and
// nothing waits for real time.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/url.h"
#include "platform/web_view.h"

namespace platform::headless {

class FakeTransport;

// A run loop whose clock moves only when the test says so.
class VirtualRunLoop : public RunLoop {
 public:
  static constexpr double kDefaultEpoch = 1700000000.0;  // 14 November 2023

  void post(std::function<void()> fn) override;
  TimerId addTimer(double seconds, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override;
  double now() const override { return now_; }

  void setNow(double secondsSince1970) { now_ = secondsSince1970; }
  // Runs posted tasks (and those they post) until none is left; the clock
  // stands still. Returns how many ran. Throws when tasks never stop coming.
  std::size_t runUntilIdle();
  // Moves the clock forward, firing due timers in time order (equal times in
  // the order they were added) and running posted tasks after each.
  void advance(double seconds);
  // Advances to the next timer and fires it; false when there is none.
  bool fireNextTimer();
  std::size_t pendingTasks() const { return tasks_.size(); }
  std::size_t pendingTimers() const { return timers_.size(); }
  // Seconds from now until the next timer; nothing when there is none.
  std::optional<double> nextTimerIn() const;

 private:
  struct Timer {
    double due;
    TimerId id;
    bool operator<(const Timer& o) const { return due != o.due ? due < o.due : id < o.id; }
  };
  double now_ = kDefaultEpoch;
  TimerId lastId_ = 0;
  std::deque<std::function<void()>> tasks_;
  std::map<Timer, std::function<void()>> timers_;
  std::map<TimerId, double> dueById_;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  std::unique_ptr<ViewPeer> makePeer(View& view, ViewKind kind) override;
  RunLoop& runLoop() override { return loop_; }
  // Background work runs as one task of the virtual run loop, done right
  // after it: what a worker would do happens in order, on the test's thread.
  void runInBackground(std::function<void()> work, std::function<void()> done) override;
  VirtualRunLoop& loop() { return loop_; }
  FakeTransport& transport() { return *transport_; }
  std::shared_ptr<FakeTransport> transportPtr() { return transport_; }
  // Every URL handed to Application::openURL (the handler answers openURLResult).
  const std::vector<std::string>& openedURLs() const { return opened_; }
  bool openURLResult = true;

 private:
  friend std::shared_ptr<HeadlessBackend> installHeadlessBackend();
  VirtualRunLoop loop_;
  std::shared_ptr<FakeTransport> transport_;
  std::vector<std::string> opened_;
};

// Makes a headless backend the process's backend, with a fresh fake transport
// and an openURL handler that records.
std::shared_ptr<HeadlessBackend> installHeadlessBackend();
// The installed headless backend (null when another or none is installed).
HeadlessBackend* headlessBackend();

// ---- The scriptable web view -------------------------------------------------
// Every loadRequest is recorded and its navigation decision is asked on the run
// loop (like a real engine); an allowed load becomes the current URL and stays
// pending until the test calls finishLoad or failLoad.

const std::vector<URLRequest>& loads(WebView& webView);
// The scripts evaluated in the main frame (whichever document it showed).
const std::vector<std::string>& scripts(WebView& webView);
// A navigation the page's main frame starts (a link, a location change): asks
// the delegate now and answers its decision. The delegate learns the sender as
// the engine tells it: the main frame while the page has no frames, nobody
// once it has one. An allowed navigation becomes the current URL and a
// pending load. The scheme reaches the delegate in lower case.
bool offerNavigation(WebView& webView, const std::string& url, NavigationType type = NavigationType::LinkClicked);
// The page embeds a frame showing url; origin is its document's origin
// ("null" when opaque: data:, sandboxed). Returns the frame's number. The
// frames go with the page when the main frame loads another one.
std::size_t addFrame(WebView& webView, const std::string& url, const std::string& origin);
// The frame shows another document (origin as for addFrame): what was sent
// for the one it left no longer reaches it.
void replaceFrameDocument(WebView& webView, std::size_t frame, const std::string& url, const std::string& origin);
// The scripts evaluated in a frame's documents (scripts() has the main frame's).
const std::vector<std::string>& frameScripts(WebView& webView, std::size_t frame);
// How many frames the page has embedded.
std::size_t frameCount(WebView& webView);
// A navigation a frame starts: the delegate cannot tell it from the others.
bool offerFrameNavigation(WebView& webView, std::size_t frame, const std::string& url);
// A frame (none: the main frame) posts text over the page channel; the
// delegate hears it on the run loop, with that frame as sender.
void postMessage(WebView& webView, const std::string& text, std::optional<std::size_t> frame = std::nullopt);
// Whether an allowed load waits for finishLoad/failLoad.
bool isLoading(WebView& webView);
// Ends the pending load: webViewDidFinishLoad / webViewDidFailLoad. Throws
// std::logic_error when no load is pending.
void finishLoad(WebView& webView);
void failLoad(WebView& webView, const Error& error = {-1, "The page could not be loaded."});
// The page calls alert(message).
void runAlert(WebView& webView, const std::string& message);
// Forgets the recorded loads and scripts (the frames' too).
void clearRecords(WebView& webView);

}  // namespace platform::headless
