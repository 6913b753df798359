// Links the SDK and calls it without a window: the version, the log hook and
// the settings loader's answer for a file that is not there.
#include <kelo/Kelo.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sdk_consumer SETTINGS_FILE\n");
    return 2;
  }
  std::printf("Kelo %s (%d.%d.%d)\n", KELO_VERSION_STRING, KELO_VERSION_MAJOR, KELO_VERSION_MINOR,
              KELO_VERSION_PATCH);
  int lines = 0;
  kelo::setLogSink([&lines](kelo::LogLevel level, const std::string& line) {
    ++lines;
    std::printf("log %s: %s\n", kelo::logLevelName(level), line.c_str());
  });
  kelo::SettingsLoad load = kelo::loadSettings(argv[1]);
  kelo::setLogSink(nullptr);
  if (load.ok) {
    std::printf("settings loaded from %s\n", load.settings.path.c_str());
    return 0;
  }
  std::printf("settings refused: %s\n", load.error.c_str());
  // A missing file must be told, never taken as settings.
  return load.error.empty() ? 1 : 0;
}
