// The HTTP download: a component that fetches its PR_SOURCE on a thread of its own and hands
// the body to the game as text (PR_TEXT) or raw to another download ("!name").
#pragma once

#include <memory>
#include <string>

#include "platform/httpget.h"
#include "player/objects/vitems.h"

namespace vell {

// EUC-JP bytes as Shift-JIS: 0 becomes a blank, single bytes below 0x80 and the bytes 0x80 and
// 0xFF are copied, 0x8E and a katakana byte give that half-width byte, a pair of bytes
// 0xA1-0xFE is a JIS X 0208 character. A three-byte JIS X 0212 character becomes one "?", and
// so does every byte that begins none of these (a lead byte without its second byte), so that a
// broken pair never swallows the line break or the letter after it.
std::string EucToShiftJis(const std::string& euc);
// The lines of text (broken at CR, LF or CR LF) joined with the byte 1 between them.
std::string JoinLinesWithByte1(const std::string& text);

class TVellHttp : public TVellComponent {
 public:
  explicit TVellHttp(TVellBaseList* owner);
  ~TVellHttp() override;
  uint8_t Kind() const override { return LT_HTTP; }
  bool GetProperty(int32_t id, TPropValue& v) override;
  bool SetProperty(int32_t id, const TPropValue& v) override;
  bool Tick() override;
  bool Playing() override { return request_ != nullptr; }
  void BeforeDestroy() override;

  // The proxy as "host:port" (":" alone when none is set); set by splitting at the first ":".
  std::string Proxy() const { return ProxyHost + ":" + ProxyPort; }
  void SetProxy(const std::string& text);
  // The response bytes as they arrived (so far, while the request runs).
  std::string RawBody() const;
  bool Running() const { return request_ != nullptr; }

  std::string Url;
  std::string OnPlayEnd;
  std::string ProxyHost;
  std::string ProxyPort;

 private:
  void Start(const std::string& source);
  void Collect();

  std::unique_ptr<platform::HttpDownload> request_;
  std::string body_;
};

}  // namespace vell
