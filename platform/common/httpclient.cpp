// The HTTP module: downloads over libcurl's multi interface, so that an abort wakes the worker
// at once instead of waiting for the next progress report.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/common/modules.h"

namespace vell::platform {

namespace {

// curl_global_init must run once a process before any handle is made; call_once lets every
// download thread call this first.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Body sink for libcurl: each chunk is appended under the state's mutex, so the game's thread can
// read a consistent body meanwhile.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HttpDownload::State*>(user);
  const size_t n = size * count;
  std::lock_guard<std::mutex> lock(st->mutex);
  // Bytes still allowed; zero once the body has reached max_bytes, which also keeps the unsigned
  // subtraction from wrapping.
  const uint64_t room = st->request.max_bytes > st->body.size() ? st->request.max_bytes - st->body.size() : 0;
  // A chunk that overflows is cut to fit: with max_bytes 100, 90 bytes held and 20 arriving, 10
  // are kept and too_large is set.
  if (n > room) {
    st->body.append(data, static_cast<size_t>(room));
    st->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  st->body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpDownload::State*>(user)->abort.load() ? 1 : 0;
}

bool Loopback(const curl_sockaddr* a) {
  if (a->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    // An IPv4-mapped IPv6 address carries its IPv4 address in the last four bytes, so byte 12 is
    // its first octet.
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Before anything is resolved: a host that is a loopback address or "localhost". Redirects and
// proxies are held to loopback addresses by OnOpenSocket.
bool LoopbackHost(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  char* host = nullptr;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    std::string h = host;
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    in_addr a4{};
    // The URL parser gives an IPv6 host in brackets, hence "[::1]"; any other IPv6 literal or host
    // name is refused here.
    ok = h == "localhost" || h == "[::1]" || (inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127);
  }
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

// Runs for every connection libcurl opens, including after redirects and to a proxy;
// CURL_SOCKET_BAD makes that connection attempt fail.
curl_socket_t OnOpenSocket(void*, curlsocktype, curl_sockaddr* a) {
  if (!Loopback(a)) return CURL_SOCKET_BAD;
  return socket(a->family, a->socktype, a->protocol);
}

void Finish(HttpDownload::State& st, HttpEnd end, const std::string& error) {
  std::lock_guard<std::mutex> lock(st.mutex);
  st.end = end;
  st.error = error;
  st.finished = true;
}

void Wake(void* multi) { curl_multi_wakeup(static_cast<CURLM*>(multi)); }

void Run(HttpDownload::State& st) {
  const HttpRequest& r = st.request;
  GlobalInit();
  // The first host contacted: the proxy when there is one (the URL's host is then never resolved).
  if (r.loopback_only && !LoopbackHost(r.proxy.empty() ? r.url : "http://" + r.proxy)) {
    Finish(st, HttpEnd::kRefused, "this run reaches only this machine's loopback addresses");
    return;
  }
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    Finish(st, HttpEnd::kFailed, "the HTTP client could not start");
    return;
  }
  const std::string scheme = detail::UrlScheme(r.url);
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  // The first request and every redirect are limited to the URL's own scheme, so an https download
  // cannot be redirected to http.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, scheme.c_str());
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // At least 1 ms, because a timeout of 0 means no timeout to libcurl.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, r.timeout_ms)));
  // Lets libcurl itself refuse a body over the limit; that result is reported as too large below,
  // as is OnWrite's cap.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_bytes));
  curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
  // The transfer-info callback is called only with progress enabled, and OnProgress is a second
  // way an abort is noticed.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  if (r.loopback_only) curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_multi_add_handle(multi, easy);
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    // Published only once the easy handle is in the multi handle; from here on Abort can interrupt
    // curl_multi_poll.
    st.wake = Wake;
    st.wake_handle = multi;
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done && !st.abort) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        result = m->data.result;
        done = true;
      }
    }
    // Waits at most a second for socket activity; Abort's curl_multi_wakeup ends the wait at once
    // and the loop then sees the flag.
    if (!done) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    // Cleared under the lock before the multi handle is destroyed, so an Abort arriving later
    // never wakes a freed handle.
    st.wake = nullptr;
    st.wake_handle = nullptr;
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);

  // An abort that comes after the transfer finished does not override its result.
  if (st.abort && !done) {
    Finish(st, HttpEnd::kAborted, "aborted");
  } else if (st.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    Finish(st, HttpEnd::kTooLarge, "the body is larger than " + std::to_string(r.max_bytes) + " bytes");
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    Finish(st, HttpEnd::kTimedOut, "no complete answer within " + std::to_string(r.timeout_ms) + " ms");
  } else if (result == CURLE_ABORTED_BY_CALLBACK) {
    Finish(st, HttpEnd::kAborted, "aborted");
  } else if (result != CURLE_OK) {
    Finish(st, HttpEnd::kFailed, *error ? std::string(error) : std::string(curl_easy_strerror(result)));
  } else if (status >= 400) {
    Finish(st, HttpEnd::kFailed, "HTTP status " + std::to_string(status));
  } else {
    Finish(st, HttpEnd::kComplete, std::string());
  }
}

const detail::HttpModule kModule = {Run};

}  // namespace

}  // namespace vell::platform

extern "C" __attribute__((visibility("default"))) const void* vellHttpModule(int version, size_t table_size) {
  using namespace vell::platform::detail;
  // The table goes only to a caller built for the same version and table layout; null otherwise,
  // and the loader then refuses the module.
  return version == kModuleVersion && table_size == sizeof(HttpModule) ? &vell::platform::kModule : nullptr;
}
