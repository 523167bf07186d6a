// vellc table dump / check: the data tables of a saved-game file (a slot's, the status's) or of a
// tab-separated text, printed in the text form the player loads; and a line-by-line check of such
// a text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"
#include "player/params/params.h"
#include "player/saved/dbs.h"
#include "player/saved/savedata.h"
#include "player/text/rkwords.h"
#include "tools/vellc.h"

namespace vell::vellc {
namespace {

// Settings of one table dump, filled from the command line by Dump. slot stays -1 when no --slot
// was given, and DumpSave takes a negative slot together with a false status to mean every slot
// and the status.
struct DumpOptions {
  std::string file;
  int32_t slot = -1;
  bool status = false;
  std::string table;  // Shift-JIS; "" = every table
  bool sjis = false;
};

// Writes one line to standard output, converted from Shift-JIS to UTF-8 unless sjis asks for the
// game's own bytes. The newline is added here, so callers pass lines without one.
void Print(const std::string& sjis_line, bool sjis) {
  const std::string out = sjis ? sjis_line : SjisToUtf8(sjis_line);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
}

// Prints the typed header line built from the field list, then one tab-separated line per record
// in record order. A table with zero records prints only its header.
void PrintTable(const TDBTable& t, bool sjis) {
  Print(DBTsvHeader(t.Fields()), sjis);
  for (int32_t r = 0; r < t.RecordCount(); ++r) Print(DBTsvLine(t, r), sjis);
}

// Every table of a manager, one block each (or the one selected, without its block line so that
// the output loads back as it is). False when the selected table is not there.
bool PrintTables(const TDBManager& m, const DumpOptions& o) {
  // A named table is printed bare. Find is given the Shift-JIS name that Dump converted from the
  // command line.
  if (!o.table.empty()) {
    const TDBTable* t = m.Find(o.table);
    if (!t) return false;
    PrintTable(*t, o.sjis);
    return true;
  }
  for (int32_t i = 0; i < m.Count(); ++i) {
    const TDBTable& t = *m.Table(i);
    // Block line of the whole-manager dump, e.g. "# table NAME status 2". It comes before each
    // header so that each table's lines can be told apart.
    Print("# table " + t.Name + " status " + std::to_string(t.Status), o.sjis);
    PrintTable(t, o.sjis);
  }
  return true;
}

// The tables of a game entry; raises on damaged data.
void ReadSlotTables(TSaveData& file, int32_t slot, TDBManager& m) {
  TMemoryStream data;
  // Read fills data with the entry's bytes, and the version int is read first from them.
  file.Read(GameEntryName(slot), data);
  const int32_t version = ReadInt(data);
  // A version outside the readable range is refused before anything else is read.
  if (version < kOldestGameSave || version > kGameSaveVersion)
    throw Exception("version " + std::to_string(version) + " cannot be read");
  if (version <= 122) return;  // saved before games carried tables
  TGameSaveIndex index;
  // Read parses the index and leaves the stream after it. A false result means the entry has no
  // index to find its tables by.
  if (!index.Read(data)) throw Exception("saved without a part index; its tables need the game to be read");
  // The index gives the byte position of the tables, so the rest of the game entry is skipped
  // rather than parsed.
  data.SetPosition(index.tables);
  m.Load(data, 0);
}

void ReadStatusTables(TSaveData& file, TDBManager& m) {
  TMemoryStream data;
  file.Read(StatusEntryName(), data);
  int32_t version = 0;
  char head[9] = {};
  // The status may start with a nine-byte head, "Status" and three decimal digits, so "Status105"
  // gives version 105. Without the head the stream is rewound and version stays 0, which the check
  // below treats as having no tables.
  if (data.Read(head, 9) == 9 && std::memcmp(head, "Status", 6) == 0) {
    for (int i = 6; i < 9; ++i) {
      if (head[i] < '0' || head[i] > '9') throw Exception("the status has a damaged version");
      version = version * 10 + (head[i] - '0');
    }
  } else {
    data.SetPosition(0);
  }
  if (version > kStatusVersion) throw Exception("status version " + std::to_string(version) + " is newer than this tool");
  if (version < 103) return;  // no tables before
  TParamCollection vars;
  // The tables follow the status variables, the read marks and one more byte. These are read in
  // this order only to move the stream to the tables; a different order would make Load start at
  // the wrong byte.
  vars.LoadStatus(data);
  SkipReadMarks(data);
  ReadByte(data);
  m.Load(data, 1);
}

int DumpSave(TSaveData& file, const DumpOptions& o) {
  // A broken archive is reported together with the reason the reader gave.
  if (file.Broken()) return Fail(o.file + ": not a saved-game file (" + SjisToUtf8(file.BrokenReason()) + ")");
  std::vector<int32_t> slots;
  bool status = o.status;
  if (o.slot >= 0) {
    slots.push_back(o.slot);
  } else if (!o.status) {
    // A map keyed by slot both sorts the slots and drops duplicates, so slots print in rising
    // order whatever order the entry names come in.
    std::map<int32_t, bool> sorted;
    for (const std::string& name : file.EntryNames())
      if (SlotOfEntryName(name) >= 0) sorted[SlotOfEntryName(name)] = true;
    for (const auto& [slot, _] : sorted) slots.push_back(slot);
    // In the all-entries case the status is dumped only when the file has one. With --status, a
    // missing status is an error below.
    status = file.Has(StatusEntryName());
  }
  // Labels appear only in the all-entries dump. A single slot or the status alone prints just its
  // tables, so that output loads back as it is.
  const bool labels = o.slot < 0 && !o.status;
  int rc = 0;
  for (int32_t slot : slots) {
    const std::string what = "slot " + std::to_string(slot);
    // A slot chosen by --slot that is not in the file ends the run at once.
    if (!file.Has(GameEntryName(slot))) return Fail("no " + what + " in " + o.file);
    TDBManager m;
    try {
      ReadSlotTables(file, slot, m);
    } catch (const std::exception& e) {
      // A damaged slot is reported and the remaining slots are still printed. rc keeps Fail's
      // result.
      rc = Fail(what + ": " + SjisToUtf8(e.what()));
      continue;
    }
    if (labels) Print("# " + what, o.sjis);
    if (!PrintTables(m, o)) rc = Fail(what + ": no table " + SjisToUtf8(o.table));
  }
  if (status) {
    if (!file.Has(StatusEntryName())) return Fail("no status in " + o.file);
    TDBManager m;
    try {
      // One try block covers both the reading and the printing of the status tables.
      ReadStatusTables(file, m);
      if (labels) Print("# status", o.sjis);
      if (!PrintTables(m, o)) rc = Fail("status: no table " + SjisToUtf8(o.table));
    } catch (const std::exception& e) {
      rc = Fail("status: " + SjisToUtf8(e.what()));
    }
  }
  return rc;
}

bool IsTextName(const std::string& path) {
  // The extension is taken after the last dot, with ASCII letters lowered: "T.TSV" counts as text,
  // and "notes" without a dot does not.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == "tsv" || ext == "txt";
}

int Dump(const std::vector<std::string>& args) {
  DumpOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--slot" && i + 1 < args.size()) {
      char* end = nullptr;
      // --slot takes a whole decimal number from 0 to INT32_MAX. "3x", "" and "-1" are refused by
      // the checks below.
      long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || args[i].empty() || v < 0 || v > INT32_MAX) return UsageError("table dump: bad slot " + args[i]);
      o.slot = static_cast<int32_t>(v);
    } else if (a == "--status") {
      o.status = true;
    } else if (a == "--table" && i + 1 < args.size()) {
      // Converted to Shift-JIS here, because table names are compared in the game's encoding.
      o.table = Utf8ToSjis(args[++i]);
      if (o.table.empty()) return UsageError("table dump: empty table name");
    } else if (a == "--sjis") {
      o.sjis = true;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("table dump: unknown option " + a);
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return UsageError("table dump: more than one file");
    }
  }
  if (o.file.empty()) return UsageError("usage: vellc table dump FILE [--slot N|--status] [--table NAME] [--sjis]");
  if (o.slot >= 0 && o.status) return UsageError("table dump: --slot and --status exclude each other");
  const std::string data = ReadHostFile(o.file);
  TSaveData file(o.file);
  // The file is tried as an archive when a slot or the status was asked for, or when the name
  // lacks a .tsv/.txt extension.
  const bool as_save = o.slot >= 0 || o.status || !IsTextName(o.file);
  if (as_save) {
    file.OpenBytes(std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end()));
    // A failed archive open goes on to text reading only when neither --slot nor --status forced
    // archive reading. Otherwise DumpSave reports the broken file.
    if (!file.Broken() || o.slot >= 0 || o.status) return DumpSave(file, o);
    // Not an archive: taken as text below.
  }
  if (data.empty()) return Fail(o.file + ": empty");
  TDBTable t;
  // LoadTsv takes the first line as the typed header and the rest as records. The table is printed
  // back in the same form, so the output shows what was understood.
  if (!t.LoadTsv(data)) return Fail(o.file + ": no valid header line (a blank-separated name, type and length per field)");
  PrintTable(t, o.sjis);
  return 0;
}

