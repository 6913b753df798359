// Storage work of the SDK against its floors:
//   install: PackageInstaller on a 2,000-file, 30 MB archive, on one thread
//            and on one thread per core, against `unzip -o -q` of the same
//            archive into an empty folder, and the memory the install takes;
//   events:  10,000 events added with commit false (KeloSDKManager::addWithKey),
//            the cost of the 10,000th against the 1st and the bytes written.
//
//   kelo_bench_storage install [--rounds N]
//   kelo_bench_storage events  [--rounds N] [--count N]
//   kelo_bench_storage install-profile [--rounds N] [--threads N] [--archive PATH]
//                                       installs alone, for a profiler
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/app_environment.h"
#include "platform/headless/headless_backend.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "sdk/install/PackageInstaller.h"
#include "sdk/report/KeloSDKManager.h"
#include "server/PackageWriter.h"

namespace fs = std::filesystem;

namespace kelo::bench {
namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "kelo_bench_storage: %s\n", message.c_str());
  std::exit(1);
}

// --- install ---

// 2,000 files of text built from a small vocabulary and random numbers (it
// compresses about as well as page sources do), 30 MB in all, in 40 folders.
void writeSourceTree(const std::string& dir, int files, std::size_t totalBytes) {
  static const char* const words[] = {"function", "var",   "return", "div",    "class", "style", "width",
                                      "height",   "color", "login",  "player", "order", "span",  "margin",
                                      "padding",  "if",    "else",   "true",   "false", "null",  "border"};
  std::mt19937 rng(20240601);
  std::size_t perFile = totalBytes / static_cast<std::size_t>(files);
  for (int i = 0; i < files; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "d%d/f%d.js", i % 40, i);
    fs::path path = fs::path(dir) / name;
    fs::create_directories(path.parent_path());
    // Sizes spread over [0.5, 1.5] of the mean.
    std::size_t size = perFile / 2 + rng() % (perFile + 1);
    std::string text;
    text.reserve(size + 32);
    while (text.size() < size) {
      text += words[rng() % (sizeof words / sizeof *words)];
      text += ' ';
      if (rng() % 4 == 0) text += std::to_string(rng() % 100000) + ";\n";
    }
    text.resize(size);
    std::ofstream(path, std::ios::binary) << text;
  }
}

std::uintmax_t treeBytes(const std::string& dir) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// A field of /proc/self/status in kB.
long memoryKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == field && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

int installMain(int rounds) {
  TempDir work("kelo-bench-install");
  std::string source = work.path() + "/source";
  std::string zip = work.path() + "/bench.zip";
  writeSourceTree(source, 2000, 30u * 1000 * 1000);
  std::string error;
  if (!PackageWriter::writeZip(source, "bench", zip, &error)) fail("cannot write the archive: " + error);
  printNote("install archive: 2000 files, " + std::to_string(treeBytes(source)) + " bytes unpacked, " +
            std::to_string(fs::file_size(zip)) + " bytes zipped");

  std::vector<double> sdk, oneCore, floor, peakGrowth;
  auto timedInstall = [&](const std::string& dir, unsigned threads) {
    fs::create_directories(dir);
    ::sync();
    InstallOptions options;
    options.threads = threads;
    const long rssBefore = memoryKb("VmRSS:");
    resetPeakMemory();
    double start = now();
    InstallReport report = PackageInstaller::install(zip, dir, options);
    double seconds = now() - start;
    peakGrowth.push_back(static_cast<double>(memoryKb("VmHWM:") - rssBefore) / 1024.0);
    if (!report.installed() || report.writtenCount() < 2000) fail("the installer did not unpack everything: " + report.error);
    return seconds;
  };
  for (int i = 0; i <= rounds; ++i) {
    std::string a = work.path() + "/sdk-" + std::to_string(i);
    std::string c = work.path() + "/sdk1-" + std::to_string(i);
    std::string b = work.path() + "/unzip-" + std::to_string(i);
    double sdkSeconds = timedInstall(a, 0);
    double oneCoreSeconds = timedInstall(c, 1);
    fs::create_directories(b);
    ::sync();
    double start = now();
    std::string command = "unzip -o -q '" + zip + "' -d '" + b + "'";
    if (std::system(command.c_str()) != 0) fail("unzip failed");
    double unzipSeconds = now() - start;
    if (i > 0) {  // round 0 warms the page cache
      sdk.push_back(sdkSeconds * 1e3);
      oneCore.push_back(oneCoreSeconds * 1e3);
      floor.push_back(unzipSeconds * 1e3);
    }
    fs::remove_all(a);
    fs::remove_all(b);
    fs::remove_all(c);
  }
  printNote("install: " + std::to_string(std::thread::hardware_concurrency()) +
            " cores; memory bounded by the threads (one per core, 16 at most; each a 256 KB window on the archive, "
            "a whole-entry buffer of at most 512 KB, an inflate state and 128 KB of output: under 1 MB), not by the "
            "archive: peak RSS growth during an install " +
            std::to_string(static_cast<int>(*std::max_element(peakGrowth.begin(), peakGrowth.end()) + 0.5)) + " MB");
  printSamples("install.sdk", "ms", sdk);
  printSamples("install.sdk_one_core", "ms", oneCore);
  printSamples("install.unzip", "ms", floor);
  return 0;
}

