#pragma once
// Where the SDK's log lines go. By default every line is written to stderr;
// a game that keeps its own log installs a sink and receives each line with
// its level.
#include <functional>
#include <string>

namespace kelo {

enum class LogLevel {
  Info,     // what happened (a package installed, a report sent)
  Warning,  // something is missing or odd but the SDK goes on (no Info.plist, unknown settings key)
  Error     // something failed (a download, a call made from the wrong thread)
};

// "info", "warning" or "error".
const char* logLevelName(LogLevel level);

using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// Replaces where log lines go; an empty function restores stderr. The sink is
// called on the thread that writes the line (the SDK thread for SDK lines).
void setLogSink(LogSink sink);

}  // namespace kelo
