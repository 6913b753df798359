#pragma once
// Sandbox payment clients: the client side of the development server's
// cashiers. Each shows a cashier page over the app and reports as the real
// client would. The cashier page ends by navigating to
// "kelo-sandbox://result?value=<percent-encoded result>".
#include <memory>
#include <string>

#include "platform/payment_clients.h"
#include "platform/view.h"

namespace kelo {

class SdkEnvironment;

// Gives the environment the two sandbox clients; cashierBaseURL:
// "https://host:port" of the development server.
void installSandboxPaymentClients(SdkEnvironment& environment, const std::string& cashierBaseURL);

// The view the cashier page covers when the app has no window of its own (a
// program that lent one of its widgets to the platform layer).
void setSandboxCashierHost(std::weak_ptr<platform::View> host);

}  // namespace kelo
