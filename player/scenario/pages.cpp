/*
 * Loads, holds and writes back scenario pages. A page's bytes hold a version, a result kind, a
 * table of per-kind property sets and then the commands. A fixed kind table, built once, gives
 * each command kind its field layout, and for the kinds that create objects, which properties they
 * store. TPage::Parse reads the header and the property-set table, then creates each command
 * through its kind and lets TCommand::Read fill the fields in layout order. TCommand::Read depends
 * on the page's property-set table, so that table must be read first. Expressions are kept as
 * stored bytes in TExprSlot and parsed only when needed; Write copies unchanged bytes back as they
 * were.
 */
#include "player/scenario/pages.h"

#include <cstring>
#include <mutex>

#include "common/hash.h"
#include "player/core/trace.h"
#include "player/params/stored_expr.h"

namespace vell {

// ---------------------------------------------------------------- property names

namespace {

// The position in this array is the property id, so PropertyName and PropertyByName depend on
// entries never being reordered.
const char* const kPropNames[kPropertyCount] = {
    "PR_NAME", "PR_PARENT", "PR_SOURCE", "PR_LEFT", "PR_TOP", "PR_WIDTH", "PR_HEIGHT", "PR_ZOOMX",
    "PR_COLOR", "PR_BORDERWIDTH", "PR_BORDERCOLOR", "PR_ALPHA", "PR_PRIORITY", "PR_OFFSETX",
    "PR_OFFSETY", "PR_FONTNAME", "PR_FONTHEIGHT", "PR_FONTSTYLE", "PR_LINESPACE", "PR_FONTCOLOR",
    "PR_FONTLINKCOLOR", "PR_FONTBORDERCOLOR", "PR_FONTHOVERCOLOR", "PR_FONTHOVERSTYLE",
    "PR_HOVERCOLOR", "PR_ANTIALIAS", "PR_DELAY", "PR_PAUSED", "PR_VOLUME", "PR_REPEAT",
    "PR_BALANCE", "PR_ANGLE", "PR_ONPLAYING", "PR_ONNOTIFY", "PR_ONMOUSEMOVE", "PR_ONMOUSEOUT",
    "PR_ONLBTNDOWN", "PR_ONLBTNUP", "PR_ONRBTNDOWN", "PR_ONRBTNUP", "PR_ONWHEELDOWN",
    "PR_ONWHEELUP", "PR_BRIGHTNESS", "PR_ONPLAYEND", "PR_INDEX", "PR_COUNT", "PR_ONLINK",
    "PR_VISIBLE", "PR_COLCOUNT", "PR_ROWCOUNT", "PR_TEXT", "PR_MARGINX", "PR_MARGINY", "PR_HALIGN",
    "PR_BORDERSOURCETL", "PR_BORDERSOURCETC", "PR_BORDERSOURCETR", "PR_BORDERSOURCECL",
    "PR_BORDERSOURCECC", "PR_BORDERSOURCECR", "PR_BORDERSOURCEBL", "PR_BORDERSOURCEBC",
    "PR_BORDERSOURCEBR", "PR_BORDERHALIGNT", "PR_BORDERHALIGNC", "PR_BORDERHALIGNB",
    "PR_BORDERVALIGNL", "PR_BORDERVALIGNC", "PR_BORDERVALIGNR", "PR_SCROLLSOURCE",
    "PR_CHECKSOURCE", "PR_AUTOSCRAP", "PR_ONSELECT", "PR_RCLICKSCRAP", "PR_ONOPENING",
    "PR_ONOPENED", "PR_ONCLOSING", "PR_ONCLOSED", "PR_CARETX", "PR_CARETY", "PR_IGNOREMOUSE",
    "PR_TEXTPAUSED", "PR_TEXTDELAY", "PR_HOVERSOURCE", "PR_PRESSEDSOURCE", "PR_GROUPINDEX",
    "PR_ALLOWALLUP", "PR_SELECTED", "PR_CAPTUREMASK", "PR_POWER", "PR_ORIGWIDTH", "PR_ORIGHEIGHT",
    "PR_APPEARX", "PR_APPEARY", "PR_PARTMOTION", "PR_PARAM1", "PR_PARAM2", "PR_TOPINDEX",
    "PR_READONLY", "PR_CURSOR", "PR_POSZOOMED", "PR_ONPLAYSTART", "PR_PARAM3", "PR_ONMOUSEIN",
    "PR_ONMAPIN", "PR_ONMAPOUT", "PR_MAPSOURCE", "PR_AMP", "PR_WAVELEN", "PR_SCROLLX",
    "PR_SCROLLY", "PR_FLIPH", "PR_FLIPV", "PR_ONIDLE", "PR_DISTANCEX", "PR_DISTANCEY",
    "PR_CLIPLEFT", "PR_CLIPTOP", "PR_CLIPWIDTH", "PR_CLIPHEIGHT", "PR_DURATION", "PR_THUMBSOURCE",
    "PR_BUTTONSOURCE", "PR_MIN", "PR_MAX", "PR_VALUE", "PR_ORIENTATION", "PR_SMALLCHANGE",
    "PR_LARGECHANGE", "PR_MAPTEXT", "PR_GLYPHWIDTH", "PR_GLYPHHEIGHT", "PR_ZOOMY",
    "PR_CLICKEDSOURCE", "PR_ANIPAUSED", "PR_ONHOLD", "PR_ONRELEASE", "PR_REVERSE", "PR_PLAYING",
    "PR_REWINDONLOAD", "PR_COMPOTYPE", "PR_FONTSHADOWCOLOR", "PR_FONTBORDER", "PR_FONTSHADOW",
    "PR_ONKEYDOWN", "PR_ONKEYUP", "PR_ONKEYREPEAT", "PR_HANDLEKEY", "PR_ONFOCUSIN",
    "PR_ONFOCUSOUT", "PR_OVERLAY", "PR_TAG", "PR_CAPTURELINK", "PR_FONTHOVERBORDER",
    "PR_FONTHOVERBORDERCOLOR", "PR_FONTHOVERSHADOW", "PR_FONTHOVERSHADOWCOLOR", "PR_BARSIZE",
    "PR_MUTEONLOAD", "PR_PLUSX", "PR_PLUSY", "PR_CARETHEIGHT", "PR_REPEATPOS", "PR_BLURSPAN",
    "PR_BLURDELAY",
};

}  // namespace

// Ids outside 0..kPropertyCount-1, such as -1, give null rather than reading past the array.
const char* PropertyName(int32_t id) {
  return (id >= 0 && id < kPropertyCount) ? kPropNames[id] : nullptr;
}

// Linear and case-insensitive through AnsiSameText; the first match wins and -1 means no property
// has that name.
int32_t PropertyByName(const std::string& name) {
  for (int32_t i = 0; i < kPropertyCount; ++i)
    if (AnsiSameText(name, kPropNames[i])) return i;
  return -1;
}

// ---------------------------------------------------------------- the kind table

namespace {

using F = TFieldType;

// Turns a text of numbers and inclusive ranges, separated by commas or spaces, into a property
// set. For "3-5, 9", strtol reads 3, sees '-' and reads 5, adding 3, 4 and 5; then it skips ", ",
// reads 9, leaves b equal to a and adds 9 alone.
TPropSet SetOf(const char* ranges) {
  TPropSet s{};
  const char* p = ranges;
  while (*p) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    // strtol moves p past the digits it read; the const_cast only fits strtol's char** parameter.
    int a = static_cast<int>(std::strtol(p, const_cast<char**>(&p), 10)), b = a;
    // A range written high-to-low, such as "5-3", adds nothing because the loop below never runs.
    if (*p == '-') b = static_cast<int>(std::strtol(p + 1, const_cast<char**>(&p), 10));
    for (int i = a; i <= b; ++i) PropSetAdd(s, i);
  }
  return s;
}

// Each entry gives a kind code, its names, its field layout in stream order and, for kinds with a
// props field, its property set. A third number in a field definition is the lowest page version
// that stores that field; Read and Write skip the field for older pages.
std::vector<TKindInfo> BuildKinds() {
  const std::vector<TFieldDef> props = {{F::Props, "props"}};
  const TPropSet none{};
  // The scrollbar set is the slider set plus one more id, so the two share this text.
  const char* slider = "0-4, 11-14, 27, 33-41, 47, 80, 88, 99, 103, 113, 116-119, 121-127, 135, 136, 144-149, 151, 157";
  std::string scroll = std::string(slider) + ", 128";
  std::vector<TKindInfo> k = {
      {ckIf, "If", "IF", "TComIf", {{F::Expr, "cond"}}, none},
      {ckElseif, "Elseif", "ELSE IF", "TComElseif", {{F::Expr, "cond"}}, none},
      {ckElse, "Else", "ELSE", "TComElse", {}, none},
      {ckLabel, "Label", "ラベル", "TComLabel", {{F::Str, "name"}}, none},
      {ckJump, "Jump", "ジャンプ", "TComJump", {{F::Str, "page"}, {F::Int, "target"}, {F::Expr, "cond"}}, none},
      {ckCall, "Call", "コール", "TComCall",
       {{F::Str, "page"}, {F::Int, "target"}, {F::Str, "result"}, {F::Expr, "cond"}, {F::ExprList, "args"}}, none},
      {ckExit, "Exit", "リターン", "TComExit", {{F::Expr, "cond"}}, none},
      {ckWait, "Wait", "ウエイト", "TComWait", {{F::Expr, "cond"}, {F::Expr, "time"}, {F::Expr, "lock", 107}}, none},
      {ckBoxNew, "BoxNew", "矩形サーフェス作成", "TComBoxNew", props,
       SetOf("0-6, 8-14, 27, 29, 34-41, 43, 47, 71, 80, 99, 103, 113, 116-119, 134, 144-149, 151, 163, 164")},
      {ckImgNew, "ImgNew", "画像サーフェス作成", "TComImgNew", props,
       SetOf("0-4, 7, 11-14, 26, 27, 29, 31, 34-44, 47, 71, 80, 88, 99, 100, 103, 111-113, 116-119, 132, 134, "
             "144-149, 151, 163, 164")},
      {ckMesNew, "MesNew", "メッセージボックス作成", "TComMesNew", props,
       SetOf("0, 1, 3-6, 11-16, 18-22, 25-27, 32-41, 43, 46, 47, 80-82, 99, 101, 103, 113, 116-119, 141-149, 151, "
             "152")},
      {ckTimer, "Timer", "タイマー", "TComTimer", props, SetOf("0, 26, 27, 33, 71, 151")},
      {ckMovie, "Movie", "ムービー再生", "TComMovie", props,
       SetOf("0-4, 7, 11-14, 26-31, 34-41, 43, 44, 47, 71, 80, 99, 100, 103, 111-113, 116-119, 132, 134, 139, "
             "144-151, 158")},
      {ckFlip, "Flip", "フリップ", "TComFlip",
       {{F::Expr, "kind"}, {F::Expr, "time"}, {F::Expr, "reverse"}, {F::Expr, "keep"}, {F::ExprList, "names"},
        {F::Expr, "hideold"}, {F::Expr, "param1"}, {F::Expr, "param2"}, {F::Expr, "source", 101},
        {F::Expr, "lock", 107}},
       none},
      {ckCalc, "Calc", "計算", "TComCalc", {{F::Expr, "expr"}}, none},
      {ckVarNew, "VarNew", "変数作成", "TComVarNew",
       {{F::Str, "name"}, {F::Byte, "type"}, {F::Expr, "value"}, {F::Byte, "scope"}}, none},
      {ckVarDel, "VarDel", "変数削除", "TComVarDel", {{F::Str, "name"}}, none},
      {ckGetProp, "GetProp", "プロパティ取得", "TComGetProp", {{F::Expr, "object"}, {F::Expr, "prop"}, {F::Str, "var"}},
       none},
      {ckSetProp, "SetProp", "プロパティ設定", "TComSetProp",
       {{F::Expr, "object"}, {F::Expr, "prop"}, {F::Expr, "value"}}, none},
      {ckObjDel, "ObjDel", "コンポーネント削除", "TComObjDel", {{F::Expr, "object"}}, none},
      {ckTextIns, "TextIns", "テキスト挿入", "TComTextIns",
       {{F::Blob, "text"}, {F::Expr, "box"}, {F::Expr, "readmark"}, {F::Expr, "wait"}, {F::Expr, "lock", 107}},
       none},
      {ckMovieStop, "MovieStop", "メディア停止", "TComMovieStop",
       {{F::Expr, "object"}, {F::Expr, "fade"}, {F::Expr, "wait"}, {F::Expr, "lock", 107}}, none},
      {ckClrHist, "ClrHist", "履歴クリア", "TComClrHist", {}, none},
      {ckCinema, "Cinema", "シネマサーフェス作成", "TComCinema", props,
       SetOf("0-4, 12-14, 27-29, 34-41, 43, 44, 47, 71, 80, 99, 103, 113, 116-119, 134, 139, 144-149, 151, 158")},
      {ckCaption, "Caption", "キャプション作成", "TComCaption", props,
       SetOf("0-4, 7, 11-19, 25, 27, 29, 31, 34-41, 43, 47, 50, 53, 71, 80, 99, 100, 103, 113, 116-119, 132, 134, "
             "144-149, 151")},
      {ckMenu, "Menu", "メニュー作成", "TComMenu", props,
       SetOf("0, 1, 3, 4, 8-12, 15-19, 21-27, 34-41, 47, 49-77, 80, 97, 99, 103-105, 113, 116-119, 134-136, "
             "141-149, 151, 153-156")},
      {ckMenuClose, "MenuClose", "メニュークローズ", "TComMenuClose", {{F::Expr, "object"}}, none},
      {ckComment, "Comment", "コメント", "TComComment", {{F::Str, "text"}}, none},
      {ckTextClr, "TextClr", "テキストクリア", "TComTextClr", {{F::Expr, "box"}}, none},
      {ckCallHist, "CallHist", "履歴呼出", "TComCallHist",
       {{F::Expr, "box"}, {F::Expr, "start"}, {F::Expr, "count"}, {F::Expr, "flag"}, {F::Expr, "format", 111}},
       none},
      {ckButton, "Button", "ボタン作成", "TComBtnNew", props,
       SetOf("0-4, 7, 11-17, 19, 25, 27, 31, 33-35, 42, 43, 47, 50, 71, 80, 83-88, 99, 100, 103, 111-113, 116-119, "
             "132-134, 144-149, 151, 163, 164")},
      {ckWhile, "While", "ループ", "TComWhile", {{F::Expr, "cond"}, {F::Int, "end"}}, none},
      {ckWhileInit, "WhileInit", "ループ初期化", "TComWhileInit", {{F::Expr, "expr"}}, none},
      {ckWhileLoop, "WhileLoop", "ループ再初期化", "TComWhileLoop", {{F::Expr, "expr"}, {F::Int, "head"}}, none},
      {ckBreak, "Break", "ループ脱出", "TComBreak", {{F::Expr, "cond"}, {F::Int, "target"}}, none},
      {ckContinue, "Continue", "ループ先頭へ", "TComContinue", {{F::Expr, "cond"}, {F::Int, "target"}}, none},
      {ckParticleNew, "ParticleNew", "パーティクルサーフェス作成", "TComParticleNew", props,
       SetOf("0-6, 11-14, 26, 27, 34-41, 44, 47, 80, 92-96, 99, 102, 103, 113, 116-120, 134, 144-149, 151")},
      {ckFireNew, "FireNew", "炎サーフェス作成", "TComFireNew", props,
       SetOf("0, 1, 3, 4, 7, 12-14, 27, 34-41, 47, 80, 89-91, 99, 100, 103, 113, 116-119, 132, 134, 144-149, 151")},
      {ckGameSave, "GameSave", "ゲームセーブ", "TComGameSave",
       {{F::Expr, "slot"}, {F::Str, "page"}, {F::Int, "pos", 105}, {F::Expr, "title"}}, none},
      {ckGameLoad, "GameLoad", "ゲームロード", "TComGameLoad", {{F::Expr, "slot"}}, none},
      {ckPCReset, "PCReset", "PCリセット", "TComPCReset", {{F::Str, "page"}, {F::Int, "target"}, {F::Byte, "all"}},
       none},
      {ckReset, "Reset", "リセット", "TComReset", {{F::Str, "page"}, {F::Int, "target"}, {F::Byte, "all"}}, none},
      {ckSound, "Sound", "サウンド再生", "TComSound", props, SetOf("0, 2, 26-30, 43, 44, 71, 139, 151, 158, 162")},
      {ckEditNew, "EditNew", "エディット作成", "TComEditNew", props,
       SetOf("0, 1, 3-6, 8, 13-17, 19, 27, 33, 47, 50, 98, 151")},
      {ckMemoNew, "MemoNew", "メモ作成", "TComMemoNew", props,
       SetOf("0, 1, 3-6, 8, 13-17, 19, 27, 33, 47, 50, 53, 98, 151")},
      {ckTerminate, "Terminate", "終了", "TComTerminate", {}, none},
      {ckDoEvent, "DoEvent", "DoEvent", "TComDoEvent", {}, none},
      {ckClrRead, "ClrRead", "既読クリア", "TComClrRead", {}, none},
      {ckMapImgNew, "MapImgNew", "選択画像作成", "TComMapImgNew", props,
       SetOf("0-4, 11-14, 27, 34-42, 47, 71-73, 80, 83, 99, 103-106, 113, 116-119, 134, 144-149, 151")},
      {ckWaveNew, "WaveNew", "ウエーブサーフェス作成", "TComWaveNew", props,
       SetOf("0, 1, 3-6, 12-14, 26, 27, 34-41, 47, 80, 99, 103, 107, 108, 113, 116-119, 134, 144-149, 151")},
      {ckTileNew, "TileNew", "タイルサーフェス作成", "TComTileNew", props,
       SetOf("0-7, 11, 12, 27, 34-42, 47, 80, 99, 103, 109-119, 132, 134, 144-149, 151, 163, 164")},
      {ckSliderNew, "SliderNew", "スライダー作成", "TComSliderNew", props, SetOf(slider)},
      {ckScrollbarNew, "ScrollbarNew", "スクロールバー作成", "TComScrollbarNew", props, SetOf(scroll.c_str())},
      {ckGaugeNew, "GaugeNew", "ゲージ作成", "TComGaugeNew", props,
       SetOf("0-4, 11-14, 26, 27, 34-41, 47, 80, 99, 103, 113, 116-120, 123-126, 137, 144-149, 151, 157")},
      {ckCGCaption, "CGCaption", "画像キャプション作成", "TComCGCaption", props,
       SetOf("0-4, 11-14, 18, 27, 34-41, 47, 50, 53, 80, 99, 103, 113, 116-119, 129-131, 134, 144-149, 151")},
      {ckMediaPlay, "MediaPlay", "メディア再生", "TComMediaPlay", {{F::Expr, "object"}}, none},
      {ckPrevMenuNew, "PrevMenuNew", "プレビューメニュー作成", "TComPrevMenuNew", props,
       SetOf("0-4, 12-14, 27, 43, 47, 71-73, 80, 99, 104, 105, 113, 116-119, 134, 144-149, 151")},
      {ckPropMotion, "PropMotion", "プロパティモーション", "TComPropMotion",
       {{F::Expr, "name"}, {F::Expr, "object"}, {F::Expr, "prop"}, {F::Expr, "value"}, {F::Expr, "time"},
        {F::Expr, "motion"}, {F::Expr, "paused", 108}},
       none},
      {ckFormatHist, "FormatHist", "履歴書式登録", "TComEntryHist", {{F::Expr, "object"}, {F::Expr, "format", 111}},
       none},
      {ckSaveCabinet, "SaveCabinet", "キャビネット保存", "TComCabinetSave",
       {{F::Props, "props"}, {F::Expr, "mode"}, {F::ExprList, "names"}}, SetOf("0")},
      {ckLoadCabinet, "LoadCabinet", "キャビネット復帰", "TComCabinetLoad",
       {{F::Props, "props"}, {F::Expr, "mode"}, {F::ExprList, "names"}}, SetOf("0")},
  };
  // KindInfo indexes this vector by code, so entries must stay in the order of their codes and
  // cover every code below kCommandKindCount; an entry placed out of order would give commands the
  // wrong layout.
  return k;
}

// Built on first use through a function-local static, whose initialisation C++ runs only once even
// across threads.
const std::vector<TKindInfo>& Kinds() {
  static const std::vector<TKindInfo> kinds = BuildKinds();
  return kinds;
}

}  // namespace

