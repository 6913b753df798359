#pragma once
// Orders and payments the server refused, kept for the operator's console.
#include <string>

namespace kelo {

class DevServer;

struct OrderRefusal {
  std::string player, orderNumber, channel, amount;
  std::string why;  // e.g. "already_paid: this game order has been paid"
};

// Stores `refusal` (the refusal itself never depends on it: a store failure is noted and passed over).
void recordOrderRefusal(DevServer& server, const OrderRefusal& refusal);

}  // namespace kelo
