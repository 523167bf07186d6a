// HTTP downloads: the request's thread and its state; the client itself is the HTTP module,
// opened by the first download (on that download's thread, so the game's tick never waits for it).
#include "platform/httpget.h"

#include "platform/common/modules.h"

namespace vell::platform {

namespace {

void Finish(HttpDownload::State& st, HttpEnd end, const std::string& error) {
  std::lock_guard<std::mutex> lock(st.mutex);
  st.end = end;
  st.error = error;
  st.finished = true;
}

void Run(HttpDownload::State& st) {
  if (!HttpUrlAllowed(st.request.url)) {
    Finish(st, HttpEnd::kRefused, "only http and https URLs are fetched");
    return;
  }
  std::string error;
  const auto* client = detail::LoadModuleTable<detail::HttpModule>(detail::kHttpModule, detail::kHttpEntry, error);
  if (!client) {
    Finish(st, HttpEnd::kFailed, "the HTTP client could not start: " + error);
    return;
  }
  client->run(st);
}

}  // namespace

bool HttpUrlAllowed(const std::string& url) {
  const std::string s = detail::UrlScheme(url);
  return (s == "http" || s == "https") && url.size() > s.size() + 3;
}

HttpDownload::HttpDownload(HttpRequest request) : state_(std::make_shared<State>()) {
  state_->request = std::move(request);
  // The thread keeps the state alive by itself.
  thread_ = std::thread([st = state_] { Run(*st); });
}

HttpDownload::~HttpDownload() {
  Abort();
  if (thread_.joinable()) thread_.join();
}

void HttpDownload::Abort() {
  state_->abort = true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->wake) state_->wake(state_->wake_handle);
}

bool HttpDownload::Finished() const { return state_->finished.load(); }

HttpEnd HttpDownload::End() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->end;
}

std::string HttpDownload::Error() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->error;
}

std::string HttpDownload::Body() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->body;
}

}  // namespace vell::platform
