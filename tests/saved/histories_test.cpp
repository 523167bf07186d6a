// The message history without the player: list-mode capture with its maximum count, the pending
// capture's rules, selecting the blocks that cover a pixel range, and the stored forms (written
// and read back; older revisions built byte by byte; every truncation refused cleanly).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "common/vrfiles.h"
#include "player/saved/histories.h"
#include "player/scenario/pages.h"
#include "tools/textform/pagetext.h"

namespace vell {
namespace {

THistoryCapture Capture(const std::string& box, const std::string& page, int32_t com, int32_t page_index) {
  THistoryCapture c;
  c.Box = box;
  c.PageName = page;
  c.ComIndex = com;
  c.PageIndex = page_index;
  c.BoxWidth = 300;
  c.BoxHeight = 80 + page_index;
  return c;
}

std::string Bytes(TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())); }

TEST(History, ListModeKeepsTheNewestEntriesAndTheNameOfTheFirst) {
  struct Case {
    int32_t max;
    std::vector<int32_t> want_coms;
    std::string want_first_name;
  } cases[] = {
      {0, {0, 1, 2, 3, 4}, "a.vsb"},
      {2, {3, 4}, "b.vsb"},  // entry 3 was stored without a name: it inherits "b.vsb"
      {4, {1, 2, 3, 4}, "a.vsb"},
      {1, {4}, "b.vsb"},
  };
  // Pages: a.vsb, A.VSB (same file), b.vsb, b.vsb, b.vsb.
  const char* names[] = {"a.vsb", "A.VSB", "b.vsb", "b.vsb", "b.vsb"};
  for (const Case& c : cases) {
    SCOPED_TRACE("max " + std::to_string(c.max));
    TVellHistoryFormatManager m;
    TVellNewHistory& h = m.DefaultFormat()->History;
    h.MaxCount = c.max;
    for (int32_t i = 0; i < 5; ++i) {
      m.BeginCapture(Capture("mes", names[i], i, i));
      m.EndCapture("mes");
    }
    ASSERT_EQ(h.HistoryLength(), static_cast<int32_t>(c.want_coms.size()));
    for (size_t i = 0; i < c.want_coms.size(); ++i) {
      EXPECT_EQ(h.Entries[i].ComIndex, c.want_coms[i]);
      EXPECT_EQ(h.Entries[i].Height, 80 + c.want_coms[i]);  // the box size of its own capture
    }
    EXPECT_EQ(h.Entries[0].PageName, c.want_first_name);
    // Names equal (ignoring case) to the nearest earlier one are stored empty.
    if (c.max == 0) {
      const char* stored[] = {"a.vsb", "", "b.vsb", "", ""};
      for (size_t i = 0; i < 5; ++i) EXPECT_EQ(h.Entries[i].PageName, stored[i]);
    }
  }
}

TEST(History, OnlyTheBoxOfThePendingCaptureEndsIt) {
  TVellHistoryFormatManager m;
  TVellNewHistory& h = m.DefaultFormat()->History;
  m.BeginCapture(Capture("left", "a.vsb", 1, 0));
  m.EndCapture("right");
  EXPECT_EQ(h.HistoryLength(), 0);
  // A new capture from another box replaces the pending one.
  m.BeginCapture(Capture("right", "a.vsb", 2, 0));
  m.EndCapture("left");
  EXPECT_EQ(h.HistoryLength(), 0);
  m.EndCapture("right");
  ASSERT_EQ(h.HistoryLength(), 1);
  EXPECT_EQ(h.Entries[0].ComIndex, 2);
  m.EndCapture("right");  // nothing pending any more
  EXPECT_EQ(h.HistoryLength(), 1);
  // Lowering the maximum removes nothing until the next capture ends.
  m.BeginCapture(Capture("right", "a.vsb", 3, 0));
  m.EndCapture("right");
  h.MaxCount = 1;
  EXPECT_EQ(h.HistoryLength(), 2);
  m.BeginCapture(Capture("right", "a.vsb", 4, 0));
  m.EndCapture("right");
  EXPECT_EQ(h.HistoryLength(), 1);
  // Clearing keeps formats and the maximum.
  m.RegisterFormat("log");
  m.ClearHistories();
  EXPECT_EQ(h.HistoryLength(), 0);
  EXPECT_EQ(h.MaxCount, 1);
  EXPECT_NE(m.FindFormat("log"), nullptr);
  EXPECT_EQ(m.FindFormat("LOG"), nullptr);  // names compare exactly
  m.ResetFormats();
  EXPECT_EQ(m.Count(), 1);
  EXPECT_EQ(m.DefaultFormat()->History.MaxCount, 0);
}

