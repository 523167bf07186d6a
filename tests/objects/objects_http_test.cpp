// The HTTP download object against a loopback server: bodies arriving as game text, the end
// event, the limits that cut a request off, destruction during a request, saved objects.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/bigstreams.h"
#include "player/core/globals.h"
#include "player/kinds/vitemex_http.h"
#include "tests/common/loopserver.h"
#include "tests/objects/objects_test_util.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

// Limits sets the session's download size cap and timeout for one scope; its destructor puts back
// 16 MiB and 30 seconds, so later tests run with those.
struct Limits {
  Limits(int64_t bytes, int32_t seconds) {
    Session().DownloadMaxBytes = bytes;
    Session().DownloadTimeout = seconds;
  }
  ~Limits() {
    Session().DownloadMaxBytes = int64_t(16) << 20;
    Session().DownloadTimeout = 30;
  }
};

// Each object gets done.vsb as its play-end handler, which is the handler TickUntilEnd matches
// when it counts end events.
TVellHttp* NewHttp(test::Scene& s, const std::string& name) {
  auto* h = static_cast<TVellHttp*>(CreateByKind(&s.list, LT_HTTP));
  SetProp(*h, PR_NAME, TPropValue::OfStr(name));
  SetProp(*h, PR_ONPLAYEND, TPropValue::OfStr("done.vsb"));
  return h;
}

// Ticks until the object posted its end event (or 20 s passed); the number of end events.
int TickUntilEnd(test::Scene& s, TVellHttp* h) {
  // Polling is bounded by 20 seconds of wall clock so a request that never stops cannot hang the
  // test; the 2 ms sleep gives the request time between ticks.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until && h->Running()) {
    s.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One more tick after Running turns false, before the events are counted.
  s.Tick();
  int n = 0;
  // Events are only counted, never removed, so a second call still sees the earlier end events:
  // after one request it returns 1 again, after a second request 2.
  for (int32_t i = 0; i < s.list.Events().Count(); ++i) {
    const TTimerData& d = s.list.Events().Item(i);
    if (d.Sender == h && d.EventId == PR_ONPLAYEND && d.Handler == "done.vsb") ++n;
  }
  return n;
}

TEST(HttpText, EucJpBecomesShiftJis) {
  struct Case {
    const char* what;
    std::string euc;
    std::string sjis;
  } cases[] = {
      {"ascii", "abc 123", "abc 123"},
      {"zero byte", std::string("a\0b", 3), "a b"},
      {"kanji", "\xC6\xFC\xCB\xDC", "\x93\xFA\x96\x7B"},                 // two kanji
      {"kana and long mark", "\xA5\xA2\xA5\xE0\xA1\xBC", "\x83\x41\x83\x80\x81\x5B"},
      {"ideographic space", "\xA1\xA1", "\x81\x40"},
      {"second plane rows", "\xE0\xA1\xDF\xFE", "\xE0\x9F\xE0\x9E"},
      {"half-width katakana", "\x8E\xB6\x8E\xDF", "\xB6\xDF"},
      {"0x80 and 0xFF copied", "\x80\xFF", "\x80\xFF"},
      {"lead byte at the end", "a\xA4", "a?"},
      {"lead byte before a line break", "\xA4\nb", "?\nb"},
      {"katakana prefix before ascii", "\x8E" "A", "?A"},
      {"three-byte character", "\x8F\xB0\xA1z", "?z"},
  };
  // Per the table, a zero byte becomes a space, lone 0x80 and 0xFF are copied, and a cut-off,
  // unpaired or three-byte sequence becomes one '?'.
  for (const Case& c : cases) EXPECT_EQ(EucToShiftJis(c.euc), c.sjis) << c.what;
}

TEST(HttpText, LinesJoinWithByte1) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"one", "one"},
      {"a\r\nb\nc\rd", "a\x01" "b\x01" "c\x01" "d"},
      {"a\n", "a"},
      {"\n", ""},
      {"a\n\nb", "a\x01\x01" "b"},
      {"a\r\n\r\n", "a\x01"},
  };
  // CRLF, LF and CR each become byte 1, and one trailing break is dropped: "a\r\n\r\n" gives "a"
  // then a single byte 1.
  for (const Case& c : cases) EXPECT_EQ(JoinLinesWithByte1(c.in), c.out) << c.in;
}

