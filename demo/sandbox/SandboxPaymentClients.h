#pragma once
// Sandbox payment clients for the demo and tests: each shows the development
// server's cashier page over the app and reports as the real client would. The cashier page ends by navigating to
// "kelo-sandbox://result?value=<percent-encoded result>".
#include <memory>
#include <string>

#include "platform/payment_clients.h"

namespace demo {

// cashierBaseURL: "https://host:port" of the development server.
void installSandboxPaymentClients(const std::string& cashierBaseURL);

}  // namespace demo
