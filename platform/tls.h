#pragma once
// TLS trust for the process's HTTPS connections.
#include <string>

namespace platform {

// A PEM file of CA certificates trusted in addition to the system store (a
// development server's CA). An empty path trusts the system store only.
void setExtraCAFile(const std::string& path);
const std::string& extraCAFile();
// Loads the system's trust store (tens of milliseconds of parsing) on the
// thread that makes the HTTPS connections, ahead of the first one, which then
// finds it ready. Only the first call does anything.
void preloadSystemTrust();

// What is wrong with a CA file: nothing, it cannot be read, or it holds no PEM
// certificate.
enum class CAFileProblem { None, Unreadable, NotCertificate };
CAFileProblem checkCAFile(const std::string& path);

}  // namespace platform

#include <functional>

namespace platform {

// Whether a server certificate (a GTlsCertificate*) chains to the extra CA and
// names host. False when no extra CA is set.
bool verifyWithExtraCA(void* certificate, const std::string& host, int port);

// Told of each server certificate that the extra CA vouched for on an HTTPS
// connection, so that other network stacks (the web engine) may trust the same
// server for that host.
using TrustedCertificateListener = std::function<void(const std::string& host, void* certificate)>;
void addTrustedCertificateListener(TrustedCertificateListener listener);

}  // namespace platform