TEST(HttpObject, ProxyIsHostAndPort) {
  test::Scene s;
  TVellHttp* h = NewHttp(s, "dl");
  // Proxy joins host and port with a colon, so an unset proxy reads ":".
  EXPECT_EQ(h->Proxy(), ":");
  struct Case {
    const char* set;
    const char* host;
    const char* port;
  } cases[] = {{"proxy.lan:8080", "proxy.lan", "8080"}, {"host", "host", ""}, {"a:b:c", "a", "b:c"}, {"", "", ""}};
  // SetProxy splits at the first colon only: "a:b:c" gives host "a" and port "b:c"; with no colon
  // the port is empty.
  for (const Case& c : cases) {
    h->SetProxy(c.set);
    EXPECT_EQ(h->ProxyHost, c.host) << c.set;
    EXPECT_EQ(h->ProxyPort, c.port) << c.set;
  }
  h->SetProxy("proxy.lan:8080");
  EXPECT_EQ(h->Proxy(), "proxy.lan:8080");
}

TEST(HttpObject, DownloadsArriveAsTextAndEndOnce) {
  testing::LoopServer server;
  server.Serve("a", "first line\r\nsecond\n");
  server.Serve("euc", "\xC6\xFC\xCB\xDC\n\x8E\xB6");
  // The body of /text/url is the address of /text/a, so the source "!url" takes its address from
  // the text that object "url" downloaded.
  server.Serve("url", server.Url("/text/a") + "\r\n");
  struct Case {
    const char* what;
    std::string source;  // "!" sources name the object "url", which fetched /text/url first
    std::string text;
    std::string url;  // PR_SOURCE afterwards
  } cases[] = {
      {"plain", server.Url("/text/a"), "first line\x01second", server.Url("/text/a")},
      {"euc-jp", server.Url("/text/euc"), "\x93\xFA\x96\x7B\x01\xB6", server.Url("/text/euc")},
      {"redirects followed", server.Url("/redirect/redirect/text/a"), "first line\x01second",
       server.Url("/redirect/redirect/text/a")},
      {"url from another download", "!url", "first line\x01second", server.Url("/text/a")},
      {"missing page ends too", server.Url("/status/404"), "status 404", server.Url("/status/404")},
      {"no object behind !", "!nobody", "", ""},
  };
  // Each case gets a fresh scene in which "url" finishes its own download first; its end event is
  // cleared so only the "dl" object's events are counted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Scene s;
    TVellHttp* src = NewHttp(s, "url");
    SetProp(*src, PR_SOURCE, TPropValue::OfStr(server.Url("/text/url")));
    ASSERT_EQ(TickUntilEnd(s, src), 1);
    s.list.Events().Clear();
    TVellHttp* h = NewHttp(s, "dl");
    SetProp(*h, PR_SOURCE, TPropValue::OfStr(c.source));
    // A 404 still ends once, with "status 404" as its text; "!nobody" ends once with empty text
    // and an empty source.
    EXPECT_EQ(TickUntilEnd(s, h), 1);
    EXPECT_EQ(GetProp(*h, PR_TEXT).Str, c.text);
    EXPECT_EQ(GetProp(*h, PR_SOURCE).Str, c.url);
    // More ticks post nothing more.
    for (int i = 0; i < 5; ++i) s.Tick();
    // Five more ticks and the count is still 1: the end is posted once per request.
    EXPECT_EQ(TickUntilEnd(s, h), 1);
  }
}