// A code at or above kCommandKindCount falls back to entry 0's layout instead of indexing out of
// range.
const TKindInfo& KindInfo(uint8_t code) { return Kinds()[code < kCommandKindCount ? code : 0]; }

// Case-insensitive match on the kind's name; -1 when no kind matches.
int32_t KindByName(const std::string& name) {
  for (const auto& k : Kinds())
    if (AnsiSameText(name, k.name)) return k.code;
  return -1;
}

// ---------------------------------------------------------------- evaluation helpers

bool EvalInt(TVellParser& e, TParamCollection& vars, int32_t& out) {
  // The four Eval helpers share one pattern. An expression with no operations returns false
  // without running, and so does one whose run leaves no result. out is written only on success,
  // so callers can preset a default.
  if (e.Count() == 0) return false;
  e.Execute(vars);
  if (!e.Result()) return false;
  out = e.Result()->AsInt();
  return true;
}

bool EvalFlag(TVellParser& e, TParamCollection& vars, bool& out) {
  if (e.Count() == 0) return false;
  e.Execute(vars);
  if (!e.Result()) return false;
  out = e.Result()->AsFlag();
  return true;
}

bool EvalText(TVellParser& e, TParamCollection& vars, std::string& out) {
  if (e.Count() == 0) return false;
  e.Execute(vars);
  if (!e.Result()) return false;
  out = e.Result()->AsStr();
  return true;
}

