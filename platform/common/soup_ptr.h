#pragma once
// Owning pointers for libsoup's sessions and messages (GObjects both).
#include <libsoup/soup.h>

#include "platform/common/glib_ptr.h"

namespace platform {

using SoupSessionPtr = GObjectPtr<SoupSession>;
using SoupMessagePtr = GObjectPtr<SoupMessage>;

}  // namespace platform