TEST(HttpObject, SourceIsIgnoredWhileARequestRuns) {
  testing::LoopServer server;
  server.Serve("a", "A");
  Limits limits(1 << 20, 1);
  test::Scene s;
  TVellHttp* h = NewHttp(s, "dl");
  // /silent never answers, so with the 1-second timeout the request is still running when the
  // second source is written, and that write is dropped.
  SetProp(*h, PR_SOURCE, TPropValue::OfStr(server.Url("/silent")));
  SetProp(*h, PR_SOURCE, TPropValue::OfStr(server.Url("/text/a")));
  EXPECT_EQ(GetProp(*h, PR_SOURCE).Str, server.Url("/silent"));
  EXPECT_TRUE(h->Running());
  EXPECT_EQ(TickUntilEnd(s, h), 1);
  // Once ended, a new source starts a new request.
  SetProp(*h, PR_SOURCE, TPropValue::OfStr(server.Url("/text/a")));
  // 2, because the first request's end event is still in the list.
  EXPECT_EQ(TickUntilEnd(s, h), 2);
  EXPECT_EQ(GetProp(*h, PR_TEXT).Str, "A");
}

TEST(HttpObject, LimitsCutRequestsOffAndTheyEndLikeFailures) {
  testing::LoopServer server;
  server.Serve("a", "A");
  server.Serve("big", std::string(5000, 'b'));
  // A 4096-byte cap and a 1-second timeout: every case must end exactly once, within 10 seconds,
  // with at most max_text bytes kept.
  Limits limits(4096, 1);
  struct Case {
    const char* what;
    std::string url;
    size_t max_text;  // PR_TEXT holds at most this much of what arrived
  } cases[] = {
      {"endless body", server.Url("/endless"), 4096},
      {"announced 100 MB", server.Url("/huge"), 4096},
      {"body over the limit", server.Url("/text/big"), 4096},
      {"server never answers", server.Url("/silent"), 0},
      {"redirect to another scheme", server.Url("/https"), 0},
      {"endless redirects", server.Url("/loop"), 0},
      {"not http", "file:///etc/passwd", 0},
      {"ftp", "ftp://127.0.0.1/", 0},
      {"address off this machine", "http://192.0.2.1/", 0},
      {"host name off this machine", "http://vell.invalid/text/a", 0},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Scene s;
    TVellHttp* h = NewHttp(s, "dl");
    const auto start = Clock::now();
    SetProp(*h, PR_SOURCE, TPropValue::OfStr(c.url));
    EXPECT_EQ(TickUntilEnd(s, h), 1);
    // Ending well inside 10 seconds shows the cap or timeout cut the request off rather than the
    // 20-second poll limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_LE(GetProp(*h, PR_TEXT).Str.size(), c.max_text);
  }
  // The same download within the limits arrives whole.
  test::Scene s;
  // Raised limits for the same 5000-byte body; both Limits destructors restore the same defaults.
  Limits more(8192, 5);
  TVellHttp* h = NewHttp(s, "dl");
  SetProp(*h, PR_SOURCE, TPropValue::OfStr(server.Url("/text/big")));
  EXPECT_EQ(TickUntilEnd(s, h), 1);
  EXPECT_EQ(GetProp(*h, PR_TEXT).Str, std::string(5000, 'b'));
}

TEST(HttpObject, ProxyCarriesTheRequest) {
  testing::LoopServer server;
  server.Serve("a", "via proxy");
  test::Scene s;
  TVellHttp* h = NewHttp(s, "dl");
  h->SetProxy("127.0.0.1:" + std::to_string(server.Port()));
  SetProp(*h, PR_SOURCE, TPropValue::OfStr("http://vell.invalid/text/a"));
  EXPECT_EQ(TickUntilEnd(s, h), 1);
  EXPECT_EQ(GetProp(*h, PR_TEXT).Str, "via proxy");
  ASSERT_FALSE(server.Requests().empty());
  // Through a proxy the request line carries the whole address, so the unresolvable host
  // vell.invalid is never looked up and the loopback server answers.
  EXPECT_EQ(server.Requests().back(), "GET http://vell.invalid/text/a HTTP/1.1");
  // A proxy off this machine is not contacted in a test run.
  const size_t served = server.Requests().size();
  TVellHttp* far = NewHttp(s, "far");
  far->SetProxy("proxy.invalid:3128");
  SetProp(*far, PR_SOURCE, TPropValue::OfStr(server.Url("/text/a")));
  EXPECT_EQ(TickUntilEnd(s, far), 1);
  EXPECT_EQ(GetProp(*far, PR_TEXT).Str, "");
  // The proxy off this machine ends the request with no text, and the server's request count is
  // unchanged.
  EXPECT_EQ(server.Requests().size(), served);
}

