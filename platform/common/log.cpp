#include "platform/log.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

LogSink& sink() {
  static LogSink s;
  return s;
}

LevelLogSink& levelSink() {
  static LevelLogSink s;
  return s;
}

}  // namespace

void NSLog(const std::string& line) { logLine(LogLevel::Info, line); }

// A capture (plain sink) sees every line; otherwise the level sink, else stderr.
void logLine(LogLevel level, const std::string& line) {
  if (auto& s = sink()) {
    s(line);
    return;
  }
  if (auto& s = levelSink()) {
    s(level, line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void setLogSink(LogSink s) { sink() = std::move(s); }

void setLevelLogSink(LevelLogSink s) { levelSink() = std::move(s); }

// A capture chains to the sink it replaced and restores it when it goes.
namespace {
struct CaptureStack {
  std::vector<std::pair<LogCapture*, LogSink>> saved;
};
CaptureStack& captures() {
  static CaptureStack c;
  return c;
}
}  // namespace

LogCapture::LogCapture() {
  captures().saved.emplace_back(this, sink());
  sink() = [this](const std::string& line) { lines_.push_back(line); };
}

LogCapture::~LogCapture() {
  auto& saved = captures().saved;
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    if (it->first != this) continue;
    if (std::next(it) == saved.end()) {
      sink() = std::move(it->second);
    } else {
      // A newer capture is still alive: hand it our predecessor to restore later.
      std::next(it)->second = std::move(it->second);
    }
    saved.erase(it);
    break;
  }
}

bool LogCapture::contains(const std::string& text) const {
  for (const auto& line : lines_)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace platform
