// Data tables: named tables of fixed-layout records with typed fields, one of them active, kept
// in memory for the scenario (the DB system functions), loaded from tab-separated text and saved
// with the game (ordinary tables) or with the status data (status tables).
//
// Records are kept exactly in their stored layout (one contiguous block per table), so that
// saving and loading copy whole blocks and the sizes, truncation and conversions are those of
// the stored bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"
#include "common/vellbase.h"

namespace vell {

// Field types (the stored type byte).
constexpr uint8_t DB_INT = 1;    // 4 bytes, signed 32-bit
constexpr uint8_t DB_FLOAT = 2;  // 10 bytes, 80-bit extended
constexpr uint8_t DB_BOOL = 3;   // 1 byte, 0 or 1
constexpr uint8_t DB_STR = 4;    // declared length + 1 bytes, zero-terminated

constexpr int32_t kDBFormat = 100;
// The length of a string field whose length is not given.
constexpr int32_t kDBDefaultLength = 80;
// Bounds that keep a damaged file or a runaway scenario from taking the machine's memory: a
// record's size, and by default all record bytes of one table together.
constexpr int32_t kDBMaxRecordSize = 1 << 24;
constexpr int64_t kDBDefaultTableLimit = int64_t{256} << 20;

// A value handed to or taken from a table, in one of the four kinds (the variables' kind codes).
struct TDBValue {
  uint8_t kind = DB_STR;
  int32_t i = 0;
  Extended f = 0;
  bool b = false;
  AnsiString s;

  static TDBValue Int(int32_t v) { TDBValue x; x.kind = DB_INT; x.i = v; return x; }
  static TDBValue Float(Extended v) { TDBValue x; x.kind = DB_FLOAT; x.f = v; return x; }
  static TDBValue Bool(bool v) { TDBValue x; x.kind = DB_BOOL; x.b = v; return x; }
  static TDBValue Str(AnsiString v) { TDBValue x; x.kind = DB_STR; x.s = std::move(v); return x; }
};

// Conversions of the table: float to integer goes to the nearest, halves to the even one (NaN
// and values outside 32 bits give 0).
int32_t DBRoundToInt(Extended v);
// Upper case of the single-byte letters (never of a double-byte character's second byte).
AnsiString DBUpper(const AnsiString& s);
// Names compare without regard to the case of single-byte letters.
bool DBSameName(const AnsiString& a, const AnsiString& b);
// True when sub occurs in s starting at a character boundary (the empty sub always does).
bool DBContains(const AnsiString& s, const AnsiString& sub);

struct TDBField {
  AnsiString Name;
  uint8_t Type = DB_STR;
  int32_t Size = 0;    // bytes in the record
  int32_t Offset = 0;  // sum of the sizes before it
  // The declared length of a string field (the last byte is the terminator).
  int32_t Length() const { return Type == DB_STR ? Size - 1 : Size; }
};

class TDBFieldList {
 public:
  int32_t Count() const { return static_cast<int32_t>(fields_.size()); }
  const TDBField& Field(int32_t i) const { return fields_[static_cast<size_t>(i)]; }
  int32_t RecordSize() const { return record_size_; }
  // -1 when no field has that name (case-insensitive).
  int32_t IndexOf(const AnsiString& name) const;
  // Fails (false) when the name is empty or taken, the type is not 1-4, the length of a
  // string field is negative, or the record would grow beyond its bound.
  bool Add(const AnsiString& name, uint8_t type, int32_t length);
  // Adds a field of a given byte size (the stored form); false when it does not fit its type.
  bool AddSized(const AnsiString& name, uint8_t type, int32_t size);
  void Delete(int32_t index);
  void Clear();
  // Same names (in the same order, case-insensitively), types and sizes.
  bool SameAs(const TDBFieldList& other) const;
  // The size a field of that type and length takes; 0 for an unknown type.
  static int64_t SizeOf(uint8_t type, int32_t length);

