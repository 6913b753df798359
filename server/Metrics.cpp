/*
 * Keeps request, latency and error counts in memory and renders them, with gauges handed in by the
 * caller, as one text. The counting methods and text take the same mutex, so a rendering never
 * shows a request counted in one map and not yet in the other. Recording a latency touches a
 * single bucket, and the running totals the format wants are worked out only in text.
 */
#include "server/Metrics.h"

#include <algorithm>
#include <sstream>

namespace kelo {

namespace {

// A label value with \, " and newlines escaped.
std::string label(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    // A raw newline would end the sample line early, so it is written as a backslash and an n.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string number(double value) {
  std::ostringstream out;
  // The default of six digits would print a sum of 12345.678 as 12345.7.
  out.precision(12);
  out << value;
  return out.str();
}

void header(std::ostream& out, const char* name, const char* type, const char* help) {
  out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

}  // namespace

const std::vector<double>& Metrics::latencyBounds() {
  // Must stay ascending: countRequest searches it by halves and text adds the buckets up in this
  // order.
  static const std::vector<double> bounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                             0.25,  0.5,    1,     2.5,  5,     10};
  return bounds;
}

void Metrics::countRequest(const std::string& route, int status, double latencySeconds) {
  const auto& bounds = latencyBounds();
  // Finds the first bound not below the latency, so a bound includes its own value, as "le" means:
  // 0.005 goes to index 2, 0.006 to index 3, and anything above 10 to index 13, one past the last
  // bound.
  const size_t bucket = static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), latencySeconds) - bounds.begin());
  std::lock_guard lock(mutex_);
  ++requests_[{route, status}];
  Latency& latency = latency_[route];
  // A route's first request creates its entry with no buckets; the extra one takes latencies above
  // the last bound.
  if (latency.buckets.empty()) latency.buckets.assign(bounds.size() + 1, 0);
  ++latency.buckets[bucket];
  ++latency.count;
  latency.sum += latencySeconds;
}

void Metrics::countDatabaseError() {
  std::lock_guard lock(mutex_);
  ++databaseErrors_;
}

std::string Metrics::text(const HttpGauges& gauges) const {
  std::ostringstream out;
  std::lock_guard lock(mutex_);
  header(out, "kelo_http_requests_total", "counter", "Requests answered, by route and status.");
  for (auto& [key, count] : requests_)
    out << "kelo_http_requests_total{route=\"" << label(key.first) << "\",status=\"" << key.second << "\"} " << count
        << '\n';

  header(out, "kelo_http_request_duration_seconds", "histogram",
         "Time from a request's headers to its answer, by route.");
  const auto& bounds = latencyBounds();
  for (auto& [route, latency] : latency_) {
    const std::string name = label(route);
    unsigned long long cumulative = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
      // Stored buckets 2, 0, 3 are printed as 2, 2, 5.
      cumulative += latency.buckets[i];
      out << "kelo_http_request_duration_seconds_bucket{route=\"" << name << "\",le=\"" << number(bounds[i]) << "\"} "
          << cumulative << '\n';
    }
    // The loop stops before the extra bucket, so the total count stands in for the last running
    // sum and the two agree.
    out << "kelo_http_request_duration_seconds_bucket{route=\"" << name << "\",le=\"+Inf\"} " << latency.count << '\n';
    out << "kelo_http_request_duration_seconds_sum{route=\"" << name << "\"} " << number(latency.sum) << '\n';
    out << "kelo_http_request_duration_seconds_count{route=\"" << name << "\"} " << latency.count << '\n';
  }

  header(out, "kelo_database_errors_total", "counter", "Requests that failed in the database.");
  out << "kelo_database_errors_total " << databaseErrors_ << '\n';
  header(out, "kelo_http_connections", "gauge", "Open client connections.");
  out << "kelo_http_connections " << gauges.connections << '\n';
  header(out, "kelo_http_request_bytes_in_flight", "gauge", "Request body bytes received and not yet answered.");
  out << "kelo_http_request_bytes_in_flight " << gauges.requestBytes << '\n';
  header(out, "kelo_worker_queue", "gauge", "Requests waiting for a worker thread.");
  out << "kelo_worker_queue " << gauges.quickQueue << '\n';
  header(out, "kelo_hashing_queue", "gauge", "Requests waiting for a password hashing thread.");
  out << "kelo_hashing_queue " << gauges.hashingQueue << '\n';
  header(out, "kelo_ready", "gauge", "1 while the server takes new requests, 0 once it drains.");
  out << "kelo_ready " << (gauges.draining ? 0 : 1) << '\n';
  return out.str();
}

}  // namespace kelo
