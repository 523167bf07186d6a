// HTTP downloads: one GET on a thread of its own, bounded in size and time, that the game polls
// from its frame tick. Only "http://" and "https://" URLs; redirects stay on the scheme the
// request began with; certificates are always checked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vell::platform {

struct HttpRequest {
  std::string url;
  // "host:port" (or a host alone); empty: a direct connection, whatever the environment says.
  std::string proxy;
  // The body is cut off after max_bytes; the whole request after timeout_ms.
  uint64_t max_bytes = 16u << 20;
  int64_t timeout_ms = 30000;
  // Connections to any address outside 127.0.0.0/8 and ::1 are refused (headless runs and tests).
  bool loopback_only = false;
  int32_t max_redirects = 5;
};

enum class HttpEnd {
  kRunning,
  kComplete,   // the whole body arrived (any status below 400)
  kRefused,    // not an http or https URL
  kFailed,     // connection, TLS, protocol or HTTP status failure, or a redirect off the scheme
  kTooLarge,   // the body passed max_bytes: what arrived up to the limit is kept
  kTimedOut,
  kAborted,
};

class HttpDownload {
 public:
  // Starts the request at once.
  explicit HttpDownload(HttpRequest request);
  // Aborts a running request and waits for its thread, which wakes at once to see the abort.
  ~HttpDownload();
  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  // Safe from any thread.
  bool Finished() const;
  HttpEnd End() const;
  // Why it failed, in words (ASCII); empty when complete.
  std::string Error() const;
  // The body received so far (all of it once finished).
  std::string Body() const;
  void Abort();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// True for "http://..." and "https://..." (the scheme in any case).
bool HttpUrlAllowed(const std::string& url);

}  // namespace vell::platform