// Three history pages: [a:10, :20] [A:30] [b:5, :5]; the strip is 70 pixels long.
void FillStrip(TVellNewHistory& h) {
  h.Engine.ViewWidth = 100;  // layout mode
  h.Engine.ViewHeight = 40;
  const std::vector<std::vector<std::pair<std::string, int32_t>>> pages = {{{"a", 10}, {"", 20}}, {{"A", 30}}, {{"b", 5}, {"", 5}}};
  int32_t com = 0;
  for (const auto& p : pages) {
    h.Pages.push_back(std::make_unique<TVellHistData>());
    for (const auto& [name, height] : p) {
      h.Pages.back()->Add(name, com, "v=" + std::to_string(com + 1), height, -1, 0);
      ++com;
    }
  }
}

TEST(History, SelectingBlocksCoversThePixelRange) {
  TVellHistoryFormatManager m;
  TVellNewHistory& h = m.DefaultFormat()->History;
  FillStrip(h);
  ASSERT_EQ(h.HistoryLength(), 70);
  struct Case {
    int32_t start, count;
    std::vector<int32_t> coms;
    std::vector<std::string> names;
    int32_t offset;
  } cases[] = {
      {0, 10, {0}, {"a"}, 0},
      {15, 20, {1, 2}, {"a", ""}, -5},  // starts inside block 1; "A" equals "a"
      {30, 30, {2}, {"A"}, 0},
      {62, 100, {3, 4}, {"b", ""}, -2},
      {0, 70, {0, 1, 2, 3, 4}, {"a", "", "", "b", ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
    TVellNewMesData target;
    int32_t offset = 99;
    h.Recall(c.start, c.count, target, offset);
    EXPECT_EQ(offset, c.offset);
    ASSERT_EQ(target.Hist.Count(), static_cast<int32_t>(c.coms.size()));
    for (size_t i = 0; i < c.coms.size(); ++i) {
      EXPECT_EQ(target.Hist.Blocks[i].ComIndex, c.coms[i]);
      EXPECT_EQ(target.Hist.Blocks[i].PageName, c.names[i]);
      EXPECT_EQ(target.Hist.Blocks[i].VarText, "v=" + std::to_string(c.coms[i] + 1));
    }
  }
}

TEST(History, ListModeRecallResolvesNames) {
  TVellHistoryFormatManager m;
  TVellNewHistory& h = m.DefaultFormat()->History;
  for (int32_t i = 0; i < 4; ++i) {
    m.BeginCapture(Capture("mes", i < 3 ? "a.vsb" : "b.vsb", i, i));
    m.EndCapture("mes");
  }
  TVellNewMesData target;
  int32_t offset = 5;
  h.Recall(1, 3, target, offset);
  EXPECT_EQ(offset, 0);
  ASSERT_EQ(target.Messages.size(), 3u);
  const char* want[] = {"a.vsb", "a.vsb", "b.vsb"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(target.Messages[i].PageName, want[i]);
    EXPECT_EQ(target.Messages[i].ComIndex, static_cast<int32_t>(i + 1));
    EXPECT_EQ(target.Messages[i].PageIndex, static_cast<int32_t>(i + 1));
  }
}

// A registry with a list-mode default (two entries, a capture pending) and a layout-mode format.
void FillRegistry(TVellHistoryFormatManager& m) {
  m.BeginCapture(Capture("mes", "a.vsb", 3, 0));
  m.EndCapture("mes");
  m.BeginCapture(Capture("mes", "a.vsb", 4, 1));
  m.EndCapture("mes");
  TVellHistoryFormat* f = m.RegisterFormat("log");
  f->FontHeight = 16, f->FontBorder = 1, f->FontShadow = 2, f->Width = 100, f->Height = 40, f->LineSpace = 3;
  FillStrip(f->History);
  f->History.MaxCount = 9;
  THistoryCapture c = Capture("mes", "c.vsb", 7, 2);
  c.VarText = "x=1";
  c.First = 5, c.Last = 9;
  m.BeginCapture(c);
}

TEST(History, RegistryRoundTrips) {
  TVellHistoryFormatManager m;
  FillRegistry(m);
  TMemoryStream a;
  m.SaveFormats(a);
  TVellHistoryFormatManager n;
  a.SetPosition(0);
  n.LoadFormats(a, kHistoryRevision);
  EXPECT_EQ(a.Position(), a.Size());
  TMemoryStream b;
  n.SaveFormats(b);
  EXPECT_EQ(Bytes(a), Bytes(b));
  ASSERT_EQ(n.Count(), 2);
  TVellHistoryFormat* f = n.FindFormat("log");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->History.HistoryLength(), 70);
  EXPECT_EQ(f->History.PendVarText, "x=1");
  EXPECT_EQ(f->LineSpace, 3);
  EXPECT_EQ(n.DefaultFormat()->History.HistoryLength(), 2);
  // Every cut of the record is refused with a read error; the formats in force stay.
  for (int64_t cut = 0; cut < a.Size(); ++cut) {
    TMemoryStream part;
    part.Write(a.Memory(), cut);
    part.SetPosition(0);
    TVellHistoryFormatManager k;
    k.RegisterFormat("kept");
    EXPECT_THROW(k.LoadFormats(part, kHistoryRevision), EReadError) << "cut at " << cut;
    EXPECT_NE(k.FindFormat("kept"), nullptr);
  }
}

// One history record of an older revision, written field by field as that revision stored it.
std::string OldRecord(int32_t r) {
  TMemoryStream s;
  if (r < 113) WriteString(s, "ignored");
  WriteInt(s, 2);  // two list entries
  if (r > 112) {
    WriteString(s, "p.vsb"), WriteInt(s, 4), WriteInt(s, 0), WriteInt(s, 320), WriteInt(s, 90);
    WriteString(s, ""), WriteInt(s, 6), WriteInt(s, 1), WriteInt(s, 321), WriteInt(s, 91);
  } else {
    WriteString(s, "p.vsb"), WriteString(s, "");
    WriteInt(s, 4), WriteInt(s, 6);    // command indexes
    WriteInt(s, 0), WriteInt(s, 1);    // page indexes
    WriteInt(s, 320), WriteInt(s, 90); // (width, height) pairs
    WriteInt(s, 321), WriteInt(s, 91);
  }
  WriteString(s, "q.vsb");  // pending page
  WriteInt(s, 8), WriteInt(s, 2), WriteInt(s, 400), WriteInt(s, 100);
  WriteString(s, "mes");
  if (r > 112) {
    WriteInt(s, 5);  // maximum count
    for (int32_t v : {18, 1, 2, 0, 0, 4}) WriteInt(s, v);
    WriteInt(s, 3), WriteInt(s, 11);  // pending first, last
    WriteInt(s, 1);                   // one history page with one block
    WriteInt(s, 1);
    WriteString(s, "p.vsb"), WriteInt(s, 4), WriteInt(s, 0), WriteInt(s, -1), WriteInt(s, 24);
    if (r > 123) WriteString(s, "n=Mina");
    WriteInt(s, 24);
  }
  if (r > 123) WriteString(s, "pending=1");
  return Bytes(s);
}

TEST(History, OlderRevisionsLoadIntoTheDefaultFormat) {
  struct Case {
    int32_t r;
    int32_t max, pages;
    std::string block_vars, pending_vars;
  } cases[] = {
      {112, 0, 0, "", ""},
      {113, 5, 1, "", ""},
      {130, 5, 1, "n=Mina", "pending=1"},
      {134, 5, 1, "n=Mina", "pending=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("revision " + std::to_string(c.r));
    const std::string rec = OldRecord(c.r);
    TVellHistoryFormatManager m;
    m.RegisterFormat("gone");
    TMemoryStream s;
    s.Write(rec.data(), static_cast<int64_t>(rec.size()));
    s.SetPosition(0);
    m.LoadOldHistory(s, c.r);
    EXPECT_EQ(s.Position(), s.Size());
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.FindFormat("gone"), nullptr);
    TVellNewHistory& h = m.DefaultFormat()->History;
    ASSERT_EQ(h.Entries.size(), 2u);
    EXPECT_EQ(h.Entries[0].PageName, "p.vsb");
    EXPECT_EQ(h.Entries[1].ComIndex, 6);
    EXPECT_EQ(h.Entries[1].PageIndex, 1);
    EXPECT_EQ(h.Entries[1].Width, 321);
    EXPECT_EQ(h.Entries[1].Height, 91);
    EXPECT_EQ(h.PendPage, "q.vsb");
    EXPECT_EQ(h.PendBox, "mes");
    EXPECT_EQ(h.PendHeight, 100);
    EXPECT_EQ(h.MaxCount, c.max);
    ASSERT_EQ(static_cast<int32_t>(h.Pages.size()), c.pages);
    if (c.pages > 0) {
      EXPECT_EQ(h.Pages[0]->Blocks[0].Height, 24);
      EXPECT_EQ(h.Pages[0]->Blocks[0].VarText, c.block_vars);
      EXPECT_EQ(h.Engine.LineSpacing, 4);
    }
    EXPECT_EQ(h.PendVarText, c.pending_vars);
    EXPECT_FALSE(h.LayoutMode());
    for (size_t cut = 0; cut < rec.size(); ++cut) {
      TMemoryStream part;
      part.Write(rec.data(), static_cast<int64_t>(cut));
      part.SetPosition(0);
      EXPECT_THROW(m.LoadOldHistory(part, c.r), EReadError) << "cut at " << cut;
    }
  }
}

TEST(History, HugeCountsAreRefusedBeforeAllocating) {
  const int32_t counts[] = {-1, 0x7FFFFFFF, 1000};
  for (int32_t n : counts) {
    TMemoryStream s;
    WriteInt(s, n);
    WriteString(s, "");
    s.SetPosition(0);
    TVellHistoryFormatManager m;
    EXPECT_THROW(m.LoadFormats(s, kHistoryRevision), EReadError);
    TVellNewMesData d;
    s.SetPosition(0);
    EXPECT_THROW(d.Load(s, kHistoryRevision), EReadError);
  }
}

TEST(History, MessageDataRoundTrips) {
  TVellNewMesData d;
  d.AddMessage("a.vsb", 3, 300, 80, 1);
  d.AddMessage("b.vsb", 5, 310, 81, -1);
  d.Hist.Add("a.vsb", 3, "x=1", 24, 9, 2);
  TMemoryStream a;
  d.Save(a);
  TVellNewMesData e;
  a.SetPosition(0);
  e.Load(a, kHistoryRevision);
  TMemoryStream b;
  e.Save(b);
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_FALSE(e.IsEmpty());
  // Revision 112 stored only the message list.
  TMemoryStream old;
  WriteInt(old, 1), WriteString(old, "a.vsb"), WriteInt(old, 3), WriteInt(old, 0), WriteInt(old, 300), WriteInt(old, 80);
  old.SetPosition(0);
  e.Load(old, 112);
  EXPECT_EQ(old.Position(), old.Size());
  EXPECT_EQ(e.Messages.size(), 1u);
  EXPECT_EQ(e.Hist.Count(), 0);
}

// A data folder holding "log.vsb": command 0 inserts five one-row lines, command 1 one line,
// command 2 is no insertion.
class HistoryFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("vell_histories_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    TPage p;
    TextToPage("TextIns+ \"あ<BR>い<BR>う<BR>え<BR>お\" box={\"mes\"}\n"
               "TextIns+ \"か\" box={\"mes\"}\n"
               "Wait time={10}\n",
               "log", p);
    TMemoryStream m;
    p.Write(m);
    std::ofstream(dir_ / "log.vsb", std::ios::binary).write(reinterpret_cast<const char*>(m.Memory()), m.Size());
    VrFileManager().SetDataFolder(dir_.string());
  }
  static void TearDownTestSuite() {
    VrFileManager().SetDataFolder("");
    std::filesystem::remove_all(dir_);
  }
  static void Read(TVellHistoryFormatManager& m, const std::string& page, int32_t com) {
    THistoryCapture c = Capture("mes", page, com, 0);
    m.BeginCapture(c);
    m.EndCapture("mes");
  }
  static std::filesystem::path dir_;
};
std::filesystem::path HistoryFiles::dir_;