// Same pattern, converting the result with AsFloat into Extended.
bool EvalFloat(TVellParser& e, TParamCollection& vars, Extended& out) {
  if (e.Count() == 0) return false;
  e.Execute(vars);
  if (!e.Result()) return false;
  out = e.Result()->AsFloat();
  return true;
}

// ---------------------------------------------------------------- TCommand

std::string TCommand::ExpressionError() const {
  // Returns the first parser error found in field order: each field's single expression, then its
  // list, then its properties. A slot whose Parsed() gives null is not looked at.
  auto error_of = [](const TExprSlot& slot) -> const std::string* {
    const TVellParser* e = slot.Parsed();
    return e && !e->LastError().empty() ? &e->LastError() : nullptr;
  };
  for (const TFieldValue& f : fields_) {
    if (const std::string* m = error_of(f.x)) return *m;
    for (const TExprSlot& x : f.list)
      if (const std::string* m = error_of(x)) return *m;
    for (const auto& p : f.props)
      if (const std::string* m = error_of(p.second)) return *m;
  }
  // An empty string means none of the looked-at expressions reported an error.
  return std::string();
}

// fields_ gets one entry per layout field, so Read and Write can index fields_[i] in step with
// info.fields[i].
TCommand::TCommand(TComList* list, uint8_t kind) : KindByte(kind), list_(list), kind_(kind) {
  const TKindInfo& info = KindInfo(kind);
  fields_.resize(info.fields.size());
}

