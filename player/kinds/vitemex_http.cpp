/*
 * Downloads a URL for the game through the platform's HttpDownload and hands back the body as
 * text. Setting PR_SOURCE starts one request; Tick polls it and, once it is finished, Collect
 * keeps the body before PR_ONPLAYEND is posted. Reading PR_TEXT converts the body from EUC-JP to
 * Shift_JIS and joins its lines with byte 1.
 */
#include "player/kinds/vitemex_http.h"

#include "player/core/globals.h"
#include "player/core/trace.h"
#include "platform/platform.h"

namespace vell {

namespace {

bool EucByte(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

}  // namespace

std::string EucToShiftJis(const std::string& euc) {
  std::string out;
  out.reserve(euc.size());
  const size_t n = euc.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(euc[i]);
    const uint8_t next = i + 1 < n ? static_cast<uint8_t>(euc[i + 1]) : 0;
    if (b == 0) {
      out.push_back(' ');
    } else if (b < 0x80 || b == 0x80 || b == 0xFF) {
      out.push_back(static_cast<char>(b));
    } else if (b == 0x8E) {
      if (next >= 0xA1 && next <= 0xDF) {
        out.push_back(static_cast<char>(next));
        ++i;
      } else {
        out.push_back('?');
      }
    } else if (b == 0x8F) {
      if (EucByte(next) && i + 2 < n && EucByte(static_cast<uint8_t>(euc[i + 2]))) i += 2;
      out.push_back('?');
    } else if (EucByte(b) && EucByte(next)) {
      // Example: A4 A2 gives j1 0x24 and j2 0x22, so s1 = 0x12 + 0x70 = 0x82; because j1 is even,
      // s2 = 0x22 + 0x7E = 0xA0.
      const int j1 = b & 0x7F, j2 = next & 0x7F;
      const int s1 = (j1 + 1) / 2 + (j1 < 0x5F ? 0x70 : 0xB0);
      const int s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
      out.push_back(static_cast<char>(s1));
      out.push_back(static_cast<char>(s2));
      ++i;
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::string JoinLinesWithByte1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out.push_back(c);
      continue;
    }
    // CR LF, a lone CR and a lone LF each count as one break: "a\r\nb\n" gives a, byte 1, b.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    // A break that ends the text closes the last line and starts none.
    if (i + 1 < text.size()) out.push_back('\x01');
  }
  return out;
}

TVellHttp::TVellHttp(TVellBaseList* owner) : TVellComponent(owner) {}

TVellHttp::~TVellHttp() { request_.reset(); }

void TVellHttp::BeforeDestroy() {
  // Aborting wakes the request thread at once: destruction never waits on the network.
  request_.reset();
  TVellComponent::BeforeDestroy();
}

// The text splits at the first colon; with no colon the whole text is the host and the port is
// empty.
void TVellHttp::SetProxy(const std::string& text) {
  const size_t colon = text.find(':');
  ProxyHost = text.substr(0, colon);
  ProxyPort = colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

// While a request runs, its own body is read; after that, the copy Collect kept is read.
std::string TVellHttp::RawBody() const { return request_ ? request_->Body() : body_; }

void TVellHttp::Start(const std::string& source) {
  // A new source is ignored while a request is still running.
  if (request_) return;
  body_.clear();
  // A source starting with '!' names another HTTP object whose raw body holds the URL; a missing
  // object or one of another kind gives an empty URL.
  if (!source.empty() && source[0] == '!') {
    TVellObject* other = owner_ ? owner_->FindObject(source.substr(1)) : nullptr;
    Url = other && other->Kind() == LT_HTTP ? static_cast<TVellHttp*>(other)->RawBody() : std::string();
    // A URL kept in a text file ends with its line break.
    const size_t first = Url.find_first_not_of(" \t\r\n");
    const size_t last = Url.find_last_not_of(" \t\r\n");
    Url = first == std::string::npos ? std::string() : Url.substr(first, last - first + 1);
  } else {
    Url = source;
  }
  platform::HttpRequest r;
  r.url = Url;
  if (!ProxyHost.empty()) r.proxy = ProxyPort.empty() ? ProxyHost : ProxyHost + ":" + ProxyPort;
  r.max_bytes = static_cast<uint64_t>(Session().DownloadMaxBytes > 0 ? Session().DownloadMaxBytes : 0);
  // DownloadTimeout is in seconds, and 1 second is used when it is not positive.
  r.timeout_ms = static_cast<int64_t>(Session().DownloadTimeout > 0 ? Session().DownloadTimeout : 1) * 1000;
  // Headless runs are tests: they reach no host but this one.
  r.loopback_only = !platform::HasPlatform() || platform::Platform().Headless();
  request_ = std::make_unique<platform::HttpDownload>(std::move(r));
}

void TVellHttp::Collect() {
  // The body is kept even when the download failed; in that case a warning names the URL.
  body_ = request_->Body();
  const platform::HttpEnd end = request_->End();
  if (end != platform::HttpEnd::kComplete) Warn(Url, request_->Error());
  request_.reset();
}

bool TVellHttp::Tick() {
  if (request_ && request_->Finished()) {
    Collect();
    // No PR_ONPLAYEND is posted while the session is closing.
    if (!Session().Closing) Post(PR_ONPLAYEND, OnPlayEnd);
  }
  return false;
}

bool TVellHttp::GetProperty(int32_t id, TPropValue& v) {
  switch (id) {
    case PR_SOURCE: v = TPropValue::OfStr(Url); return true;
    case PR_TEXT: v = TPropValue::OfStr(JoinLinesWithByte1(EucToShiftJis(RawBody()))); return true;
    case PR_ONPLAYEND: v = TPropValue::OfStr(OnPlayEnd); return true;
    default: return TVellComponent::GetProperty(id, v);
  }
}

bool TVellHttp::SetProperty(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: Start(v.AsStr()); return true;
    case PR_ONPLAYEND: OnPlayEnd = v.AsStr(); return true;
    default: return TVellComponent::SetProperty(id, v);
  }
}

}  // namespace vell
