// TEMPORARY: placeholders for bridge handlers whose real definitions are still
// being written. Whoever implements one of these deletes it from this file;
// the file goes when it is empty.
#include "sdk/bridge/KeloWebView.h"

namespace kelo {


}  // namespace kelo
