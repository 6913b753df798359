#pragma once
// HTTP(S) through libsoup 3 on the GLib main loop (the default transport).
#include <memory>

#include "platform/url_connection.h"

namespace platform {

std::shared_ptr<Transport> makeSoupTransport();

}  // namespace platform
