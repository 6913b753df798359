#pragma once
// A host view holding one page on the headless backend, made once per fuzz
// process, for the targets that read through the page's stores and payloads.
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "sdk/facade/SdkContext.h"
#include "sdk/util/Settings.h"
#include "server/DevKeys.h"

namespace kelo::fuzz {

struct PageWorld {
  HeadlessApp app;
  std::shared_ptr<KeloSDKView> host;
  std::shared_ptr<KeloWebView> web;
};

inline PageWorld& pageWorld() {
  static PageWorld* w = [] {
    auto* w = new PageWorld;
    quietLogs();
    w->app = makeHeadlessApp();
    Settings s;
    s.apiBaseUrl = "https://127.0.0.1:9";
    s.desKey = DevKeys::randomDesKey();
    s.desIv = DevKeys::randomDesIv();
    setSettings(s);
    w->host = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
    w->web = KeloWebView::initWithFrame({0, 0, 480, 320}, "login", w->host);
    w->host->addSubview(w->web);
    return w;
  }();
  return *w;
}

}  // namespace kelo::fuzz
