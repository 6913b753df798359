#include "platform/url_connection.h"

#include "platform/soup_transport.h"

namespace platform {
namespace {

// Never destroyed: connections still under way at exit stay reachable
// through it (a connection keeps its delegate until it ends).
std::shared_ptr<Transport>& current() {
  static auto* t = new std::shared_ptr<Transport>;
  return *t;
}

}  // namespace

Transport& transport() {
  auto& t = current();
  if (!t) t = makeSoupTransport();
  return *t;
}

void setTransport(std::shared_ptr<Transport> t) { current() = std::move(t); }

}  // namespace platform