// An empty slot returns one static parser shared by all slots. Otherwise each call builds a new
// parser from the stored bytes and replaces any earlier one in e_.
TVellParser& TExprSlot::Load() const {
  if (raw_.empty()) {
    // Shared by every empty expression; commands never run an empty one.
    static TVellParser empty;
    return empty;
  }
  auto e = std::make_unique<TVellParser>();
  TReadOnlyMemoryStream s(raw_.data(), static_cast<int64_t>(raw_.size()));
  e->LoadFromStream(s);
  e_ = std::move(e);
  return *e_;
}

// Marks the slot replaced, so Write saves this parser instead of copying the original bytes.
TVellParser& TExprSlot::Mutable() {
  if (!e_) e_ = std::make_unique<TVellParser>();
  replaced_ = true;
  return *e_;
}

// Unchanged non-empty bytes go out exactly as read. An edited or stream-parsed slot saves its
// parser. A slot with neither writes a single zero int.
void TExprSlot::Write(TStream& s) const {
  if (!replaced_ && !raw_.empty()) {
    s.WriteBuffer(raw_.data(), static_cast<int64_t>(raw_.size()));
  } else if (e_) {
    e_->SaveToStream(s);
  } else {
    WriteInt(s, 0);
  }
}

TCommand::~TCommand() = default;

