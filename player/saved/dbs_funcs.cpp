// The DB rows of the system-function table, answered by the table manager.
#include "player/saved/dbs_funcs.h"

#include "player/params/params.h"

namespace vell {

namespace {

// Returns nullptr when the argument at index i was not given, so every case below can test whether
// an argument is present before reading it.
const TCustomParam* ArgAt(const TParamList& args, int i) {
  return i < static_cast<int>(args.size()) ? args[static_cast<size_t>(i)].get() : nullptr;
}

// A name argument bound to a whole variable: that variable's value; otherwise nullptr.
const TCustomParam* WholeVariable(const TCustomParam* a) {
  // Only a variable reference that has a target and does not point at a single element counts as a
  // whole variable. Element references and constants give nullptr, so the list builders treat them
  // as one value.
  auto* ref = dynamic_cast<const TParamVar*>(a);
  if (!ref || !ref->Target() || ref->IsElement()) return nullptr;
  return ref->Target()->Value();
}

// Any kind outside PT_INT..PT_STR is read as a string.
uint8_t ValueKind(uint8_t kind) { return kind >= PT_INT && kind <= PT_STR ? kind : PT_STR; }

// Reads element i of an array variable in the array's own kind, so every value in a list built
// from one array has the same kind.
TDBValue ElementValue(const TCustomParam& p, int32_t i, uint8_t kind) {
  switch (kind) {
    case PT_INT: return TDBValue::Int(p.IntAt(i));
    case PT_FLOAT: return TDBValue::Float(p.FloatAt(i));
    case PT_BOOL: return TDBValue::Bool(p.FlagAt(i));
    default: return TDBValue::Str(p.StrAt(i));
  }
}

// A single argument keeps its own kind. For example, a number constant becomes an Int value and a
// text constant becomes a Str value.
TDBValue ScalarValue(const TCustomParam& p) {
  switch (ValueKind(p.Kind())) {
    case PT_INT: return TDBValue::Int(p.AsInt());
    case PT_FLOAT: return TDBValue::Float(p.AsFloat());
    case PT_BOOL: return TDBValue::Bool(p.AsFlag());
    default: return TDBValue::Str(p.AsStr());
  }
}

// A list argument: every element of an array variable, or the one value given.
std::vector<AnsiString> NameList(const TCustomParam* a) {
  // For example, an array variable of three elements gives three names, a constant "Name" gives
  // one name, and a missing argument gives an empty list.
  std::vector<AnsiString> out;
  if (!a) return out;
  if (const TCustomParam* v = WholeVariable(a)) {
    for (int32_t i = 0; i < v->Count(); ++i) out.push_back(v->StrAt(i));
  } else {
    out.push_back(a->AsStr());
  }
  return out;
}

std::vector<TDBValue> ValueList(const TCustomParam* a) {
  std::vector<TDBValue> out;
  if (!a) return out;
  if (const TCustomParam* v = WholeVariable(a)) {
    // The kind is read once, for the whole array.
    const uint8_t kind = ValueKind(v->Kind());
    for (int32_t i = 0; i < v->Count(); ++i) out.push_back(ElementValue(*v, i, kind));
  } else {
    out.push_back(ScalarValue(*a));
  }
  return out;
}

// Gives the descending flags for Sort, built the same way as the name list.
std::vector<bool> FlagList(const TCustomParam* a) {
  std::vector<bool> out;
  if (!a) return out;
  if (const TCustomParam* v = WholeVariable(a)) {
    for (int32_t i = 0; i < v->Count(); ++i) out.push_back(v->FlagAt(i));
  } else {
    out.push_back(a->AsFlag());
  }
  return out;
}

// Stores a result into the temporary in its kind.
void Put(TCustomParam& dest, const TDBValue& v) {
  // The destination takes the value in the value's own kind, not in the kind the destination had
  // before.
  switch (v.kind) {
    case DB_INT: dest.SetInt(v.i); break;
    case DB_FLOAT: dest.SetFloat(v.f); break;
    case DB_BOOL: dest.SetFlag(v.b); break;
    default: dest.SetStr(v.s); break;
  }
}

// An output argument: the variable (or element) behind a name; nullptr for a constant.
TCustomParam* Output(const TParamList& args, int i) {
  // Unlike WholeVariable, an element reference is accepted here, so a result can be written into
  // one element of an array.
  auto* ref = dynamic_cast<TParamVar*>(i < static_cast<int>(args.size()) ? args[static_cast<size_t>(i)].get() : nullptr);
  return ref && ref->Target() ? ref : nullptr;
}

// The type argument of DBAddField: a number is the type code; a text that is not one is a type
// word as in a tab-separated header.
uint8_t FieldType(const TCustomParam& a) {
  // A text that parses as a number is treated as a type code. For example, "3" gives DB_BOOL and
  // "7" gives 0, which is rejected. Otherwise "INT", "FLOAT" and "BOOL" are matched in any case,
  // and any other word, such as "text", gives DB_STR.
  if (a.Kind() == PT_STR) {
    const AnsiString s = a.AsStr();
    int32_t code = 0;
    if (ParamTryStrToInt(s, code)) return code >= 1 && code <= 4 ? static_cast<uint8_t>(code) : 0;
    const AnsiString w = DBUpper(s);
    if (w == "INT") return DB_INT;
    if (w == "FLOAT") return DB_FLOAT;
    if (w == "BOOL") return DB_BOOL;
    return DB_STR;
  }
  // A number outside 1-4, such as 5, gives 0. The caller treats 0 as a refused type.
  const int32_t code = a.AsInt();
  return code >= 1 && code <= 4 ? static_cast<uint8_t>(code) : 0;
}

// Each Get and DirectGet function number maps to the kind it reads. The Str numbers fall to the
// default.
uint8_t GetKind(int number) {
  switch (number) {
    case SF_DBGetInt: case SF_DBDirectGetInt: return DB_INT;
    case SF_DBGetFloat: case SF_DBDirectGetFloat: return DB_FLOAT;
    case SF_DBGetBool: case SF_DBDirectGetBool: return DB_BOOL;
    default: return DB_STR;
  }
}

}  // namespace

// Dispatches one DB system function by its number and writes the result into dest. Missing
// required arguments give false, -1 or the kind's zero instead of raising.
void TDBSysTables::Call(int number, TCustomParam& dest, const TParamList& args) {
  TDBManager& m = man_;
  const TCustomParam* a0 = ArgAt(args, 0);
  const TCustomParam* a1 = ArgAt(args, 1);
  auto str = [&](int i) { const TCustomParam* a = ArgAt(args, i); return a ? a->AsStr() : AnsiString(); };
  auto flag = [&](int i) { const TCustomParam* a = ArgAt(args, i); return a && a->AsFlag(); };
  // The named table, or the active one when no name is given.
  auto named = [&]() -> TDBTable* { return a0 ? m.Find(a0->AsStr()) : m.Active(); };
  TDBTable* active = m.Active();
  switch (number) {
    case SF_DBCreateTable:
      // Any nonzero status argument makes a status table (1); zero makes an ordinary one.
      dest.SetFlag(a0 && a1 && m.CreateTable(a0->AsStr(), a1->AsInt() != 0 ? 1 : 0));
      return;
    case SF_DBSetActive: dest.SetFlag(a0 && m.SetActive(a0->AsStr())); return;
    case SF_DBAddField: {
      const TCustomParam* a2 = ArgAt(args, 2);
      const uint8_t type = a1 ? FieldType(*a1) : 0;
      // When the length argument is absent, a string field gets kDBDefaultLength (80) characters.
      const int32_t length = a2 ? a2->AsInt() : kDBDefaultLength;
      // A type of 0 from FieldType makes the call fail without touching the table.
      dest.SetFlag(active && a0 && type != 0 && active->AddField(a0->AsStr(), type, length));
      return;
    }
    case SF_DBSetRecNo: dest.SetFlag(active && a0 && active->SetRecNo(a0->AsInt())); return;
    case SF_DBInsert: {
      // Append makes the new zero-filled record current, so the fields that no argument covers
      // stay zero.
      if (!active || !active->Append()) {
        dest.SetFlag(false);
        return;
      }
      // Values given are written into the fields in order, each converted from its own kind.
      for (int i = 0; i < static_cast<int>(args.size()) && i < active->Fields().Count(); ++i)
        if (const TCustomParam* a = ArgAt(args, i)) active->SetAt(active->RecNo(), i, ScalarValue(*a));
      // The result is true once the record is appended, even if a single SetAt fails.
      dest.SetFlag(true);
      return;
    }
    case SF_DBDelete: dest.SetFlag(active && active->DeleteCurrent()); return;
    case SF_DBGetInt: case SF_DBGetFloat: case SF_DBGetBool: case SF_DBGetStr: {
      // A failed read gives the kind's zero.
      TDBValue v;
      // v starts as the kind's zero (0, 0.0, false or empty) and stays that way when Get fails.
      v.kind = GetKind(number);
      if (active && a0) active->Get(a0->AsStr(), v.kind, v);
      Put(dest, v);
      return;
    }
    case SF_DBSetInt: case SF_DBSetFloat: case SF_DBSetBool: case SF_DBSetStr: {
      if (!active || !a0 || !a1) {
        dest.SetFlag(false);
        return;
      }
      // The kind comes from the function number, not from the argument. For example, DBSetInt with
      // the text "12" stores the Int 12, and Set then converts it to the field's type.
      TDBValue v = number == SF_DBSetInt     ? TDBValue::Int(a1->AsInt())
                   : number == SF_DBSetFloat ? TDBValue::Float(a1->AsFloat())
                   : number == SF_DBSetBool  ? TDBValue::Bool(a1->AsFlag())
                                             : TDBValue::Str(a1->AsStr());
      dest.SetFlag(active->Set(a0->AsStr(), v));
      return;
    }
    case SF_DBRecordCount: {
      TDBTable* t = named();
      // -1 marks that no such table exists, which keeps it apart from an empty table's 0.
      dest.SetInt(t ? t->RecordCount() : -1);
      return;
    }
    case SF_DBFindFirst: dest.SetFlag(active && active->First()); return;
    case SF_DBFindLast: dest.SetFlag(active && active->Last()); return;
    case SF_DBFindNext: dest.SetFlag(active && active->Next()); return;
    case SF_DBFindPrior: dest.SetFlag(active && active->Prior()); return;
    case SF_DBLocate:
      // Arguments are field names, values, ignore case and partial; a missing flag argument counts
      // as false.
      dest.SetFlag(m.Locate(NameList(a0), ValueList(a1), flag(2), flag(3)));
      return;
    case SF_DBLoadTsvFile: dest.SetFlag(a0 && m.LoadTsvFile(a0->AsStr())); return;
    case SF_DBDirectGetInt: case SF_DBDirectGetFloat: case SF_DBDirectGetBool: case SF_DBDirectGetStr: {
      TDBValue v;
      // Arguments are: 0 table, 1 fields, 2 values, 3 ignore case, 4 partial, 5 field read, 6
      // default.
      const TCustomParam* def = ArgAt(args, 6);
      if (m.DirectGet(str(0), NameList(a1), ValueList(ArgAt(args, 2)), flag(3), flag(4), str(5), GetKind(number), v)) {
        Put(dest, v);
      } else if (def) {
        switch (GetKind(number)) {
          case DB_INT: dest.SetInt(def->AsInt()); break;
          case DB_FLOAT: dest.SetFloat(def->AsFloat()); break;
          case DB_BOOL: dest.SetFlag(def->AsFlag()); break;
          default: dest.SetStr(def->AsStr()); break;
        }
      }
      return;
    }
    case SF_DBDirectSetInt: case SF_DBDirectSetFloat: case SF_DBDirectSetBool: case SF_DBDirectSetStr: {
      const TCustomParam* a6 = ArgAt(args, 6);
      // The value to write is argument 6; without it nothing is searched or changed.
      if (!a6) {
        dest.SetFlag(false);
        return;
      }
      TDBValue v = number == SF_DBDirectSetInt     ? TDBValue::Int(a6->AsInt())
                   : number == SF_DBDirectSetFloat ? TDBValue::Float(a6->AsFloat())
                   : number == SF_DBDirectSetBool  ? TDBValue::Bool(a6->AsFlag())
                                                   : TDBValue::Str(a6->AsStr());
      dest.SetFlag(m.DirectSet(str(0), NameList(a1), ValueList(ArgAt(args, 2)), flag(3), flag(4), str(5), v));
      return;
    }
    case SF_DBCopyTable:
      dest.SetFlag(a0 && m.CopyTable(a0->AsStr(), NameList(a1), ValueList(ArgAt(args, 2)), flag(3), flag(4)));
      return;
    case SF_DBDeleteTable: {
      TDBTable* t = named();
      // The table's own name is passed, so with no argument this deletes the active table.
      dest.SetFlag(t && m.DeleteTable(t->Name));
      return;
    }
    case SF_DBInsertTable:
      dest.SetFlag(a0 && m.InsertTable(a0->AsStr(), NameList(a1), ValueList(ArgAt(args, 2)), flag(3), flag(4)));
      return;
    case SF_DBCopy: dest.SetFlag(a0 && m.CopyRecord(a0->AsStr())); return;
    case SF_DBClearTable:
      // ClearAll removes the fields as well as the records, but the table itself stays.
      if (active) active->ClearAll();
      dest.SetFlag(active != nullptr);
      return;
    case SF_DBSort:
      dest.SetFlag(active && active->Sort(NameList(a0), FlagList(a1)));
      return;
    case SF_DBGetActive: dest.SetStr(active ? active->Name : AnsiString()); return;
    case SF_DBGetRecNo: {
      TDBTable* t = named();
      dest.SetInt(t ? t->RecNo() : -1);
      return;
    }
    case SF_DBClearRecord: {
      TDBTable* t = named();
      if (t) t->ClearRecords();
      dest.SetFlag(t != nullptr);
      return;
    }
    case SF_DBGetTableCount: dest.SetInt(m.Count()); return;
    case SF_DBGetTable: {
      // A missing index argument, or an index for which Table gives no table, gives false and
      // writes no outputs.
      TDBTable* t = a0 ? m.Table(a0->AsInt()) : nullptr;
      if (!t) {
        dest.SetFlag(false);
        return;
      }
      // The name and status are written only into arguments that are variables; constants are
      // skipped.
      if (TCustomParam* name = Output(args, 1)) name->SetStr(t->Name);
      if (TCustomParam* status = Output(args, 2)) status->SetInt(t->Status);
      dest.SetFlag(true);
      return;
    }
    // Numbers that are not DB rows leave dest unchanged.
    default: return;
  }
}

}  // namespace vell
