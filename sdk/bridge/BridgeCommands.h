#pragma once
// The bridge's commands in one table: the dispatch runs what it names, and the
// sender check reads from it which commands a page of another origin may run.
#include <optional>
#include <string>

namespace kelo {

class KeloWebView;

// What a named callback is given once the command has run.
enum class BridgeAnswer {
  Value,  // the handler's result (null when it has none)
  Null,   // null
  None,   // nothing is evaluated at all
};

struct BridgeCall {
  std::optional<std::string> query;     // raw, still percent-encoded
  std::optional<std::string> callback;  // decoded; nothing when absent or undecodable
};

struct BridgeCommand {
  const char* name;
  std::optional<std::string> (*run)(KeloWebView& view, const BridgeCall& call);
  BridgeAnswer answer;
  bool foreignMayRun;  // also for a page of an allowed origin outside the packages
};

// The command with this exact (case-sensitive) name; null for any other.
const BridgeCommand* findBridgeCommand(const std::string& name);

}  // namespace kelo
