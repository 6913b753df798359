/*
 * Gives the benchmark programs their output lines, statistics, throw-away app and memory readings.
 * A program makes a TempDir and hands its path to setUpApp, which points the process-wide app
 * environment into it, so the TempDir has to outlive the use of that environment. benchSettings
 * builds its API address from unusedLoopbackPort, and residentTreeKiB sums residentKiB over a
 * process tree read from /proc, so the memory readings depend on Linux.
 */
#include "bench/BenchSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/app_environment.h"
#include "platform/bundle.h"
#include "server/DevKeys.h"

namespace kelo::bench {

namespace fs = std::filesystem;

void printSample(const std::string& key, const std::string& unit, double value) {
  // Six significant digits: 1234.5678 is printed as 1234.57.
  std::printf("sample %s %s %.6g\n", key.c_str(), unit.c_str(), value);
  std::fflush(stdout);
}

void printSamples(const std::string& key, const std::string& unit, const std::vector<double>& values) {
  for (double v : values) printSample(key, unit, v);
}

void printNote(const std::string& text) {
  std::printf("note %s\n", text.c_str());
  std::fflush(stdout);
}

double minimumOf(std::vector<double> values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Takes a copy, so sorting leaves the caller's order alone. Sorted 1, 2, 3, 4 gives (2 + 3) / 2 =
// 2.5; sorted 1, 3, 5 gives 3; no values give 0.
double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so the buffer must be writable and holds the real folder
  // name only after success.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem error, which matters in
  // a destructor.
  fs::remove_all(path_, ec);
}

void setUpApp(const std::string& root) {
  fs::create_directories(root + "/bundle");
  fs::create_directories(root + "/data");
  if (!platform::writePropertyList(root + "/bundle/Info.plist", {{"KeloAPPID", "1001"},
                                                                 {"KeloCID", "BENCH"},
                                                                 {"CFBundleDisplayName", "Bench"},
                                                                 {"CFBundleIdentifier", "com.kelo.bench"},
                                                                 {"CFBundleShortVersionString", "1.0"},
                                                                 {"CFBundleVersion", "1"}}))
    throw std::runtime_error("cannot write Info.plist");
  platform::setAppEnvironment({root + "/bundle", root + "/data"});
  // Reload comes last: the plist must exist and the environment must point at it first.
  platform::Bundle::main().reload();
}

int unusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 9;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads back which one, in network
  // byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 9;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

Settings benchSettings() {
  Settings s;
  s.apiBaseUrl = "https://127.0.0.1:" + std::to_string(unusedLoopbackPort());
  s.desKey = DevKeys::randomDesKey();
  s.desIv = DevKeys::randomDesIv();
  RsaKeyPair signing = DevKeys::generateRsaKeyPair();
  s.orderSigningKey = signing.privateKeyBase64;
  // This public key comes from a second pair, so it does not match orderSigningKey.
  s.alipayPublicKey = DevKeys::generateRsaKeyPair().publicKeyBase64;
  s.downloadTimeoutSeconds = 5;
  s.logTimeoutSeconds = 5;
  return s;
}

long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Skips the six characters of the label; atol passes over the blanks and stops before the
    // unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

long residentTreeKiB(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      // atoi gives 0 for entries that are not process numbers, such as "self" or "..".
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The command name may itself contain parentheses or spaces, so parsing starts after the
      // last ')'. From "42 (a) b) S 7" it reads state S and parent 7.
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      children.emplace(parent, pid);
    }
    ::closedir(proc);
  }
  long total = 0;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    // A process that ended since the scan counts as 0.
    total += residentKiB(pid);
    auto range = children.equal_range(pid);
    for (auto it = range.first; it != range.second; ++it) todo.push_back(it->second);
  }
  return total;
}

}  // namespace kelo::bench
