/*
 * Inserts one row for each refusal, stamped with the current Unix time, and reports a failed
 * insert only through the server's note.
 */
#include "server/OrderRefusals.h"

#include <ctime>

#include "server/DevServer.h"
#include "server/Store.h"

namespace kelo {

void recordOrderRefusal(DevServer& server, const OrderRefusal& refusal) {
  // Bounds what one row can hold: 256 counts bytes, and shorter text is kept whole.
  auto cut = [](const std::string& text) { return text.substr(0, 256); };
  StoreResult r = server.store().session()->run(
      Statement::insertOrderRefusal, {static_cast<int64_t>(time(nullptr)), cut(refusal.player),
                                      cut(refusal.orderNumber), cut(refusal.channel), cut(refusal.amount),
                                      cut(refusal.why)});
  if (r.status != StoreResult::ok) server.note("store: could not keep an order refusal: " + r.message);
}

}  // namespace kelo
