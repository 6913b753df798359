/*
 * Builds a root view with an SDK host view in it and drives bridge pages on that host without a
 * real web engine. openPage puts a window on the host and completes its load by hand; send and
 * answerTo then offer it navigations, and the scripts evaluated in response are read back from the
 * headless backend's records.
 */
#include "tests/support/BridgeFixture.h"

#include "platform/app_environment.h"
#include "platform/url.h"
#include "platform/web_view.h"
#include "sdk/facade/SdkContext.h"
#include "tests/support/Files.h"

namespace kelo::testing {

namespace hl = platform::headless;

void BridgeFixture::SetUp() {
  HeadlessFixture::SetUp();
  Settings s;
  s.apiBaseUrl = "https://api.example.com";
  setSettings(s);
  documents = platform::documentsDirectory();
  host = KeloSDKView::initWithFrame({0, 0, 480, 320}, kelo::SdkContext::current().services());
  root = std::make_shared<platform::View>(platform::Rect{0, 0, 480, 320});
  root->addSubview(host);
}

std::string BridgeFixture::writePage(const std::string& path, const std::string& html) {
  return test::writeFile(path, html);
}

std::shared_ptr<KeloWebView> BridgeFixture::openPage(const std::string& name, const std::string& path,
                                                     bool slideInDone) {
  auto view = KeloWebView::initWithFrame({0, 0, 480, 320}, name, host);
  host->addSubview(view);
  platform::URLRequest request;
  request.url = platform::URL::fileURLWithPath(path).absoluteString();
  view->loadRequest(request);
  runUntilIdle();
  // The load completes only here, after the pending work of loadRequest has run.
  hl::finishLoad(*view);
  if (slideInDone) advance(0.3);
  // Drops what opening the page recorded, so later reads show only the test's own commands.
  hl::clearRecords(*view);
  return view;
}

bool BridgeFixture::send(platform::WebView& from, const std::string& url) { return hl::offerNavigation(from, url); }

std::vector<std::string> BridgeFixture::answerTo(platform::WebView& from, const std::string& url) {
  // Earlier scripts go first, so the result belongs to this url alone.
  hl::clearRecords(from);
  send(from, url);
  runUntilIdle();
  return hl::scripts(from);
}

std::vector<std::string> BridgeFixture::answers() const {
  std::vector<std::string> all;
  for (const auto& v : host->subviews())
    if (auto web = std::dynamic_pointer_cast<platform::WebView>(v)) {
      // Within one window the main frame's scripts precede those of its frames.
      all.insert(all.end(), hl::scripts(*web).begin(), hl::scripts(*web).end());
      for (std::size_t frame = 0; frame < hl::frameCount(*web); ++frame)
        all.insert(all.end(), hl::frameScripts(*web, frame).begin(), hl::frameScripts(*web, frame).end());
    }
  return all;
}

}  // namespace kelo::testing
