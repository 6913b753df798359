#pragma once
// The bridge's commands in one table: the dispatch runs what it names, and the
// sender check reads from it which commands a page of another origin may run.
#include <optional>
#include <string>

namespace kelo {

class KeloWebView;

// What is evaluated back in the sending document once the command has run.
enum class BridgeAnswer {
  Value,   // the named callback with the handler's result (null when it has none)
  Null,    // the named callback with null
  Script,  // the decoded callback itself, as a script; no answer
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
