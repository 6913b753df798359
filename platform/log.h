#pragma once
// One NSLog-like function: a free-text line, no prefix; a line may carry a
// level for sinks that sort lines (NSLog lines are informational).
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class LogLevel { Info, Warning, Error };

// Writes one line to the log (stderr unless a sink is installed).
void NSLog(const std::string& line);
void logLine(LogLevel level, const std::string& line);

// Replaces where log lines go; an empty function restores stderr.
using LogSink = std::function<void(const std::string&)>;
void setLogSink(LogSink sink);
// The same for a sink that also takes each line's level.
using LevelLogSink = std::function<void(LogLevel, const std::string&)>;
void setLevelLogSink(LevelLogSink sink);

// Collects every line written while it lives (tests).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(const std::string& text) const;  // some line contains text
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace platform
