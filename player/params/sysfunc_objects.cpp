// Rows that other subsystems answer: display objects, message histories, saved games,
// screen and media, files, dialogs. Without a registered subsystem they store nothing.
#include <climits>

#include "player/params/sysfunc_internal.h"

namespace vell {

void TSysFuncMan::CallObject(Ctx& c) {
  TCustomParam& d = c.dest;
  if (c.number == SF_ListCompo) {
    TCustomParam* var = c.WholeVar(0);
    int32_t kind = c.Int(1, 0);
    // Kinds outside 0..27 fall back to 0.
    if (kind < 0 || kind > 27) kind = 0;
    const bool has_parent = c.Has(2);
    const AnsiString parent = c.Str(2, AnsiString());
    // Arguments are read before this check, so a missing required operand ends the call even when
    // no subsystem is registered. Without one, both dest and the variable keep their values.
    if (!objects_) return;
    std::vector<AnsiString> names;
    // A failed listing leaves dest and the variable untouched.
    if (!objects_->ListCompo(kind, has_parent ? &parent : nullptr, names)) return;
    if (var) StoreList(*var, names);
    // The count is stored even when argument 0 names no variable.
    d.SetInt(static_cast<int32_t>(names.size()));
    return;
  }

  const AnsiString obj = c.Str(0);
  // Every other row names its object in argument 0.
  if (!objects_) return;
  bool flag = false;
  int32_t value = 0;
  using State = ISysObjects::ItemState;
  using Coord = ISysObjects::Coord;
  switch (c.number) {
    case SF_GetProp: objects_->GetProp(obj, c.Int(1), d); return;
    case SF_SetProp: objects_->SetProp(obj, c.Int(1), c.Arg(2)); return;
    case SF_Exists: d.SetFlag(objects_->Exists(obj)); return;
    case SF_GetCheck:
      // The result is stored only when the subsystem reports success; otherwise dest keeps
      // whatever it held. The rows below follow the same pattern.
      if (objects_->GetCheck(obj, c.Arg(1), flag)) d.SetFlag(flag);
      return;
    case SF_SetCheck: objects_->SetCheck(obj, c.Arg(1), c.Flag(2)); return;
    case SF_ToClientX:
    case SF_ToClientY:
    case SF_ToScreenX:
    case SF_ToScreenY: {
      // The index c.number - SF_ToClientX requires these four constants to be consecutive in this
      // order.
      static const Coord kCoord[4] = {Coord::ToClientX, Coord::ToClientY, Coord::ToScreenX, Coord::ToScreenY};
      if (objects_->ConvertCoord(obj, kCoord[c.number - SF_ToClientX], c.Int(1), value)) d.SetInt(value);
      return;
    }
    case SF_IndexOfMenu:
      if (objects_->IndexOfMenu(obj, c.Str(1), value)) d.SetInt(value);
      return;
    case SF_InPrimary:
      if (objects_->InPrimary(obj, flag)) d.SetFlag(flag);
      return;
    case SF_InCabinet:
      if (objects_->InCabinet(obj, flag)) d.SetFlag(flag);
      return;
    case SF_GetEnabled:
    case SF_GetVisible:
    case SF_GetSelected: {
      const State which = c.number == SF_GetEnabled ? State::Enabled : c.number == SF_GetVisible ? State::Visible : State::Selected;
      if (objects_->GetItemState(obj, which, c.Arg(1), flag)) d.SetFlag(flag);
      return;
    }
    case SF_SetEnabled:
    case SF_SetVisible:
    case SF_SetSelected: {
      const State which = c.number == SF_SetEnabled ? State::Enabled : c.number == SF_SetVisible ? State::Visible : State::Selected;
      objects_->SetItemState(obj, which, c.Arg(1), c.Flag(2));
      return;
    }
    case SF_GetGroupIndex:
      if (objects_->GetGroupIndex(obj, c.Arg(1), value)) d.SetInt(value);
      return;
    default: return;
  }
}

void TSysFuncMan::CallSystem(Ctx& c) {
  TCustomParam& d = c.dest;
  switch (c.number) {
    case SF_GetHistoryCount:
    case SF_GetHistoryMaxCount: {
      const AnsiString name = c.Str(0);
      int32_t n = 0;
      // Unlike CallObject, the rows here go through Need, so a missing subsystem raises
      // "<function>: not available" instead of silently storing nothing. Arguments are still read
      // first.
      ISysHistory& history = c.Need(history_);
      if (c.number == SF_GetHistoryCount ? history.GetCount(name, n) : history.GetMaxCount(name, n))
        d.SetInt(n);
      return;
    }
    case SF_SetHistoryMaxCount: {
      const AnsiString name = c.Str(0);
      const int32_t n = c.Int(1);
      d.SetFlag(c.Need(history_).SetMaxCount(name, n));
      return;
    }
    case SF_GetSaveCaption: {
      const int32_t slot = c.Int(0);
      d.SetStr(c.Need(saves_).GetSaveCaption(slot));
      return;
    }
    case SF_ListSaveCaption: {
      std::vector<AnsiString> captions;
      std::vector<int32_t> slots;
      c.Need(saves_).ListSaveCaptions(captions, slots);
      // An omitted argument skips that list, while the captions count is still returned.
      if (TCustomParam* v = c.Has(0) ? c.WholeVar(0) : nullptr) StoreList(*v, captions);
      if (TCustomParam* v = c.Has(1) ? c.WholeVar(1) : nullptr) {
        std::vector<AnsiString> texts;
        // Slot numbers go in as text because StoreList takes strings and converts them to the
        // variable's kind.
        for (int32_t s : slots) texts.push_back(ParamIntToStr(s));
        StoreList(*v, texts);
      }
      d.SetInt(static_cast<int32_t>(captions.size()));
      return;
    }
    case SF_GetDisplayMode: {
      const int32_t index = c.Int(0);
      int32_t part[4] = {};
      const bool ok = c.Need(media_).GetDisplayMode(index, part[0], part[1], part[2], part[3]);
      // The four mode parts reach arguments 1..4 only on success, and constants among them are
      // passed over. The flag is stored either way.
      if (ok) {
        for (int i = 0; i < 4; ++i)
          if (TCustomParam* var = c.Writable(i + 1)) var->SetInt(part[i]);
      }
      d.SetFlag(ok);
      return;
    }
    case SF_SaveScreen: {
      const AnsiString file = c.Str(0);
      const int32_t w = c.Int(1, 0), h = c.Int(2, 0);
      const bool flag = c.Flag(3, false);
      d.SetFlag(c.Need(media_).SaveScreen(file, w, h, flag));
      return;
    }
    case SF_SetWallPaper: {
      const AnsiString image = c.Str(0);
      const int32_t style = c.Int(1);
      d.SetFlag(c.Need(media_).SetWallPaper(image, style));
      return;
    }
    case SF_FileExists: {
      const AnsiString file = c.Str(0);
      d.SetFlag(c.Need(files_).FileExists(file));
      return;
    }
    case SF_LoadTextFile: {
      TCustomParam* var = c.WholeVar(0);
      const AnsiString file = c.Str(1);
      AnsiString text;
      // A failed read raises nothing and leaves dest unchanged.
      if (!c.Need(files_).ReadFile(file, text)) return;
      if (var) StoreList(*var, SplitLines(text));
      // The result is true only when the lines went into a variable, even though the file was
      // read.
      d.SetFlag(var != nullptr);
      return;
    }
    case SF_CopyFile: {
      const AnsiString from = c.Str(0), to = c.Str(1);
      d.SetFlag(c.Need(files_).CopyFile(from, to));
      return;
    }
    case SF_ExtractFile: {
      const TCustomParam* list = c.ReadArray(0);
      const bool confirm = c.Flag(1, true);
      const bool has_folder = c.Has(2);
      const AnsiString folder = c.Str(2, AnsiString());
      // Need runs before the null check, so a missing file subsystem fails the call even when
      // argument 0 gives nothing to read.
      ISysFiles& files = c.Need(files_);
      if (!list) return;
      std::vector<AnsiString> names;
      // Each element is read as text, whatever kind the array holds.
      for (int32_t i = 0, n = list->Count(); i < n; ++i) names.push_back(list->StrAt(i));
      d.SetFlag(files.ExtractFile(names, confirm, has_folder ? &folder : nullptr));
      return;
    }
    case SF_OpenUrl: {
      const AnsiString url = c.Str(0);
      d.SetFlag(c.Need(files_).OpenUrl(url));
      return;
    }
    case SF_SelectOpenFile:
    case SF_SelectSaveFile:
    case SF_SelectDirectory: {
      TCustomParam* var = c.Writable(0);
      const AnsiString filter = c.Str(1, AnsiString());
      ISysDialogs& dialogs = c.Need(dialogs_);
      // The variable's current text is the dialog's starting choice. When the dialog reports
      // failure, the variable keeps that text.
      AnsiString chosen = var ? var->AsStr() : AnsiString();
      bool ok;
      if (c.number == SF_SelectOpenFile) {
        ok = dialogs.SelectOpenFile(filter, chosen);
      } else if (c.number == SF_SelectSaveFile) {
        ok = dialogs.SelectSaveFile(filter, chosen);
      } else {
        ok = dialogs.SelectDirectory(chosen);
      }
      if (ok && var) var->SetStr(chosen);
      d.SetFlag(ok);
      return;
    }
    // The flag reports what RunCalc returns, and RunCalc refuses deeply nested Calc calls.
    case SF_Calc: d.SetFlag(RunCalc(c.vars, c.Str(0))); return;
    default: return;
  }
}

}  // namespace vell
