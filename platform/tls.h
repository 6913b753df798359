#pragma once
// TLS trust for the process's HTTPS connections.
#include <string>

namespace platform {

// A PEM file of CA certificates trusted in addition to the system store (a
// development server's CA). An empty path trusts the system store only.
void setExtraCAFile(const std::string& path);
const std::string& extraCAFile();

}  // namespace platform
