#include "server/RequestLog.h"

#include <glib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kelo {

namespace {

// UTC with milliseconds, e.g. 2026-12-18T02:40:00.123Z.
std::string nowText() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* base = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
  char text[40];
  std::snprintf(text, sizeof text, "%s.%03dZ", base, g_date_time_get_microsecond(now) / 1000);
  g_free(base);
  g_date_time_unref(now);
  return text;
}

// Keys in the order written: time and id first, for the eye.
std::string dump(const nlohmann::ordered_json& line) {
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool validOfferedId(const char* offered) {
  if (!offered) return false;
  size_t length = std::strlen(offered);
  if (length == 0 || length > 64) return false;
  return std::strspn(offered, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == length;
}

}  // namespace

std::string requestLogLine(const RequestRecord& record) {
  nlohmann::ordered_json line = {
      {"time", nowText()},
      {"id", record.id},
      {"client", record.client},
      {"method", record.method},
      {"route", record.route},
      {"target", record.target},
      {"status", record.status},
      {"latency_ms", std::round(record.latencySeconds * 1e6) / 1e3},
      {"bytes_in", record.bytesIn},
      {"bytes_out", record.bytesOut},
  };
  if (!record.cause.empty()) line["error"] = record.cause;
  return dump(line);
}

std::string noteLogLine(const std::string& text) {
  return dump(nlohmann::ordered_json{{"time", nowText()}, {"note", text}});
}

std::string requestIdFor(const char* offered) {
  if (validOfferedId(offered)) return offered;
  // A random prefix per process and a counter: unique here, and two
  // processes behind one balancer do not repeat each other's ids.
  static const std::string prefix = [] {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", g_random_int());
    return std::string(text);
  }();
  static std::atomic<unsigned long long> counter{0};
  char text[32];
  std::snprintf(text, sizeof text, "-%llx", ++counter);
  return prefix + text;
}

}  // namespace kelo