 private:
  std::vector<TDBField> fields_;
  // Upper-cased name -> index, so that wide tables find their fields at once.
  std::unordered_map<std::string, int32_t> index_;
  int32_t record_size_ = 0;
};

// The operations every kind of table offers; TDBTable keeps its records in one block.
class TDBCustomTable {
 public:
  virtual ~TDBCustomTable() = default;

  AnsiString Name;
  uint8_t Status = 0;  // 0 ordinary, 1 status table

  virtual const TDBFieldList& Fields() const = 0;
  virtual int32_t RecordCount() const = 0;
  virtual int32_t RecNo() const = 0;
  // -1 or 0..count-1; other values fail.
  virtual bool SetRecNo(int32_t index) = 0;
  virtual bool AddField(const AnsiString& name, uint8_t type, int32_t length) = 0;
  virtual bool DeleteField(const AnsiString& name) = 0;
  virtual bool First() = 0;
  virtual bool Last() = 0;
  virtual bool Next() = 0;
  virtual bool Prior() = 0;
  // Appends a zero-filled record that becomes current; false when the table's bound is reached.
  virtual bool Append() = 0;
  virtual bool DeleteCurrent() = 0;
  // Typed access at the current record by field name; false (out unchanged) when there is no
  // current record or no such field.
  bool Get(const AnsiString& field, uint8_t kind, TDBValue& out) const;
  bool Set(const AnsiString& field, const TDBValue& value);
  // Typed access by record index and field index.
  virtual bool GetAt(int32_t record, int32_t field, uint8_t kind, TDBValue& out) const = 0;
  virtual bool SetAt(int32_t record, int32_t field, const TDBValue& value) = 0;
  // Indexes of the matching records, in order (see the manager's Locate).
  virtual void Search(const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values, bool ignore_case,
                      bool partial, std::vector<int32_t>& matches) const = 0;
  // Replaces fields and records from tab-separated text (the first line describes the fields).
  virtual bool LoadTsv(std::string_view text) = 0;
  virtual void ClearRecords() = 0;
  virtual void ClearAll() = 0;
  virtual void Save(TStream& s) const = 0;
  virtual void Load(TStream& s) = 0;
  // Keys by field name with their descending flags (pairs up to the shorter list); names that
  // are not fields are skipped.
  virtual bool Sort(const std::vector<AnsiString>& fields, const std::vector<bool>& descending) = 0;
};

class TDBTable final : public TDBCustomTable {
 public:
  explicit TDBTable(int64_t limit = kDBDefaultTableLimit) : limit_(limit) {}

  const TDBFieldList& Fields() const override { return fields_; }
  int32_t RecordCount() const override { return count_; }
  int32_t RecNo() const override { return recno_; }
  bool SetRecNo(int32_t index) override;
  bool AddField(const AnsiString& name, uint8_t type, int32_t length) override;
  bool DeleteField(const AnsiString& name) override;
  bool First() override;
  bool Last() override;
  bool Next() override;
  bool Prior() override;
  bool Append() override;
  bool DeleteCurrent() override;
  bool GetAt(int32_t record, int32_t field, uint8_t kind, TDBValue& out) const override;
  bool SetAt(int32_t record, int32_t field, const TDBValue& value) override;
  void Search(const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values, bool ignore_case,
              bool partial, std::vector<int32_t>& matches) const override;
  bool LoadTsv(std::string_view text) override;
  void ClearRecords() override;
  void ClearAll() override;
  void Save(TStream& s) const override;
  // Raises EReadError on damaged data, leaving the table as it was.
  void Load(TStream& s) override;
  bool Sort(const std::vector<AnsiString>& fields, const std::vector<bool>& descending) override;

  // Takes the other's fields (records cleared).
  void CopyFieldsFrom(const TDBTable& other);
  // Appends a copy of the other's record (same record size); false at the bound.
  bool AppendFrom(const TDBTable& other, int32_t record);
  const uint8_t* Record(int32_t i) const { return data_.data() + static_cast<size_t>(i) * fields_.RecordSize(); }

