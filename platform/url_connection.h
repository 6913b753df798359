#pragma once
// Asynchronous URL connections whose delegate messages arrive on the main loop.
#include <memory>
#include <string>

#include "platform/url.h"

namespace platform {

class URLConnection;

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual void connectionDidReceiveResponse(URLConnection& /*connection*/, const URLResponse& /*response*/) {}
  virtual void connectionDidReceiveData(URLConnection& /*connection*/, const std::string& /*data*/) {}
  virtual void connectionDidFinishLoading(URLConnection& /*connection*/) {}
  virtual void connectionDidFailWithError(URLConnection& /*connection*/, const Error& /*error*/) {}
};

// A running request. The connection holds its delegate until it finishes or fails.
class URLConnection {
 public:
  virtual ~URLConnection() = default;
  virtual const URLRequest& request() const = 0;
  virtual void cancel() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Starts at once (NSURLConnection connectionWithRequest:delegate:).
  virtual std::shared_ptr<URLConnection> start(const URLRequest& request,
                                               std::shared_ptr<URLConnectionDelegate> delegate) = 0;
};

// The process's transport (set by the backend; tests may replace it).
Transport& transport();
void setTransport(std::shared_ptr<Transport> transport);

}  // namespace platform
