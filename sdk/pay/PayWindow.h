#pragma once
// The pay web view: a remote cashier page stacked on the host view with a
// close button, one at a time. Its navigations go to the bridge web view that
// opened it.
#include <memory>
#include <string>

namespace kelo {

class KeloWebView;
class PageHost;

class PayWindow {
 public:
  // Opens an https cashier address (anything else is refused) above the host
  // view's windows, in place of an older pay web view.
  static void open(PageHost& host, const std::string& url, const std::shared_ptr<KeloWebView>& opener);
  // Takes the host view's pay web view off the stack.
  static void close(PageHost& host);
};

}  // namespace kelo