// A command that belongs to no list has no page.
TPage* TCommand::Page() const { return list_ ? list_->Page() : nullptr; }

// The property set comes from the owning page's table. A command without a page gets the empty
// set, so Read and Write then handle no properties for it.
const TPropSet& TCommand::PropSet() const {
  static const TPropSet empty{};
  TPage* p = Page();
  return p ? p->PropSets[kind_] : empty;
}

// The base kind is never a label; FindLabel finds labels only through overrides of this method.
bool TCommand::IsLabel(const std::string&) const { return false; }

namespace {

// A count read from a page, checked against the bytes left so that a corrupt count cannot
// make a huge allocation (every entry takes at least min_entry bytes).
int32_t ReadCount(TStream& s, int64_t min_entry) { return s.CheckedCount(ReadInt(s), min_entry); }

// Checks the stored form of one expression and returns a view of its bytes (empty for an
// expression without operations). Streams that are not in memory are parsed at once.
TExprSlot ReadExpr(TStream& s) {
  // Streams other than read-only memory streams cannot hand out a view of their bytes, so the
  // expression is parsed at once. Mutable marks it replaced, and Write later saves the parser.
  auto* mem = dynamic_cast<TReadOnlyMemoryStream*>(&s);
  if (!mem) {
    TExprSlot slot;
    slot.Mutable().LoadFromStream(s);
    return slot;
  }
  // The view covers exactly the bytes SkipStoredExpression walked over, from at to end. An
  // expression with no operations still consumes its bytes but gives an empty slot.
  int64_t at = s.Position();
  int32_t n = SkipStoredExpression(s);
  if (n == 0) return TExprSlot();
  int64_t end = s.Position();
  return TExprSlot(std::string_view(reinterpret_cast<const char*>(mem->Memory()) + at, static_cast<size_t>(end - at)));
}

}  // namespace

