#pragma once
// One NSLog-like function: a free-text line, no levels, no prefix.
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Writes one line to the log (stderr unless a sink is installed).
void NSLog(const std::string& line);

// Replaces where log lines go; an empty function restores stderr.
using LogSink = std::function<void(const std::string&)>;
void setLogSink(LogSink sink);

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
