#pragma once
// Who may run bridge commands. A page installed from the packages (or the
// app itself) runs every command; a page of an allowed origin outside the
// packages (the pay web view's cashier) only those the command table marks,
// and it may name a function to answer, never a script.
#include <string>

#include "kelo/Settings.h"
#include "platform/web_view.h"
#include "sdk/bridge/BridgeCommands.h"

namespace kelo {

class SenderCheck {
 public:
  // Whether the sender is an installed page. A page sends from the same
  // document again and again: the last sender found installed is kept.
  bool isInstalledSender(const platform::NavigationSource& source);
  // Whether a page outside the packages may run the command, under the
  // settings' allowed origins.
  static bool foreignSenderMayRun(const BridgeCommand* command, const platform::NavigationSource& source,
                                  const Settings& settings);
  // An installed page asking from a frame that shows such a file with the
  // file origin (the app's own loads count too).
  static bool isInstalledPage(const platform::NavigationSource& source);
  // A plain, possibly dotted, JavaScript identifier.
  static bool isPlainFunctionName(const std::string& name);
  // The sender's origin as a log line names it.
  static std::string describeOrigin(const platform::NavigationSource& source);

 private:
  std::string installedSender_;  // the last sender found installed (origin, Documents, URL)
};

}  // namespace kelo
