#pragma once
// The server's counters in the Prometheus text format (version 0.0.4):
// requests by route and status, latency histograms by route, database errors,
// and the gauges the HTTP side reports when asked (connections, request bytes
// held, queued work). Labels come only from the route table and the status
// codes the server answers with, so what a client sends cannot grow them.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/HttpFrontend.h"

namespace kelo {

class Metrics {
 public:
  // Upper bounds (seconds) of the latency buckets.
  static const std::vector<double>& latencyBounds();

  void countRequest(const std::string& route, int status, double latencySeconds);
  void countDatabaseError();
  // The whole exposition, gauges included.
  std::string text(const HttpGauges& gauges) const;

 private:
  struct Latency {
    std::vector<unsigned long long> buckets;  // one a bound, not cumulative
    unsigned long long count = 0;
    double sum = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, unsigned long long> requests_;
  std::map<std::string, Latency> latency_;
  unsigned long long databaseErrors_ = 0;
};

}  // namespace kelo