// The header is four plus one plus one plus four bytes, ten in all, which Parse's minimum command
// size counts on. A field whose minimum version is above the page version is not in the stream and
// keeps its default value.
void TCommand::Read(TStream& s, int32_t page_version) {
  Indent = ReadInt(s);
  DisabledByte = ReadByte(s);
  RunOnByte = ReadByte(s);
  Line = ReadInt(s);
  const TKindInfo& info = KindInfo(kind_);
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const TFieldDef& d = info.fields[i];
    if (page_version < d.min_version) continue;
    TFieldValue& f = fields_[i];
    switch (d.type) {
      case TFieldType::Str:
      case TFieldType::Blob:
        f.s = ReadString(s);
        break;
      case TFieldType::Int:
        f.i = ReadInt(s);
        break;
      case TFieldType::Byte:
        f.i = ReadByte(s);
        break;
      case TFieldType::Expr:
        f.x = ReadExpr(s);
        break;
      case TFieldType::ExprList: {
        // Each expression is counted as at least 4 bytes when the count is checked against what is
        // left in the stream.
        int32_t n = ReadCount(s, 4);
        f.list.clear();
        for (int32_t k = 0; k < n; ++k) f.list.push_back(ReadExpr(s));
        break;
      }
      case TFieldType::Props: {
        f.props.clear();
        // Only properties in the page's set for this kind are stored, one expression each, in
        // ascending id order; the stream layout therefore depends on the set table Parse read
        // first.
        const TPropSet& set = PropSet();
        for (int32_t id = 0; id < kPropertyCount; ++id)
          if (PropSetHas(set, id)) f.props.emplace_back(id, ReadExpr(s));
        break;
      }
    }
  }
}

