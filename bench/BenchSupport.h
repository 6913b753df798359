#pragma once
// Shared helpers of the benchmark programs: samples printed for scripts/bench,
// a throw-away app (bundle with Info.plist, data folder), generated settings
// and resident-memory readings.
#include <sys/types.h>

#include <string>
#include <vector>

#include "sdk/util/Settings.h"

namespace kelo::bench {

// One measurement, one line on stdout: "sample KEY UNIT VALUE". scripts/bench
// gathers the samples of every program and prints the minimum and median.
void printSample(const std::string& key, const std::string& unit, double value);
void printSamples(const std::string& key, const std::string& unit, const std::vector<double>& values);
// Free-text information kept beside the table: "note TEXT".
void printNote(const std::string& text);

double minimumOf(std::vector<double> values);
double medianOf(std::vector<double> values);

// Monotonic time in seconds.
double now();

// A temporary folder removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kelo-bench");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes ROOT/bundle/Info.plist and ROOT/data, makes them the app environment
// and reloads the main bundle.
void setUpApp(const std::string& root);

// Settings with freshly generated keys; the API base URL names a loopback
// port nobody listens on, so the start report fails at once without network.
Settings benchSettings();
// A loopback TCP port that was free a moment ago.
int unusedLoopbackPort();

// Resident set of one process in KiB (VmRSS; 0 when unknown).
long residentKiB(pid_t pid);
// Resident set of a process and all its descendants (WebKit's web and
// network processes) in KiB.
long residentTreeKiB(pid_t pid);

}  // namespace kelo::bench
