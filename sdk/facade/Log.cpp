// The game's log hook, on top of the platform log.
#include "kelo/Log.h"

#include "platform/log.h"

namespace kelo {

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  // Reached when the value matches no case above, such as one cast from an integer.
  return "";
}

void setLogSink(LogSink sink) {
  // An empty sink is passed on as nullptr, because the lambda below would look like a set sink to
  // the platform while having nothing to call.
  if (!sink) {
    platform::setLevelLogSink(nullptr);
    return;
  }
  platform::setLevelLogSink([sink = std::move(sink)](platform::LogLevel level, const std::string& line) {
    switch (level) {
      case platform::LogLevel::Info: sink(LogLevel::Info, line); break;
      case platform::LogLevel::Warning: sink(LogLevel::Warning, line); break;
      case platform::LogLevel::Error: sink(LogLevel::Error, line); break;
    }
  });
}

}  // namespace kelo