// Must mirror Read field for field, or the page cannot be read back.
void TCommand::Write(TStream& s, int32_t page_version) const {
  WriteInt(s, Indent);
  WriteByte(s, DisabledByte);
  WriteByte(s, RunOnByte);
  WriteInt(s, Line);
  const TKindInfo& info = KindInfo(kind_);
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const TFieldDef& d = info.fields[i];
    if (page_version < d.min_version) continue;
    const TFieldValue& f = fields_[i];
    switch (d.type) {
      case TFieldType::Str:
      case TFieldType::Blob:
        WriteString(s, f.s);
        break;
      case TFieldType::Int:
        WriteInt(s, f.i);
        break;
      case TFieldType::Byte:
        WriteByte(s, static_cast<uint8_t>(f.i));
        break;
      case TFieldType::Expr:
        f.x.Write(s);
        break;
      case TFieldType::ExprList:
        WriteInt(s, static_cast<int32_t>(f.list.size()));
        for (auto& e : f.list) e.Write(s);
        break;
      case TFieldType::Props: {
        // Exactly the set's properties, in ascending order; a missing one is empty.
        const TPropSet& set = PropSet();
        // A merge walk that relies on f.props being sorted by id. With set {0, 3} and props [(3,
        // x)], id 0 finds props[0] at 3, so it writes 0; id 3 matches and writes x. Props whose
        // ids are not in the set are never written.
        size_t k = 0;
        for (int32_t id = 0; id < kPropertyCount; ++id) {
          if (!PropSetHas(set, id)) continue;
          while (k < f.props.size() && f.props[k].first < id) ++k;
          if (k < f.props.size() && f.props[k].first == id) {
            f.props[k].second.Write(s);
          } else {
            WriteInt(s, 0);
          }
        }
        break;
      }
    }
  }
}

// Default behaviours: Start, SaveState, LoadState and Abort do nothing, and Execute only moves the
// position on by one.
void TCommand::Start(TCallMan&) {}

void TCommand::Execute(TCallMan&, TPage*&, int32_t& pos) { ++pos; }

void TCommand::SaveState(TStream&) {}
void TCommand::LoadState(TStream&) {}
void TCommand::Abort(TCallMan&) {}

// Peeks seven bytes. When they are "vell" followed by three decimal digits, it returns that
// number, so "vell012" gives 12 and the tag stays consumed. Otherwise it rewinds to where it began
// and returns 0, so untagged state is read from its first byte.
int32_t TCommand::ReadStateTag(TStream& s) {
  int64_t at = s.Position();
  char tag[7];
  if (s.Read(tag, 7) == 7 && std::memcmp(tag, "vell", 4) == 0) {
    int32_t v = 0;
    bool ok = true;
    for (int i = 4; i < 7; ++i) {
      if (tag[i] < '0' || tag[i] > '9') ok = false;
      v = v * 10 + (tag[i] - '0');
    }
    if (ok) return v;
  }
  s.SetPosition(at);
  return 0;
}

// ---------------------------------------------------------------- TComList

TCommand* TComList::CreateCommand(uint8_t kind) {
  // NewCommand picks the command's type from kind; the list owns it, and the returned pointer
  // stays valid while the list keeps the entry.
  items_.push_back(NewCommand(this, kind));
  return items_.back().get();
}

// ---------------------------------------------------------------- TPage

TPage::TPage(TParamCollection* vars) : vars_(vars) {}

// Commands go first, then the variable whose name is the byte 0x01 followed by FileName is removed
// if present. Pages without a collection or a file name skip that removal.
TPage::~TPage() {
  Commands.Clear();
  if (vars_ && !FileName.empty()) {
    if (TParamCollectionItem* v = vars_->Find(std::string(1, '\x01') + FileName)) vars_->Remove(v);
  }
}

// FileName is set before Parse so its warnings and exceptions can name the file.
void TPage::Load(const std::string& file_name, TStream& data, IPageHost* host) {
  Commands.Clear();
  FileName = file_name;
  Parse(data, host);
}

