#include "platform/url_connection.h"

#include "platform/soup_transport.h"

namespace platform {
namespace {

std::shared_ptr<Transport>& current() {
  static std::shared_ptr<Transport> t;
  return t;
}

}  // namespace

Transport& transport() {
  auto& t = current();
  if (!t) t = makeSoupTransport();
  return *t;
}

void setTransport(std::shared_ptr<Transport> t) { current() = std::move(t); }

}  // namespace platform