// A format 200 wide and 50 high with a 20-pixel font: rows are 20 high, so a page holds two
// rows (40 px) and five rows make pages of 40, 40 and 20 pixels. No two of those fit in 50
// pixels together; the one-row page read next joins the 20-pixel one.
TEST_F(HistoryFiles, LayoutModeCutsTallTextIntoBlocksNoHistoryPageOverflows) {
  TVellHistoryFormatManager m;
  TVellHistoryFormat* f = m.RegisterFormat("log");
  f->FontHeight = 20, f->Width = 200, f->Height = 50;
  Read(m, "log.vsb", 0);
  TVellNewHistory& h = f->History;
  ASSERT_TRUE(h.LayoutMode());
  EXPECT_EQ(h.HistoryLength(), 100);
  ASSERT_EQ(h.Pages.size(), 3u);
  const int32_t heights[] = {40, 40, 20};
  const int32_t firsts[] = {0, 4, 8};  // stored positions: each line is a character and a break
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(h.Pages[i]->Count(), 1);
    EXPECT_EQ(h.Pages[i]->Blocks[0].Height, heights[i]);
    EXPECT_EQ(h.Pages[i]->Blocks[0].First, firsts[i]);
  }
  EXPECT_EQ(h.Pages[0]->Blocks[0].PageName, "log.vsb");
  Read(m, "LOG.VSB", 1);
  ASSERT_EQ(h.Pages.size(), 3u);
  ASSERT_EQ(h.Pages[2]->Count(), 2);
  EXPECT_EQ(h.Pages[2]->Blocks[1].PageName, "");  // the same file as the block before it
  EXPECT_EQ(h.Pages[2]->TotalHeight, 40);
  for (const auto& p : h.Pages) EXPECT_LE(p->TotalHeight, f->Height);
  // The default format (list mode) counted both pages as entries.
  EXPECT_EQ(m.DefaultFormat()->History.HistoryLength(), 2);
  // A missing file or a command that is no insertion: nothing is added.
  Read(m, "gone.vsb", 0);
  EXPECT_EQ(h.HistoryLength(), 120);
  Read(m, "log.vsb", 2);
  Read(m, "log.vsb", 99);
  EXPECT_EQ(h.HistoryLength(), 120);
  // With a maximum of 2 the oldest history page goes when the next capture ends.
  h.MaxCount = 2;
  Read(m, "log.vsb", 1);
  EXPECT_EQ(h.Pages.size(), 2u);
}

TEST_F(HistoryFiles, CachedTextKeepsRecentPagesAndRefusesOtherCommands) {
  TVellNewMesData d;
  TRkWord* w = d.CachedText("log.vsb", 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Count(), 9);  // five characters, four line breaks
  EXPECT_EQ(d.CachedText("LOG.vsb", 0), w);  // found again, not reloaded
  EXPECT_EQ(d.CachedText("log.vsb", 2), nullptr);
  EXPECT_EQ(d.CachedText("log.vsb", -1), nullptr);
  EXPECT_EQ(d.CachedText("gone.vsb", 0), nullptr);
}

}  // namespace
}  // namespace vell
