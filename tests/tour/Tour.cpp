/*
 * Runs the scripted steps one after another against the live demo and leaves the evidence in the
 * tour folder: a numbered screenshot per step played, demo.log and uploads.jsonl. TourLog takes
 * over the platform's log sink for the length of runTour, and TourDriver reads the same lines to
 * check what the demo has said. The tour folder must exist before runTour opens its log there,
 * which prepareTourFolder sees to.
 */
#include "tests/tour/Tour.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "server/LogStore.h"
#include "server/ServerSettings.h"
#include "tests/tour/TourDriver.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// Every log line goes to stderr, to demo.log and to memory (for the checks).
class TourLog {
 public:
  // The sink holds a pointer to this object, so it must stay where it is while installed; the
  // destructor removes the sink before the lines go.
  explicit TourLog(const std::string& path) : file_(path, std::ios::trunc) {
    platform::setLogSink([this](const std::string& line) { write(line); });
  }
  ~TourLog() { platform::setLogSink(nullptr); }
  void write(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    file_ << line << '\n';
    // Flushing each line keeps demo.log complete up to the last line even if the process dies.
    file_.flush();
    lines_.push_back(line);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::ofstream file_;
  std::vector<std::string> lines_;
};

std::string twoDigits(int n) {
  char buffer[12];  // any int, sign included
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

// Copies the stored records received during this tour, one JSON object per line. The file is
// created first, so it exists but is empty when the settings cannot be read or name no data
// folder.
void writeUploads(const std::string& outDir, const std::string& settingsFile, double since, TourLog& log) {
  std::ofstream out(outDir + "/uploads.jsonl", std::ios::trunc);
  try {
    // The server beside the demo keeps them in the data folder of its own settings.
    const auto server = kelo::loadServerSettingsFile(
        kelo::serverSettingsPathFor(fs::absolute(settingsFile).lexically_normal().string()));
    if (!server) {
      log.write("tour: could not read the server's uploads: " + server.reason());
      return;
    }
    const auto& dataDir = server->dataDir;
    if (!dataDir) return;
    for (const auto& record : kelo::readStoredLogs(*dataDir)) {
      auto received = record.find("received");
      // One second of slack: with since = 1000, a record received at 998.5 is skipped and one at
      // 999.2 is kept. Records without a numeric time are kept too.
      if (received != record.end() && received->is_number() && received->get<double>() + 1 < since) continue;
      out << record.dump() << '\n';
    }
  } catch (const std::exception& e) {
    log.write(std::string("tour: could not read the server's uploads: ") + e.what());
  }
}

// The demo's own resident memory (its web processes come on top).
std::string residentMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Cuts off the six characters of "VmRSS:" and keeps the padding after it, which is why the
    // caller's text ends in a bare colon.
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  }
  return "unknown";
}

}  // namespace

std::string prepareTourFolder(const std::string& tourDir) {
  fs::create_directories(tourDir);
  const std::string dataDir = (fs::absolute(tourDir) / "appdata").string();
  std::error_code ec;
  fs::remove_all(dataDir, ec);
  return dataDir;
}

int runTour(const std::string& tourDir, const std::string& settingsFile, AppDelegate& appDelegate,
            const std::shared_ptr<ViewController>& screen) {
  const std::string outDir = fs::absolute(tourDir).string();
  TourLog log(outDir + "/demo.log");
  const double started = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  TourDriver driver(appDelegate, screen, [&log]() -> const std::vector<std::string>& { return log.lines(); });
  // A fresh account per tour, also when tours run side by side.
  const std::string user = "tour" + std::to_string(static_cast<long long>(started) % 100000) +
                           std::to_string(static_cast<long>(getpid()) % 10000);
  // Started at 1700012345 with process id 98765, the user is "tour123458765" and the password
  // "secret-tour123458765".
  const std::string password = "secret-" + user;

  const std::vector<TourStep> steps = tourSteps(user, password);
  int number = 0;
  bool ok = true;
  for (const auto& step : steps) {
    ++number;
    std::string label = twoDigits(number) + "-" + step.name;
    log.write("tour: step " + label);
    std::string failure = step.run(driver);
    // The screenshot is taken before the result is looked at, so a failed step leaves a picture as
    // well. A picture that cannot be saved is only logged and does not fail the tour.
    driver.settle();
    std::string shot = outDir + "/" + label + ".png";
    if (!driver.screenshot(shot)) log.write("tour: could not save " + shot);
    if (!failure.empty()) {
      log.write("tour: step " + label + " FAILED: " + failure);
      ok = false;
      // Later steps build on the state left by earlier ones, so the first failure ends the tour;
      // the uploads are still written below.
      break;
    }
    log.write("tour: step " + label + " ok");
  }
  driver.settle();
  log.write("tour: resident memory of the demo process:" + residentMemory());
  writeUploads(outDir, settingsFile, started, log);
  log.write(ok ? "tour: every step passed" : "tour: stopped at a failed step");
  return ok ? 0 : 1;
}

}  // namespace demo