// Splits on tabs and keeps empty cells in the middle: "a\t\tb" gives three cells. A trailing tab
// adds no cell ("a\tb\t" gives two), and an empty line gives zero cells.
std::vector<std::string_view> Cells(std::string_view line) {
  std::vector<std::string_view> cells;
  size_t start = 0;
  while (start < line.size()) {
    size_t p = line.find('\t', start);
    if (p == std::string_view::npos) {
      cells.push_back(line.substr(start));
      break;
    }
    cells.push_back(line.substr(start, p - start));
    start = p + 1;
  }
  return cells;
}

int Check(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("usage: vellc table check FILE.tsv");
  const std::string data = ReadHostFile(args[0]);
  if (data.empty()) return Fail(args[0] + ": empty");
  std::vector<std::string> lines;
  // Lines end at CRLF, CR or LF, so "a\r\nb" gives "a" and "b", and a final line break adds no
  // empty line. data is not empty here, so lines[0] exists below.
  for (size_t pos = 0; pos < data.size();) {
    size_t p = data.find_first_of("\r\n", pos);
    if (p == std::string::npos) p = data.size();
    lines.push_back(data.substr(pos, p - pos));
    pos = p + ((p + 1 < data.size() && data[p] == '\r' && data[p + 1] == '\n') ? 2 : 1);
  }
  TDBTable t;
  if (!t.LoadTsv(lines[0])) {
    std::printf("1: no valid header (an empty line, or a field without a name or with a name used twice)\n");
    return 1;
  }
  const TDBFieldList& f = t.Fields();
  std::printf("header: %s\n", SjisToUtf8(DBTsvHeader(f)).c_str());
  int bad = 0;
  for (size_t n = 1; n < lines.size(); ++n) {
    if (lines[n].empty()) continue;
    // Backslash escapes are undone before the line is split, so the cells checked are the
    // unescaped values.
    const std::string line = lines[n].find('\\') != std::string::npos ? UnescapeTagText(lines[n]) : lines[n];
    const std::vector<std::string_view> cells = Cells(line);
    std::vector<std::string> reasons;
    // Surplus cells are reported; fewer cells than fields are not.
    if (cells.size() > static_cast<size_t>(f.Count()))
      reasons.push_back(std::to_string(cells.size()) + " cells for " + std::to_string(f.Count()) + " fields");
    for (size_t i = 0; i < cells.size() && i < static_cast<size_t>(f.Count()); ++i) {
      const TDBField& fd = f.Field(static_cast<int32_t>(i));
      const std::string cell(cells[i]);
      int32_t iv;
      Extended fv;
      // A cell gets at most one reason. Integer and number fields are parsed, and string fields
      // are measured in Shift-JIS bytes against the field length: a 12-byte cell in a 10-byte
      // field reports "12 bytes, cut to 10".
      if (fd.Type == DB_INT && !ParamTryStrToInt(cell, iv))
        reasons.push_back(SjisToUtf8(fd.Name) + ": \"" + SjisToUtf8(cell) + "\" is not an integer");
      else if (fd.Type == DB_FLOAT && !ParamTryStrToFloat(cell, fv))
        reasons.push_back(SjisToUtf8(fd.Name) + ": \"" + SjisToUtf8(cell) + "\" is not a number");
      else if (fd.Type == DB_STR && cell.size() > static_cast<size_t>(fd.Length()))
        reasons.push_back(SjisToUtf8(fd.Name) + ": " + std::to_string(cell.size()) + " bytes, cut to " +
                          std::to_string(fd.Length()));
    }
    for (const std::string& r : reasons) {
      std::printf("%zu: %s\n", n + 1, r.c_str());
      ++bad;
    }
  }
  return bad ? 1 : 0;
}

// Namespace-scope objects are built during static initialization. Each hands its command name,
// help text and handler to VellcCommand.
VellcCommand dump_cmd("table dump",
                      "table dump FILE [--slot N|--status] [--table NAME] [--sjis]   the data tables of a save.dat "
                      "(every slot and the status, or the one chosen) or of a .tsv/.txt file, as tab-separated text "
                      "with the typed header line (UTF-8; --sjis: the game's own bytes)",
                      Dump);
VellcCommand check_cmd("table check",
                       "table check FILE.tsv   the header read and every line that does not fit it, as LINE: reason",
                       Check);

}  // namespace
}  // namespace vell::vellc
