// Routes for whoever runs the server: liveness, readiness and metrics.
#include "server/DevServer.h"
#include "server/ServerRoutes.h"

namespace kelo {

namespace {

// The process answers: it is alive (nothing else is checked, so a database
// outage does not get every process restarted).
DevResponse healthz(DevServer&, const DevRequest&) { return DevResponse::json(200, R"({"status":"ok"})"); }

// Whether a balancer should send new requests here: not once draining began.
DevResponse readyz(DevServer& server, const DevRequest&) {
  if (server.ready()) return DevResponse::json(200, R"({"status":"ready"})");
  DevResponse r = DevResponse::json(503, R"({"status":"draining"})");
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

DevResponse metrics(DevServer& server, const DevRequest&) {
  DevResponse r;
  r.contentType = "text/plain; version=0.0.4; charset=utf-8";
  r.body = server.metricsText();
  return r;
}

}  // namespace

void registerOperationRoutes(DevServer& server) {
  server.addRoute("GET", "/healthz", healthz);
  server.addRoute("GET", "/readyz", readyz);
  server.addRoute("GET", "/metrics", metrics);
}

}  // namespace kelo
