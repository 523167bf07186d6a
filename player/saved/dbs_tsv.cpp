// Data tables as tab-separated text (loading, and the lines the tools write) and in the stored
// form of the saved games. Each stored record (the table list, one table) is written and read
// by one pair of functions.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/jconvert.h"
#include "player/params/params.h"
#include "player/saved/dbs.h"
#include "player/text/rkwords.h"

namespace vell {

namespace {

// The blank-separated words of a field description.
std::vector<std::string_view> Words(std::string_view s) {
  // Only the space character separates words, because tabs were already split off as cells. Runs
  // of spaces count as one separator, so "note  str 40" gives "note", "str" and "40".
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// Cells of a line at TAB (a TAB at the very end adds no empty cell).
void SplitCells(std::string_view line, std::vector<std::string_view>& cells) {
  // Empty cells between tabs are kept: "a\t\tb" gives "a", "", "b". However, "a\t" gives only "a",
  // and an empty line gives no cells at all.
  cells.clear();
  size_t start = 0;
  while (start < line.size()) {
    size_t p = line.find('\t', start);
    if (p == std::string_view::npos) {
      cells.push_back(line.substr(start));
      return;
    }
    cells.push_back(line.substr(start, p - start));
    start = p + 1;
  }
}

// The next line of text from pos (CR, LF or CR LF end it); false at the end.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line) {
  if (pos >= text.size()) return false;
  size_t p = text.find_first_of("\r\n", pos);
  if (p == std::string_view::npos) {
    line = text.substr(pos);
    pos = text.size();
    return true;
  }
  line = text.substr(pos, p - pos);
  // CR LF is taken as one line break, while a lone CR or LF each end a line. So "a\r\r\nb" gives
  // "a", "" and "b".
  pos = p + ((text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') ? 2 : 1);
  return true;
}

// lower must already be lower case. Only the ASCII letters of w are folded before comparing.
bool SameWord(std::string_view w, const char* lower) {
  const size_t n = std::strlen(lower);
  if (w.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = w[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool TDBTable::LoadTsv(std::string_view text) {
  // The table is cleared first, and again on every failure, so a failed load leaves an empty table
  // rather than a mix.
  ClearAll();
  size_t pos = 0;
  std::string_view line;
  if (!NextLine(text, pos, line)) return false;
  std::vector<std::string_view> cells;
  SplitCells(line, cells);
  if (cells.empty()) return false;  // no header
  for (std::string_view d : cells) {
    std::vector<std::string_view> w = Words(d);
    if (w.empty()) {
      ClearAll();
      return false;
    }
    uint8_t type = DB_STR;
    // A missing or unknown type word gives a string field, so "name" and "name text" both make
    // string fields.
    if (w.size() > 1) {
      if (SameWord(w[1], "int")) type = DB_INT;
      else if (SameWord(w[1], "float")) type = DB_FLOAT;
      else if (SameWord(w[1], "bool")) type = DB_BOOL;
    }
    int32_t length = kDBDefaultLength;
    // The length is only taken from a third word. A non-numeric or negative length falls back to
    // 80.
    if (w.size() > 2 && (!ParamTryStrToInt(w[2], length) || length < 0)) length = kDBDefaultLength;
    // Add refuses duplicate names and records over the size bound, and either refusal fails the
    // whole load.
    if (!fields_.Add(AnsiString(w[0]), type, length)) {
      ClearAll();
      return false;
    }
  }
  const int32_t nfields = fields_.Count();
  std::string unescaped;
  TDBValue cell = TDBValue::Str(AnsiString());
  while (NextLine(text, pos, line)) {
    // Blank lines are skipped, which is why DBTsvLine writes a lone TAB for an all-empty record.
    if (line.empty()) continue;
    // A line is unescaped before it is split into cells. Lines without a backslash are used as
    // they stand. The buffer lives outside the loop because line points into it.
    if (line.find('\\') != std::string_view::npos) {
      unescaped = UnescapeTagText(std::string(line));
      line = unescaped;
    }
    SplitCells(line, cells);
    // Append zero-fills the new record and fails at the table's byte bound, and that failure
    // clears the table.
    if (!Append()) {
      ClearAll();
      return false;
    }
    uint8_t* rec = RecordPtr(recno_);
    // Extra cells are ignored, and fields without a cell keep the zero fill.
    const int32_t n = std::min(nfields, static_cast<int32_t>(cells.size()));
    for (int32_t i = 0; i < n; ++i) {
      const TDBField& f = fields_.Field(i);
      uint8_t* p = rec + f.Offset;
      std::string_view v = cells[static_cast<size_t>(i)];
      switch (f.Type) {
        case DB_INT: {
          // Written little-endian byte by byte, whatever the host's byte order is. For example,
          // 258 is stored as 02 01 00 00.
          const uint32_t x = static_cast<uint32_t>(ParamStrToInt(v));
          for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(x >> (8 * k));
          break;
        }
        case DB_FLOAT: ExtendedToBytes(ParamStrToFloat(v), p); break;
        case DB_BOOL: *p = ParamStrToFlag(v) ? 1 : 0; break;
        // Text longer than the declared length is cut. With length 3, "abcdef" stores "abc", and
        // the zero fill supplies the terminator.
        default: std::memcpy(p, v.data(), std::min(v.size(), static_cast<size_t>(f.Length()))); break;
      }
    }
  }
  return true;
}

// Gives one "name type" cell per field. Only string fields add their length, so int id and str 40
// give "id int\tnote str 40".
AnsiString DBTsvHeader(const TDBFieldList& fields) {
  AnsiString out;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TDBField& f = fields.Field(i);
    if (i) out += '\t';
    out += f.Name;
    switch (f.Type) {
      case DB_INT: out += " int"; break;
      case DB_FLOAT: out += " float"; break;
      case DB_BOOL: out += " bool"; break;
      default: out += " str " + ParamIntToStr(f.Length()); break;
    }
  }
  return out;
}

AnsiString DBTsvLine(const TDBTable& t, int32_t record) {
  AnsiString out;
  TDBValue v;
  for (int32_t i = 0; i < t.Fields().Count(); ++i) {
    if (i) out += '\t';
    // A field that cannot be read leaves an empty cell, but its TAB is still written so the
    // columns stay aligned.
    if (!t.GetAt(record, i, DB_STR, v)) continue;
    const AnsiString& s = v.s;
    for (size_t k = 0; k < s.size();) {
      // A double-byte character is copied whole, so its second byte is never taken for a
      // backslash, quote or control character.
      const size_t n = JCharSize(s, k);
      if (n == 1) {
        const char c = s[k];
        if (c == '\\' || c == '"') {
          out += '\\';
          out += c;
        } else if (c == '\r' && k + 1 < s.size() && s[k + 1] == '\n') {
          out += "\\n";
          k += 2;
          continue;
        } else if (c == '\r' || c == '\n' || c == '\t') {
          out += ' ';  // cannot travel in a line
        } else {
          out += c;
        }
      } else {
        out.append(s, k, n);
      }
      k += n;
    }
  }
  // An empty line would be skipped when read: a lone TAB keeps the record.
  if (out.empty() && t.Fields().Count() > 0) out = "\t";
  return out;
}

// ---------------------------------------------------------------- stored form

namespace {

// One field of a table's field list.
void WriteField(TStream& s, const TDBField& f) {
  // The order here (size, name, type) must match the order ReadField reads in.
  WriteInt(s, f.Size);
  WriteString(s, f.Name);
  WriteByte(s, f.Type);
}

void ReadField(TStream& s, TDBFieldList& fields) {
  const int32_t size = ReadInt(s);
  AnsiString name = ReadString(s);
  const uint8_t type = ReadByte(s);
  // AddSized refuses an empty or duplicate name, an unknown type, or a size that does not fit its
  // type, and any refusal makes the stream count as damaged.
  if (!fields.AddSized(name, type, size)) throw EReadError("Stream read error");
}

}  // namespace

void DBWriteTable(TStream& s, const TDBTable& t) {
  // Only kind 0 is written, and DBReadTable rejects any other kind.
  WriteByte(s, 0);  // table kind
  WriteString(s, t.Name);
  WriteByte(s, t.Status);
  const TDBFieldList& fl = t.Fields();
  WriteInt(s, fl.Count());
  for (int32_t i = 0; i < fl.Count(); ++i) WriteField(s, fl.Field(i));
  WriteInt(s, t.RecordCount());
  // All records go out as one block of count × record size bytes. A table with no fields writes no
  // bytes but still writes its count.
  if (t.RecordCount() > 0 && fl.RecordSize() > 0)
    s.WriteBuffer(t.Record(0), static_cast<int64_t>(t.RecordCount()) * fl.RecordSize());
  WriteInt(s, t.RecNo());
}

void DBReadTable(TStream& s, TDBTable& t) {
  // Everything is read into the local r, so t is unchanged when a read raises.
  TDBTable r;
  if (ReadByte(s) != 0) throw EReadError("Stream read error");
  r.Name = ReadString(s);
  r.Status = ReadByte(s);
  if (r.Name.empty() || r.Status > 1) throw EReadError("Stream read error");
  const int32_t nfields = s.CheckedCount(ReadInt(s), 9);
  for (int32_t i = 0; i < nfields; ++i) ReadField(s, r.fields_);
  const int32_t records = ReadInt(s);
  const int32_t size = r.fields_.RecordSize();
  // Negative counts are rejected. With zero-size records no bytes follow, so the count alone is
  // bounded by kDBMaxRecordSize.
  if (records < 0 || (size > 0 && !s.CountFits(records, size)) || (size == 0 && records > kDBMaxRecordSize))
    throw EReadError("Stream read error");
  r.data_.resize(static_cast<size_t>(records) * static_cast<size_t>(size));
  if (!r.data_.empty()) s.ReadBuffer(r.data_.data(), static_cast<int64_t>(r.data_.size()));
  r.count_ = records;
  const int32_t recno = ReadInt(s);
  // A stored position outside -1..records-1 becomes -1 instead of failing the load.
  r.recno_ = recno >= -1 && recno < records ? recno : -1;
  // Copying into t happens only after every read has succeeded.
  t.Name = std::move(r.Name);
  t.Status = r.Status;
  t.fields_ = std::move(r.fields_);
  t.data_.swap(r.data_);
  t.count_ = r.count_;
  t.recno_ = r.recno_;
}

void TDBTable::Save(TStream& s) const { DBWriteTable(s, *this); }
void TDBTable::Load(TStream& s) { DBReadTable(s, *this); }

void TDBManager::Save(TStream& s, uint8_t status) const {
  WriteInt(s, kDBFormat);
  int32_t n = 0;
  // The count of tables of this status is written first so that Load knows how many tables to
  // read.
  for (const auto& t : tables_) n += t->Status == status ? 1 : 0;
  WriteInt(s, n);
  for (const auto& t : tables_)
    if (t->Status == status) DBWriteTable(s, *t);
  // Only the ordinary part carries the active table's name, and an empty name means none was
  // active.
  if (status == 0) WriteString(s, Active() ? Active()->Name : AnsiString());
}

void TDBManager::Load(TStream& s, uint8_t status) {
  if (ReadInt(s) != kDBFormat) throw EReadError("Stream read error");
  const int32_t n = s.CheckedCount(ReadInt(s), 18);
  std::vector<std::unique_ptr<TDBTable>> loaded;
  for (int32_t i = 0; i < n; ++i) {
    auto t = std::make_unique<TDBTable>(limit_);
    DBReadTable(s, *t);
    // A table of the other status, or a name that appears twice in the stream, fails the load
    // before any table is replaced.
    if (t->Status != status) throw EReadError("Stream read error");
    for (const auto& other : loaded)
      if (DBSameName(other->Name, t->Name)) throw EReadError("Stream read error");
    loaded.push_back(std::move(t));
  }
  AnsiString active_name;
  if (status == 0) active_name = ReadString(s);
  // Everything is read: only now are the tables replaced.
  const AnsiString was_active = Active() ? Active()->Name : AnsiString();
  // Removes every table of this status, and also any table of the other status whose name a loaded
  // table takes.
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(),
                               [&](const auto& t) {
                                 if (t->Status == status) return true;
                                 for (const auto& l : loaded)
                                   if (DBSameName(l->Name, t->Name)) return true;  // the loaded one replaces it
                                 return false;
                               }),
                tables_.end());
  // If the active table was removed, IndexOf no longer finds its name.
  active_ = was_active.empty() ? -1 : IndexOf(was_active);
  for (auto& t : loaded) {
    tables_.push_back(std::move(t));
    active_ = Count() - 1;
  }
  // For the ordinary tables the stored name decides which table is active, and an empty name
  // leaves none active.
  if (status == 0) active_ = active_name.empty() ? -1 : IndexOf(active_name);
}

}  // namespace vell