// A function-try-block: a bad_alloc anywhere in parsing becomes RaiseReadOutOfMemory, while every
// other exception passes through unchanged.
void TPage::Parse(TStream& source, IPageHost* host) try {
  Commands.Clear();
  PropSets = {};
  PropSetExtra.clear();
  // The page's bytes stay with it: expressions are parsed from them when first used.
  int64_t left = source.Size() - source.Position();
  // A stream already past its end gives an empty Data instead of a negative size.
  Data.resize(static_cast<size_t>(std::max<int64_t>(left, 0)));
  if (left > 0) source.ReadBuffer(Data.data(), left);
  TReadOnlyMemoryStream s(Data.data(), static_cast<int64_t>(Data.size()));
  Version = ReadInt(s);
  // Version is kept while the commands stay empty; Write then writes only the version, so saving
  // such a page keeps its version number.
  if (Version > kPageVersionMax) {  // a newer page: left empty
    Warn(FileName, Format("page version %d is newer than this player reads; the page is left empty", Version));
    return;
  }
  // The host hears of the refused page before the exception carries the file name out.
  if (Version < kPageVersionMinAccepted) {
    if (host) host->RefuseOldPage(FileName);
    throw Exception(FileName + "\r\n" + SJ("リビルドしてください"));
  }
  ResultKind = ReadByte(s);
  int32_t n = ReadInt(s);
  int32_t size = ReadInt(s);
  // The table must fit in the page. A table of no records allocates nothing, but a record size
  // beyond both the usual one and the page itself is still a corrupt header.
  if (size < 0 || !s.CountFits(n, size) || (size > kPropSetBytes && !s.CountFits(size, 1)))
    throw EReadError("Stream read error");
  PropSetCount = n;
  PropSetSize = size;
  // Records of size 0 carry nothing: only tables with bytes (bounded by the file) keep extras.
  if (size > 0) PropSetExtra.resize(static_cast<size_t>(n));
  // One buffer is sized once and reused for every record; a table of size 0 skips the loop and
  // leaves PropSetExtra empty.
  std::string rec(n > 0 ? static_cast<size_t>(size) : 0, '\0');
  for (int32_t k = 0; k < n && size > 0; ++k) {
    s.ReadBuffer(rec.data(), size);
    // For the first kCommandKindCount records, up to kPropSetBytes bytes go into PropSets and any
    // bytes past that are kept as extra. Records past the kind count are kept whole, so Write can
    // reproduce the table.
    if (k < kCommandKindCount) {
      int32_t m = std::min(size, kPropSetBytes);
      std::memcpy(PropSets[static_cast<size_t>(k)].data(), rec.data(), static_cast<size_t>(m));
      if (size > kPropSetBytes) PropSetExtra[static_cast<size_t>(k)] = rec.substr(kPropSetBytes);
    } else {
      PropSetExtra[static_cast<size_t>(k)] = rec;
    }
  }
  // Every command takes at least its kind byte and its 10-byte header.
  int32_t m = ReadCount(s, 11);
  Commands.Reserve(static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i) {
    uint8_t kind = ReadByte(s);
    TCommand* c = Commands.CreateCommand(kind);
    c->KindByte = kind;
    c->Read(s, Version);
  }
} catch (const std::bad_alloc&) {
  RaiseReadOutOfMemory();
}

// Must mirror Parse exactly: header, set table, then each command's kind byte and fields.
void TPage::Write(TStream& s) const {
  WriteInt(s, Version);
  if (Version > kPageVersionMax) return;
  WriteByte(s, ResultKind);
  WriteInt(s, PropSetCount);
  WriteInt(s, PropSetSize);
  // Each record is padded with zeros or cut to PropSetSize, so the written table always has
  // PropSetCount records of PropSetSize bytes.
  for (int32_t k = 0; k < PropSetCount && PropSetSize > 0; ++k) {
    std::string extra = k < static_cast<int32_t>(PropSetExtra.size()) ? PropSetExtra[static_cast<size_t>(k)] : "";
    if (k < kCommandKindCount) {
      int32_t m = std::min(PropSetSize, kPropSetBytes);
      s.WriteBuffer(PropSets[static_cast<size_t>(k)].data(), m);
      extra.resize(static_cast<size_t>(PropSetSize - m), '\0');
    } else {
      extra.resize(static_cast<size_t>(PropSetSize), '\0');
    }
    if (!extra.empty()) s.WriteBuffer(extra.data(), static_cast<int64_t>(extra.size()));
  }
  WriteInt(s, Commands.Count());
  for (int32_t i = 0; i < Commands.Count(); ++i) {
    TCommand* c = Commands[i];
    // The read kind byte is written back when its low seven bits still match Kind(), which keeps
    // its high bit. With Kind() 5, a KindByte of 0x85 is written as 0x85, but a KindByte of 7 is
    // written as 5.
    WriteByte(s, (c->KindByte & 0x7F) == c->Kind() ? c->KindByte : c->Kind());
    c->Write(s, Version);
  }
}

// Index of the first command that is that label; -1 when none is.
int32_t TPage::FindLabel(const std::string& name) const {
  for (int32_t i = 0; i < Commands.Count(); ++i)
    if (Commands[i]->IsLabel(name)) return i;
  return -1;
}

}  // namespace vell