TEST(HttpObject, DestroyingDuringARequestDoesNotWaitForIt) {
  testing::LoopServer server;
  // Limits of 1 TiB and 60 seconds, so only destruction can stop these requests.
  Limits limits(int64_t(1) << 40, 60);
  for (const char* path : {"/silent", "/endless"}) {
    SCOPED_TRACE(path);
    auto s = std::make_unique<test::Scene>();
    TVellHttp* h = NewHttp(*s, "dl");
    SetProp(*h, PR_SOURCE, TPropValue::OfStr(server.Url(path)));
    // Twenty ticks of 5 ms let the request start; it must still be running before the delete.
    for (int i = 0; i < 20; ++i) {
      s->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(h->Running());
    const auto start = Clock::now();
    s->list.DeleteObject(h);
    s->Tick();
    EXPECT_EQ(s->list.FindObject("dl"), nullptr);
    // A whole screen list going away with a running download.
    TVellHttp* other = NewHttp(*s, "other");
    SetProp(*other, PR_SOURCE, TPropValue::OfStr(server.Url(path)));
    s.reset();
    // Deleting the object and then destroying the whole scene with another request running must
    // together take under 2 seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(HttpObject, NoEndEventWhileThePlayerCloses) {
  testing::LoopServer server;
  server.Serve("a", "A");
  test::Scene s;
  TVellHttp* h = NewHttp(s, "dl");
  SetProp(*h, PR_SOURCE, TPropValue::OfStr(server.Url("/text/a")));
  Session().Closing = true;
  // While the session is closing no end event is posted, though the text still arrives.
  EXPECT_EQ(TickUntilEnd(s, h), 0);
  Session().Closing = false;
  EXPECT_EQ(GetProp(*h, PR_TEXT).Str, "A");
}

TEST(HttpObject, SavedObjectLoadsAndDownloads) {
  testing::LoopServer server;
  server.Serve("a", "loaded");
  test::Scene s;
  TVellHttp* h = NewHttp(s, "dl");
  SetProp(*h, PR_PRIORITY, TPropValue::OfInt(3));
  SetProp(*h, PR_TAG, TPropValue::OfStr("t"));
  TMemoryStream m;
  s.list.SaveState(m);

  test::Scene back;
  m.SetPosition(0);
  back.list.LoadState(m, 145);
  // Reading stops exactly at the end of what SaveState wrote.
  EXPECT_EQ(m.Position(), m.Size());
  TVellObject* o = back.list.FindObject("dl");
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->Kind(), LT_HTTP);
  EXPECT_EQ(GetProp(*o, PR_TAG).Str, "t");
  // The loaded object has empty text and is given its play-end handler again before its new
  // download.
  EXPECT_EQ(GetProp(*o, PR_TEXT).Str, "");
  auto* loaded = static_cast<TVellHttp*>(o);
  SetProp(*loaded, PR_ONPLAYEND, TPropValue::OfStr("done.vsb"));
  SetProp(*loaded, PR_SOURCE, TPropValue::OfStr(server.Url("/text/a")));
  EXPECT_EQ(TickUntilEnd(back, loaded), 1);
  EXPECT_EQ(GetProp(*loaded, PR_TEXT).Str, "loaded");
  // Nothing of the download is saved: the state is the base object's alone.
  back.list.Events().Clear();
  TMemoryStream again;
  back.list.SaveState(again);
  // After a finished download the saved state is exactly as long as before: no text or request
  // data is written.
  EXPECT_EQ(again.Size(), m.Size());
}

}  // namespace
}  // namespace vell