 private:
  friend void DBReadTable(TStream& s, TDBTable& t);
  uint8_t* RecordPtr(int32_t i) { return data_.data() + static_cast<size_t>(i) * fields_.RecordSize(); }
  bool Fits(int64_t records, int64_t record_size) const { return records * record_size <= limit_; }

  TDBFieldList fields_;
  std::vector<uint8_t> data_;
  int32_t count_ = 0;
  int32_t recno_ = -1;
  int64_t limit_;
};

// Reads a file of the game (archive, disk, "mem:", "save:") into data; false when it cannot.
using TDBFileReader = std::function<bool(const AnsiString& name, std::string& data)>;

class TDBManager {
 public:
  TDBManager();
  ~TDBManager();
  TDBManager(const TDBManager&) = delete;
  TDBManager& operator=(const TDBManager&) = delete;

  int32_t Count() const { return static_cast<int32_t>(tables_.size()); }
  TDBTable* Table(int32_t i) const;
  int32_t IndexOf(const AnsiString& name) const;
  TDBTable* Find(const AnsiString& name) const { return Table(IndexOf(name)); }
  TDBTable* Active() const { return Table(active_); }
  int32_t ActiveIndex() const { return active_; }

  bool CreateTable(const AnsiString& name, uint8_t status);
  bool DeleteTable(const AnsiString& name);
  bool SetActive(const AnsiString& name);
  // Searches the active table; the first match becomes current.
  bool Locate(const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values, bool ignore_case,
              bool partial);
  // The first match of the named table, read as kind; false when any step fails.
  bool DirectGet(const AnsiString& table, const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values,
                 bool ignore_case, bool partial, const AnsiString& field, uint8_t kind, TDBValue& out) const;
  bool DirectSet(const AnsiString& table, const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values,
                 bool ignore_case, bool partial, const AnsiString& field, const TDBValue& value);
  // The target (made as an ordinary table when absent) is cleared, takes the active table's
  // fields and a copy of its matching records.
  bool CopyTable(const AnsiString& target, const std::vector<AnsiString>& fields, const std::vector<TDBValue>& values,
                 bool ignore_case, bool partial);
  // Appends the source's matching records to the active table (same field lists).
  bool InsertTable(const AnsiString& source, const std::vector<AnsiString>& fields,
                   const std::vector<TDBValue>& values, bool ignore_case, bool partial);
  // Appends the active table's current record to the target (same field lists).
  bool CopyRecord(const AnsiString& target);
  // Loads tab-separated text read through the reader into the active table.
  bool LoadTsvFile(const AnsiString& file);
  // Removes the ordinary tables (a new game); none stays active.
  void Reset();
  void Clear();
  // status: 0 ordinary tables (followed by the active table's name), 1 status tables.
  void Save(TStream& s, uint8_t status) const;
  // Replaces the tables of that status. Raises EReadError on damaged data before anything
  // changes.
  void Load(TStream& s, uint8_t status);

  TDBFileReader Reader;
  // Bound of each table's record bytes (tests and fuzzing lower it).
  void SetTableLimit(int64_t bytes) { limit_ = bytes; }

 private:
  std::vector<std::unique_ptr<TDBTable>> tables_;
  int32_t active_ = -1;
  int64_t limit_ = kDBDefaultTableLimit;
};


// Reads one stored table (the per-table part of the stored form) into t; raises EReadError.
void DBReadTable(TStream& s, TDBTable& t);
void DBWriteTable(TStream& s, const TDBTable& t);
// The header line of a table as DBLoadTsvFile reads it ("name int\tnote str 40").
AnsiString DBTsvHeader(const TDBFieldList& fields);
// A record as a tab-separated line, cells escaped so that the line loads back.
AnsiString DBTsvLine(const TDBTable& t, int32_t record);

}  // namespace vell