// User and system time of all the process's threads so far.
double cpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  if (std::getenv("KELO_BENCH_USER_ONLY")) return seconds(usage.ru_utime);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Only the SDK's installs, `rounds` of them on `threads` threads (0: one per
// core), of the bench archive: a run to watch under perf or strace. With
// --archive PATH the archive is written there once and reused by later runs,
// so that the run holds nothing but installs.
int installProfileMain(int rounds, int threads, std::string zip) {
  TempDir work("kelo-bench-install");
  if (zip.empty()) zip = work.path() + "/bench.zip";
  if (!fs::exists(zip)) {
    std::string source = work.path() + "/source";
    writeSourceTree(source, 2000, 30u * 1000 * 1000);
    std::string error;
    if (!PackageWriter::writeZip(source, "bench", zip, &error)) fail("cannot write the archive: " + error);
    fs::remove_all(source);
  }
  for (int i = 0; i < rounds; ++i) {
    std::string dir = work.path() + "/sdk-" + std::to_string(i);
    fs::create_directories(dir);
    ::sync();
    InstallOptions options;
    options.threads = static_cast<unsigned>(threads);
    const double cpuBefore = cpuSeconds();
    double start = now();
    InstallReport report = PackageInstaller::install(zip, dir, options);
    double seconds = now() - start;
    if (!report.installed()) fail("the install failed: " + report.error);
    printSample("install.profile", "ms", seconds * 1e3);
    printSample("install.profile_cpu", "ms", (cpuSeconds() - cpuBefore) * 1e3);
    fs::remove_all(dir);
  }
  return 0;
}

// --- events ---

struct IoCounters {
  long long wchar = 0, writeBytes = 0;
};

IoCounters readIo() {
  IoCounters io;
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value;
  while (in >> key >> value) {
    if (key == "wchar:") io.wchar = value;
    if (key == "write_bytes:") io.writeBytes = value;
  }
  return io;
}

// A fresh app whose stored queue is empty, the manager holding that queue.
KeloSDKManager& freshQueue(const std::string& root) {
  setUpApp(root);
  platform::UserDefaults::standard().reset();
  auto& manager = KeloSDKManager::getInstance();
  manager.getLogArrayFromUserDefaults();
  return manager;
}

double addEvent(KeloSDKManager& manager, int i) {
  double start = now();
  manager.addWithKey("bench_event", "level=" + std::to_string(i % 50) + "&score=" + std::to_string(i * 7), false);
  return now() - start;
}

// `rounds` sequences of `count` events, each in a fresh app: the cost of the
// 1st and of the last event, the dearest event, the whole sequence, and the
// bytes the process handed to write(2) (wchar) and sent to the device
// (write_bytes, block-sized, with the file system's own metadata) meanwhile.
int eventsMain(int rounds, int count) {
  platform::headless::installHeadlessBackend();
  platform::setLogSink([](const std::string&) {});
  std::vector<double> first, last, worst, total, written, device;
  for (int r = 0; r < rounds; ++r) {
    TempDir root("kelo-bench-events");
    auto& manager = freshQueue(root.path());
    double sum = 0, dearest = 0;
    ::sync();
    IoCounters before = readIo();
    for (int i = 1; i <= count; ++i) {
      double cost = addEvent(manager, i);
      sum += cost;
      dearest = std::max(dearest, cost);
      if (i == 1) first.push_back(cost * 1e6);
      if (i == count) last.push_back(cost * 1e6);
    }
    IoCounters after = readIo();
    if (manager.logArray().size() != static_cast<std::size_t>(count)) fail("the queue lost events");
    worst.push_back(dearest * 1e6);
    total.push_back(sum);
    written.push_back(static_cast<double>(after.wchar - before.wchar) / 1e6);
    device.push_back(static_cast<double>(after.writeBytes - before.writeBytes) / 1e6);
    // What a reader of the stored queue sees after a restart.
    platform::UserDefaults::standard().reset();
    manager.getLogArrayFromUserDefaults();
    if (manager.logArray().size() != static_cast<std::size_t>(count)) fail("the stored queue lost events");
    if (r == 0) {
      std::error_code ec;
      auto& defaults = platform::UserDefaults::standard();
      auto base = fs::file_size(defaults.filePath(), ec);
      auto journal = fs::file_size(defaults.journalPath(), ec);
      if (ec) journal = 0;
      printNote("events: after " + std::to_string(count) + " events the stored queue is " + std::to_string(base) +
                " bytes plus a journal of " + std::to_string(journal) + " bytes");
    }
    platform::UserDefaults::standard().reset();
  }
  printSamples("events.first", "us", first);
  printSamples("events.last", "us", last);
  printSamples("events.worst", "us", worst);
  printSamples("events.total", "s", total);
  printSamples("events.bytes_write_calls", "MB", written);
  printSamples("events.bytes_to_device", "MB", device);
  return 0;
}

}  // namespace
}  // namespace kelo::bench

int main(int argc, char** argv) {
  using namespace kelo::bench;
  if (argc < 2) fail("usage: kelo_bench_storage install|events [--rounds N] [--count N]");
  std::string mode = argv[1];
  int rounds = 5, count = 10000, threads = 0;
  std::string archive;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--count") count = std::atoi(argv[i + 1]);
    else if (flag == "--threads") threads = std::atoi(argv[i + 1]);
    else if (flag == "--archive") archive = argv[i + 1];
    else fail("unknown option " + flag);
  }
  if (mode == "install") return installMain(rounds);
  if (mode == "events") return eventsMain(rounds, count);
  if (mode == "install-profile") return installProfileMain(rounds, threads, archive);
  fail("unknown mode " + mode);
}
