#pragma once
// A headless app with an SDK host view under a root view, and helpers to open
// bridge pages on it, send them commands and read what they answer.
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless_backend.h"
#include "platform/view.h"
#include "sdk/bridge/KeloWebView.h"
#include "sdk/host/KeloSDKView.h"
#include "tests/support/HeadlessFixture.h"

namespace kelo::testing {

class BridgeFixture : public HeadlessFixture {
 protected:
  // Settings with only an API base URL; Documents is known; the host view hangs under root.
  void SetUp() override;

  // Writes a page below Documents (or anywhere) and returns its path.
  std::string writePage(const std::string& path, const std::string& html = "<html></html>");

  // A bridge window named name on top of the host's stack, showing the file at
  // path, loaded; with slideInDone its opening animation has run out too.
  std::shared_ptr<KeloWebView> openPage(const std::string& name, const std::string& path, bool slideInDone = false);

  // The page's main frame navigates to url; false when the navigation is refused.
  static bool send(platform::WebView& from, const std::string& url);
  // Sends url and returns the scripts the page was given back for it.
  std::vector<std::string> answerTo(platform::WebView& from, const std::string& url);
  // Every script evaluated in the windows of the host view (and their
  // frames), bottom to top.
  std::vector<std::string> answers() const;

  std::string documents;
  std::shared_ptr<platform::View> root;
  std::shared_ptr<KeloSDKView> host;
};

}  // namespace kelo::testing
