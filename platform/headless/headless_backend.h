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
const std::vector<std::string>& scripts(WebView& webView);
// A navigation the page starts (a link, location change, a frame): asks the
// delegate now and answers its decision. An allowed main-frame navigation
// becomes the current URL and a pending load.
bool offerNavigation(WebView& webView, const std::string& url, NavigationSource source = {"", true},
                     NavigationType type = NavigationType::LinkClicked);
// Whether an allowed load waits for finishLoad/failLoad.
bool isLoading(WebView& webView);
// Ends the pending load: webViewDidFinishLoad / webViewDidFailLoad. Throws
// std::logic_error when no load is pending.
void finishLoad(WebView& webView);
void failLoad(WebView& webView, const Error& error = {-1, "The page could not be loaded."});
// The page calls alert(message).
void runAlert(WebView& webView, const std::string& message);
// Forgets the recorded loads and scripts.
void clearRecords(WebView& webView);

}  // namespace platform::headless
