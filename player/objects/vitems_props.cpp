/*
 * Holds the static property table, the kind names and a creation order, and builds on them the
 * typed value conversions and the id lookups that property access uses. Each table row is reached
 * by using the property id as its index, so row order is the id numbering. Id lookups go through
 * PropInfo, which bounds-checks the id and lets the helpers return a neutral value (string type,
 * empty name, false or zero) for ids outside the table. TPropValue converts between int, bool,
 * float and string on demand, and PropValueFrom and StorePropValue move values to and from
 * TCustomParam.
 */
#include "player/objects/vitems_props.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "common/vellbase.h"
#include "player/params/params.h"

namespace vell {
namespace {

// K shortens the kind masks in the table and is undefined right after it.
#define K(kind) KindBit(kind)
constexpr uint8_t PT_INT = kPropInt, PT_FLOAT = kPropFloat, PT_BOOL = kPropBool, PT_STR = kPropStr;

// One row per property id in id order, since PropInfo indexes it directly: script name, UTF-8
// display text, value type, a flag, the int default, the string default and the mask of kinds that
// implement the property. A mask of 0, as for PR_COLCOUNT, PR_APPEARX and PR_APPEARY, makes
// KindImplements false for every kind. The int default also serves bool and float rows, so
// PR_VISIBLE's 1 becomes true in PropCreationDefault.
const TPropInfo kProps[kPropCount] = {
    {"PR_NAME", "名前", PT_STR, true, 0, "", kAllKinds},
    {"PR_PARENT", "親", PT_STR, true, 0, "", kControlKinds},
    {"PR_SOURCE", "ソース", PT_STR, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_TILE) | K(LT_MAPIMG) | K(LT_PARTICLE) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_PREVMENU) | K(LT_LABEL) | K(LT_CGLABEL) | K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE) | K(LT_VIDEO) | K(LT_SOUND) | K(LT_HTTP)},
    {"PR_LEFT", "X座標", PT_INT, true, 0, "", kControlKinds},
    {"PR_TOP", "Y座標", PT_INT, true, 0, "", kControlKinds},
    {"PR_WIDTH", "幅", PT_INT, true, 0, "", kControlKinds},
    {"PR_HEIGHT", "高さ", PT_INT, true, 0, "", kControlKinds},
    {"PR_ZOOMX", "ズームX", PT_INT, true, 256, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_FIRE) | K(LT_BUTTON) | K(LT_LABEL) | K(LT_VIDEO)},
    {"PR_COLOR", "色", PT_INT, true, -1, "", kControlKinds},
    {"PR_BORDERWIDTH", "枠幅", PT_INT, true, 0, "", K(LT_BOX) | K(LT_MENU)},
    {"PR_BORDERCOLOR", "枠色", PT_INT, true, -1, "", K(LT_BOX) | K(LT_MENU)},
    {"PR_ALPHA", "アルファ", PT_INT, true, 255, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_TILE) | K(LT_MAPIMG) | K(LT_PARTICLE) | K(LT_BUTTON) | K(LT_LABEL) | K(LT_CGLABEL) | K(LT_MES) | K(LT_MENU) | K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE) | K(LT_VIDEO)},
    {"PR_PRIORITY", "プライオリティ", PT_INT, true, 0, "", kAllKinds},
    {"PR_OFFSETX", "X中心座標", PT_INT, true, 0, "", kControlKinds},
    {"PR_OFFSETY", "Y中心座標", PT_INT, true, 0, "", kControlKinds},
    {"PR_FONTNAME", "フォント名", PT_STR, true, 0, "", K(LT_BUTTON) | K(LT_LABEL) | K(LT_MES) | K(LT_EDIT) | K(LT_MEMO) | K(LT_MENU)},
    {"PR_FONTHEIGHT", "フォントサイズ", PT_INT, true, 16, "", K(LT_BUTTON) | K(LT_LABEL) | K(LT_MES) | K(LT_EDIT) | K(LT_MEMO) | K(LT_MENU)},
    {"PR_FONTSTYLE", "フォントスタイル", PT_INT, true, 0, "", K(LT_BUTTON) | K(LT_LABEL) | K(LT_EDIT) | K(LT_MEMO) | K(LT_MENU)},
    {"PR_LINESPACE", "行間", PT_INT, true, 0, "", K(LT_LABEL) | K(LT_CGLABEL) | K(LT_MES) | K(LT_MENU)},
    {"PR_FONTCOLOR", "フォント色", PT_INT, true, 0, "", K(LT_BUTTON) | K(LT_LABEL) | K(LT_MES) | K(LT_EDIT) | K(LT_MEMO) | K(LT_MENU)},
    {"PR_FONTLINKCOLOR", "リンクの色", PT_INT, true, 0, "", K(LT_MES)},
    {"PR_FONTBORDERCOLOR", "フォントの縁の色", PT_INT, true, 0, "", K(LT_MES) | K(LT_MENU)},
    {"PR_FONTHOVERCOLOR", "マウスオーバー時の\nフォント色", PT_INT, true, 0, "", K(LT_MES) | K(LT_MENU)},
    {"PR_FONTHOVERSTYLE", "マウスオーバー時の\nフォントスタイル", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_HOVERCOLOR", "マウスオーバー時の色", PT_INT, true, -1, "", K(LT_MENU)},
    {"PR_ANTIALIAS", "アンチエイリアス", PT_BOOL, true, 0, "", K(LT_BUTTON) | K(LT_LABEL) | K(LT_MES) | K(LT_MENU)},
    {"PR_DELAY", "ウエイト", PT_INT, true, 0, "", K(LT_WAVE) | K(LT_MES) | K(LT_MENU) | K(LT_GAUGE) | K(LT_VIDEO) | K(LT_SOUND) | K(LT_TIMER)},
    {"PR_PAUSED", "停止", PT_BOOL, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_TILE) | K(LT_MAPIMG) | K(LT_FIRE) | K(LT_WAVE) | K(LT_PARTICLE) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_PREVMENU) | K(LT_LABEL) | K(LT_CGLABEL) | K(LT_MES) | K(LT_EDIT) | K(LT_MEMO) | K(LT_MENU) | K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE) | K(LT_VIDEO) | K(LT_SOUND) | K(LT_TIMER) | K(LT_PROPMOTION)},
    {"PR_VOLUME", "音量", PT_INT, true, 1000, "", K(LT_CINEMA) | K(LT_VIDEO) | K(LT_SOUND)},
    {"PR_REPEAT", "リピート", PT_BOOL, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_LABEL) | K(LT_VIDEO) | K(LT_SOUND)},
    {"PR_BALANCE", "バランス", PT_INT, true, 0, "", K(LT_VIDEO) | K(LT_SOUND)},
    {"PR_ANGLE", "角度", PT_INT, true, 0, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_LABEL) | K(LT_VIDEO)},
    {"PR_ONPLAYING", "再生中", PT_STR, true, 0, "", K(LT_MES)},
    {"PR_ONNOTIFY", "汎用イベント", PT_STR, true, 0, "", K(LT_BUTTON) | K(LT_MES) | K(LT_EDIT) | K(LT_MEMO) | K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_TIMER)},
    {"PR_ONMOUSEMOVE", "マウス移動", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONMOUSEOUT", "マウスアウト", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONLBTNDOWN", "左ボタンダウン", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONLBTNUP", "左ボタンアップ", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONRBTNDOWN", "右ボタンダウン", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONRBTNUP", "右ボタンアップ", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONWHEELDOWN", "ホイールダウン", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONWHEELUP", "ホイールアップ", PT_STR, true, 0, "", kControlKinds},
    {"PR_BRIGHTNESS", "明るさ", PT_INT, true, 0, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_MAPIMG) | K(LT_BUTTON)},
    {"PR_ONPLAYEND", "再生終了", PT_STR, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_PREVMENU) | K(LT_LABEL) | K(LT_MES) | K(LT_VIDEO) | K(LT_SOUND) | K(LT_HTTP)},
    {"PR_INDEX", "インデックス", PT_INT, true, 0, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_PARTICLE) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_MES) | K(LT_MENU) | K(LT_VIDEO) | K(LT_SOUND)},
    {"PR_COUNT", "カウント", PT_INT, true, 0, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_PREVMENU) | K(LT_MES) | K(LT_MENU) | K(LT_VIDEO) | K(LT_SOUND)},
    {"PR_ONLINK", "リンク", PT_STR, true, 0, "", K(LT_MES)},
    {"PR_VISIBLE", "可視", PT_BOOL, true, 1, "", kControlKinds},
    {"PR_COLCOUNT", "列数", PT_INT, true, 1, "", 0},
    {"PR_ROWCOUNT", "行数", PT_INT, true, 1, "", K(LT_MENU)},
    {"PR_TEXT", "テキスト", PT_STR, true, 0, "", K(LT_BUTTON) | K(LT_LABEL) | K(LT_CGLABEL) | K(LT_MES) | K(LT_EDIT) | K(LT_MEMO) | K(LT_MENU) | K(LT_HTTP)},
    {"PR_MARGINX", "左右の余白", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_MARGINY", "上下の余白", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_HALIGN", "横の揃え", PT_INT, true, 0, "", K(LT_LABEL) | K(LT_CGLABEL) | K(LT_MEMO) | K(LT_MENU)},
    {"PR_BORDERSOURCETL", "枠画像(左上)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCETC", "枠画像(上)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCETR", "枠画像(右上)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCECL", "枠画像(左)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCECC", "枠画像(背景)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCECR", "枠画像(右)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCEBL", "枠画像(左下)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCEBC", "枠画像(下)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERSOURCEBR", "枠画像(右下)", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_BORDERHALIGNT", "枠横揃え(上)", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_BORDERHALIGNC", "枠横揃え(背景)", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_BORDERHALIGNB", "枠横揃え(下)", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_BORDERVALIGNL", "枠縦揃え(左)", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_BORDERVALIGNC", "枠縦揃え(背景)", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_BORDERVALIGNR", "枠縦揃え(右)", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_SCROLLSOURCE", "スクロールバー画像", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_CHECKSOURCE", "チェック画像", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_AUTOSCRAP", "自動破棄", PT_BOOL, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_MAPIMG) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_PREVMENU) | K(LT_LABEL) | K(LT_MENU) | K(LT_VIDEO) | K(LT_SOUND) | K(LT_TIMER)},
    {"PR_ONSELECT", "選択", PT_STR, true, 0, "", K(LT_MAPIMG) | K(LT_PREVMENU) | K(LT_MENU)},
    {"PR_RCLICKSCRAP", "右クリックで破棄", PT_BOOL, true, 0, "", K(LT_MAPIMG) | K(LT_PREVMENU) | K(LT_MENU)},
    {"PR_ONOPENING", "オープン前", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_ONOPENED", "オープン後", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_ONCLOSING", "クローズ前", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_ONCLOSED", "クローズ後", PT_STR, true, 0, "", K(LT_MENU)},
    {"PR_CARETX", "キャレットX", PT_INT, false, 0, "", K(LT_MES)},
    {"PR_CARETY", "キャレットY", PT_INT, false, 0, "", K(LT_MES)},
    {"PR_IGNOREMOUSE", "マウス透過", PT_INT, true, 0, "", kControlKinds},
    {"PR_TEXTPAUSED", "テキスト一時停止", PT_BOOL, true, 0, "", K(LT_MES)},
    {"PR_TEXTDELAY", "テキストウエイト率", PT_INT, true, 256, "", K(LT_MES)},
    {"PR_HOVERSOURCE", "マウスオーバー時の\n画像", PT_STR, true, 0, "", K(LT_MAPIMG) | K(LT_BUTTON)},
    {"PR_PRESSEDSOURCE", "押された時の画像", PT_STR, true, 0, "", K(LT_BUTTON)},
    {"PR_GROUPINDEX", "グループ番号", PT_INT, true, 0, "", K(LT_BUTTON)},
    {"PR_ALLOWALLUP", "全解除許可", PT_BOOL, true, 0, "", K(LT_BUTTON)},
    {"PR_SELECTED", "選択", PT_BOOL, true, 0, "", K(LT_BUTTON)},
    {"PR_CAPTUREMASK", "マウス位置を\nマスクで判断", PT_BOOL, true, 0, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_VIDEO)},
    {"PR_POWER", "強さ", PT_INT, true, 0, "", K(LT_FIRE)},
    {"PR_ORIGWIDTH", "元の幅", PT_INT, true, 0, "", K(LT_FIRE)},
    {"PR_ORIGHEIGHT", "元の高さ", PT_INT, true, 0, "", K(LT_FIRE)},
    {"PR_APPEARX", "X発生座標", PT_INT, false, 0, "", 0},
    {"PR_APPEARY", "Y発生座標", PT_INT, false, 0, "", 0},
    {"PR_PARTMOTION", "動作タイプ", PT_INT, true, 0, "", K(LT_PARTICLE)},
    {"PR_PARAM1", "パラメータ1", PT_FLOAT, true, 0, "", K(LT_PARTICLE)},
    {"PR_PARAM2", "パラメータ2", PT_FLOAT, true, 0, "", K(LT_PARTICLE)},
    {"PR_TOPINDEX", "最上部インデックス", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_READONLY", "編集禁止", PT_BOOL, true, 0, "", K(LT_EDIT) | K(LT_MEMO)},
    {"PR_CURSOR", "カーソル", PT_STR, true, 0, "", kControlKinds},
    {"PR_POSZOOMED", "ズーム座標", PT_BOOL, true, 0, "", kControlKinds},
    {"PR_ONPLAYSTART", "再生開始", PT_STR, true, 0, "", K(LT_MES)},
    {"PR_PARAM3", "パラメータ3", PT_FLOAT, true, 0, "", K(LT_PARTICLE)},
    {"PR_ONMOUSEIN", "マウスイン", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONMAPIN", "マップイン", PT_STR, true, 0, "", K(LT_MAPIMG) | K(LT_PREVMENU) | K(LT_MENU)},
    {"PR_ONMAPOUT", "マップアウト", PT_STR, true, 0, "", K(LT_MAPIMG) | K(LT_PREVMENU) | K(LT_MENU)},
    {"PR_MAPSOURCE", "マップ", PT_STR, true, 0, "", K(LT_MAPIMG)},
    {"PR_AMP", "振幅", PT_INT, true, 1, "", K(LT_WAVE)},
    {"PR_WAVELEN", "波長", PT_INT, true, 100, "", K(LT_WAVE)},
    {"PR_SCROLLX", "スクロールX", PT_INT, true, 0, "", K(LT_TILE)},
    {"PR_SCROLLY", "スクロールY", PT_INT, true, 0, "", K(LT_TILE) | K(LT_MES)},
    {"PR_FLIPH", "横反転", PT_BOOL, true, 0, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_LABEL) | K(LT_VIDEO)},
    {"PR_FLIPV", "縦反転", PT_BOOL, true, 0, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_LABEL) | K(LT_VIDEO)},
    {"PR_ONIDLE", "アイドル", PT_STR, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_TILE) | K(LT_MAPIMG) | K(LT_FIRE) | K(LT_WAVE) | K(LT_PARTICLE) | K(LT_BUTTON) | K(LT_CINEMA) | K(LT_PREVMENU) | K(LT_LABEL) | K(LT_CGLABEL) | K(LT_MES) | K(LT_MENU) | K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE) | K(LT_VIDEO)},
    {"PR_DISTANCEX", "横の間隔", PT_INT, true, 0, "", K(LT_TILE)},
    {"PR_DISTANCEY", "縦の間隔", PT_INT, true, 0, "", K(LT_TILE)},
    {"PR_CLIPLEFT", "クリップX", PT_INT, true, 0, "", kControlKinds},
    {"PR_CLIPTOP", "クリップY", PT_INT, true, 0, "", kControlKinds},
    {"PR_CLIPWIDTH", "クリップ幅", PT_INT, true, 0, "", kControlKinds},
    {"PR_CLIPHEIGHT", "クリップ高さ", PT_INT, true, 0, "", kControlKinds},
    {"PR_DURATION", "持続時間", PT_INT, true, 0, "", K(LT_PARTICLE) | K(LT_GAUGE)},
    {"PR_THUMBSOURCE", "つまみ画像", PT_STR, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR)},
    {"PR_BUTTONSOURCE", "ボタン画像", PT_STR, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR)},
    {"PR_MIN", "最小値", PT_INT, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE)},
    {"PR_MAX", "最大値", PT_INT, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE)},
    {"PR_VALUE", "値", PT_INT, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE)},
    {"PR_ORIENTATION", "方向", PT_INT, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE)},
    {"PR_SMALLCHANGE", "変化量", PT_INT, true, 1, "", K(LT_SLIDER) | K(LT_SCROLLBAR)},
    {"PR_LARGECHANGE", "大きい変化量", PT_INT, true, 1, "", K(LT_SCROLLBAR)},
    {"PR_MAPTEXT", "マップテキスト", PT_STR, true, 0, "", K(LT_CGLABEL)},
    {"PR_GLYPHWIDTH", "１個の幅", PT_INT, true, 1, "", K(LT_CGLABEL)},
    {"PR_GLYPHHEIGHT", "１個の高さ", PT_INT, true, 1, "", K(LT_CGLABEL)},
    {"PR_ZOOMY", "ズームY", PT_INT, true, 256, "", K(LT_IMAGES) | K(LT_TILE) | K(LT_FIRE) | K(LT_BUTTON) | K(LT_LABEL) | K(LT_VIDEO)},
    {"PR_CLICKEDSOURCE", "クリック後の画像", PT_STR, true, 0, "", K(LT_BUTTON)},
    {"PR_ANIPAUSED", "動画停止", PT_BOOL, true, 0, "", kControlKinds | K(LT_SOUND)},
    {"PR_ONHOLD", "ホールド", PT_STR, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR)},
    {"PR_ONRELEASE", "リリース", PT_STR, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR)},
    {"PR_REVERSE", "逆方向", PT_BOOL, true, 0, "", K(LT_GAUGE)},
    {"PR_PLAYING", "再生中", PT_BOOL, false, 0, "", kControlKinds | K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_FIRE) | K(LT_WAVE) | K(LT_PARTICLE) | K(LT_CINEMA) | K(LT_CGLABEL) | K(LT_MES) | K(LT_GAUGE) | K(LT_VIDEO) | K(LT_SOUND) | K(LT_PROPMOTION)},
    {"PR_REWINDONLOAD", "ロード時巻き戻し", PT_BOOL, true, 0, "", K(LT_CINEMA) | K(LT_VIDEO) | K(LT_SOUND)},
    {"PR_COMPOTYPE", "コンポーネントの種類", PT_INT, false, 0, "", kAllKinds},
    {"PR_FONTSHADOWCOLOR", "フォントの影の色", PT_INT, true, 0, "", K(LT_MES) | K(LT_MENU)},
    {"PR_FONTBORDER", "フォントの縁の幅", PT_INT, true, 0, "", K(LT_MES) | K(LT_MENU)},
    {"PR_FONTSHADOW", "フォントの影の位置", PT_INT, true, 0, "", K(LT_MES) | K(LT_MENU)},
    {"PR_ONKEYDOWN", "キーダウン", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONKEYUP", "キーアップ", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONKEYREPEAT", "キーリピート", PT_STR, true, 0, "", kControlKinds},
    {"PR_HANDLEKEY", "キー処理", PT_BOOL, true, 0, "", kControlKinds},
    {"PR_ONFOCUSIN", "フォーカスイン", PT_STR, true, 0, "", kControlKinds},
    {"PR_ONFOCUSOUT", "フォーカスアウト", PT_STR, true, 0, "", kControlKinds},
    {"PR_OVERLAY", "オーバーレイ", PT_BOOL, true, 1, "", K(LT_VIDEO)},
    {"PR_TAG", "タグ", PT_STR, true, 0, "", kAllKinds},
    {"PR_CAPTURELINK", "マウス判定を\nリンク文字のみ", PT_BOOL, true, 0, "", K(LT_MES)},
    {"PR_FONTHOVERBORDER", "マウスオーバー時の\nフォントの縁の幅", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_FONTHOVERBORDERCOLOR", "マウスオーバー時の\nフォントの縁の色", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_FONTHOVERSHADOW", "マウスオーバー時の\nフォントの影の位置", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_FONTHOVERSHADOWCOLOR", "マウスオーバー時の\nフォントの影の色", PT_INT, true, 0, "", K(LT_MENU)},
    {"PR_BARSIZE", "バーの長さ", PT_INT, true, 0, "", K(LT_SLIDER) | K(LT_SCROLLBAR) | K(LT_GAUGE)},
    {"PR_MUTEONLOAD", "ロード時ミュート", PT_BOOL, true, 0, "", K(LT_CINEMA) | K(LT_VIDEO) | K(LT_SOUND)},
    {"PR_PLUSX", "X座標加算値", PT_INT, false, 0, "", kControlKinds},
    {"PR_PLUSY", "Y座標加算値", PT_INT, false, 0, "", kControlKinds},
    {"PR_CARETHEIGHT", "キャレットの高さ", PT_INT, false, 0, "", K(LT_MES)},
    {"PR_REPEATPOS", "リピート位置", PT_INT, true, 0, "", K(LT_SOUND)},
    {"PR_BLURSPAN", "残像発生時間", PT_INT, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_VIDEO)},
    {"PR_BLURDELAY", "残像消滅時間", PT_INT, true, 0, "", K(LT_BOX) | K(LT_IMAGES) | K(LT_TILE) | K(LT_BUTTON) | K(LT_VIDEO)},
};
#undef K

// Indexed by kind number: column 0 is the script name KindName returns and column 1 the UTF-8 text
// KindDisplayName converts, so row order must follow the LT_ numbering.
const char* const kKindNames[kKindCount][2] = {
    {"LT_NONE", "なし"},
    {"LT_AUDIO", "オーディオ"},
    {"LT_BOX", "矩形サーフェス"},
    {"LT_BUTTON", "ボタン"},
    {"LT_CINEMA", "シネマサーフェス"},
    {"LT_EDIT", "エディット"},
    {"LT_FIRE", "炎サーフェス"},
    {"LT_HTTP", "HTTP"},
    {"LT_IMAGES", "画像サーフェス"},
    {"LT_LABEL", "キャプション"},
    {"LT_MAP", "マップ"},
    {"LT_MEMO", "メモ"},
    {"LT_MENU", "メニュー"},
    {"LT_MES", "メッセージボックス"},
    {"LT_PARTICLE", "パーティクルサーフェス"},
    {"LT_TIMER", "タイマー"},
    {"LT_VIDEO", "ムービー"},
    {"LT_SOUND", "サウンド"},
    {"LT_MAPIMG", "選択画像"},
    {"LT_WAVE", "ウェーブサーフェス"},
    {"LT_TILE", "タイルサーフェス"},
    {"LT_SLIDER", "スライダー"},
    {"LT_SCROLLBAR", "スクロールバー"},
    {"LT_GAUGE", "ゲージ"},
    {"LT_CGLABEL", "画像キャプション"},
    {"LT_PREVMENU", "プレビューメニュー"},
    {"LT_PROPMOTION", "プロパティモーション"},
    {"LT_CABINET", "キャビネット"},
};

}  // namespace

// Lists each id from 0 to 164 exactly once, moving a few ahead of their row position; for example
// PR_ZOOMX (row 7) comes right after PR_SOURCE and before PR_WIDTH, PR_HEIGHT, PR_LEFT and PR_TOP
// (rows 5, 6, 3, 4). Entries are bytes, so an id above 255 could not be listed.
const uint8_t CreationOrder[kPropCount] = {
    0,   1,   2,   7,   132, 100, 5,   6,   3,   4,   8,   157, 9,   10,  11,  12,  13,  14,  159, 160,
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  153, 154, 155, 156, 25,  26,  27,  28,  29,  162,
    30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,
    50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,
    70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  161, 80,  81,  82,  83,  84,  85,  86,  87,  88,
    89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129,
    130, 131, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150,
    151, 152, 158, 163, 164,
};

// Floats are truncated toward zero and give 0 when the result is NaN or outside int32 (NaN fails
// both comparisons), so 3.9 gives 3, -3.9 gives -3 and 3e10 gives 0. Strings are parsed in base 10
// by strtoll, which skips leading spaces and stops at the first non-digit: "12px" gives 12 and
// "abc" gives 0. Bool and int return Int as stored.
int32_t TPropValue::AsInt() const {
  switch (Type) {
    case kPropFloat: {
      long double t = std::trunc(Float);
      if (!(t >= -2147483648.0L && t <= 2147483647.0L)) return 0;
      return static_cast<int32_t>(t);
    }
    case kPropStr: {
      const char* p = Str.c_str();
      char* end = nullptr;
      long long v = std::strtoll(p, &end, 10);
      return static_cast<int32_t>(v);
    }
    default:
      return Int;
  }
}

// Strings parse with strtold, so unparsable text gives 0 and "1.5e2" gives 150; int and bool widen
// Int.
long double TPropValue::AsFloat() const {
  switch (Type) {
    case kPropFloat: return Float;
    case kPropStr: return std::strtold(Str.c_str(), nullptr);
    default: return Int;
  }
}

// Bools print as TRUE or FALSE from Int. Floats use %Lg with six significant digits, so 0.25 gives
// "0.25" but 1234567 gives "1.23457e+06", and a float sent through a string can lose precision.
std::string TPropValue::AsStr() const {
  switch (Type) {
    case kPropStr: return Str;
    case kPropBool: return Int ? "TRUE" : "FALSE";
    case kPropFloat: return Format("%Lg", Float);
    default: return std::to_string(Int);
  }
}

// PropType, KindImplements, ControlProperty, PropDisplayName and PropCreationDefault rely on this
// null for out-of-range ids instead of checking the range themselves.
const TPropInfo* PropInfo(int32_t id) { return id >= 0 && id < kPropCount ? &kProps[id] : nullptr; }

int32_t PropByName(const std::string& name) {
  // Built once, on the first call, with string_view keys pointing at the table's literals, which
  // outlive the map. Lookup is exact and case-sensitive; an unknown name gives -1, and if two rows
  // shared a name emplace would keep the lower id.
  static const std::unordered_map<std::string_view, int32_t> index = [] {
    std::unordered_map<std::string_view, int32_t> m;
    for (int32_t i = 0; i < kPropCount; ++i) m.emplace(kProps[i].Name, i);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? -1 : it->second;
}

// Unknown ids give an empty string; otherwise the UTF-8 text goes through Utf8ToSjis on every
// call.
std::string PropDisplayName(int32_t id) {
  const TPropInfo* p = PropInfo(id);
  return p ? Utf8ToSjis(p->DisplayUtf8) : std::string();
}

// Unknown ids report string type, so Converted and PropValueFrom turn values for them into
// strings.
uint8_t PropType(int32_t id) {
  const TPropInfo* p = PropInfo(id);
  return p ? p->Type : kPropStr;
}

// The kind is range-checked before KindBit sees it, and a bad id stops at the null row.
bool KindImplements(uint8_t kind, int32_t id) {
  const TPropInfo* p = PropInfo(id);
  return p && kind < kKindCount && (p->Kinds & KindBit(kind)) != 0;
}

// True only when the mask holds every bit of kControlKinds, as for PR_LEFT, PR_ANIPAUSED or
// PR_PLAYING; a row naming only some control kinds gives false.
bool ControlProperty(int32_t id) {
  const TPropInfo* p = PropInfo(id);
  return p && (p->Kinds & kControlKinds) == kControlKinds;
}

// Builds the table default in the row's type: PR_VOLUME gives int 1000, PR_VISIBLE gives true,
// PR_PARAM1 gives float 0 from its int default; ids outside the table give int 0.
TPropValue PropCreationDefault(int32_t id) {
  const TPropInfo* p = PropInfo(id);
  if (!p) return TPropValue::OfInt(0);
  switch (p->Type) {
    case kPropStr: return TPropValue::OfStr(p->DefaultStr);
    case kPropBool: return TPropValue::OfBool(p->DefaultInt != 0);
    case kPropFloat: return TPropValue::OfFloat(p->DefaultInt);
    default: return TPropValue::OfInt(p->DefaultInt);
  }
}

// Answers reads of properties an object's kind does not implement, and the values need not match
// the table: PR_INDEX reads -1 and PR_BRIGHTNESS 255 where the table default is 0, and PR_COLOR
// reads 0 for controls and 0xFFFFFF for other objects where the table has -1.
TPropValue PropFallback(int32_t id, bool is_control, int32_t width, int32_t height) {
  switch (id) {
    case PR_ZOOMX: case PR_ZOOMY: case PR_TEXTDELAY: return TPropValue::OfInt(256);
    case PR_COLOR: return TPropValue::OfInt(is_control ? 0 : 0xFFFFFF);
    case PR_BORDERCOLOR: case PR_HOVERCOLOR: case PR_INDEX: return TPropValue::OfInt(-1);
    case PR_ALPHA: case PR_BRIGHTNESS: return TPropValue::OfInt(255);
    case PR_PARTMOTION: case PR_SMALLCHANGE: case PR_LARGECHANGE: return TPropValue::OfInt(1);
    // PR_OVERLAY's table default is also 1, but PR_REWINDONLOAD's is 0.
    case PR_REWINDONLOAD: case PR_OVERLAY: return TPropValue::OfBool(true);
    // These echo the width and height the caller passes in rather than a constant.
    case PR_ORIGWIDTH: return TPropValue::OfInt(width);
    case PR_ORIGHEIGHT: return TPropValue::OfInt(height);
    default: break;
  }
  // Every remaining id, including unknown ones that PropType reports as strings, reads as the zero
  // value of its type.
  switch (PropType(id)) {
    case kPropStr: return TPropValue::OfStr(std::string());
    case kPropBool: return TPropValue::OfBool(false);
    case kPropFloat: return TPropValue::OfFloat(0);
    default: return TPropValue::OfInt(0);
  }
}

// SetProp drops writes to these five ids without error and ApplyCreationProperty skips them.
bool PropReadOnly(int32_t id) {
  return id == PR_CARETX || id == PR_CARETY || id == PR_PLAYING || id == PR_COMPOTYPE || id == PR_CARETHEIGHT;
}

int32_t PropIndex(int32_t id) {
  // The nine border sources map to 0..8 in row order TL, TC, TR, CL, CC, CR, BL, BC, BR.
  if (id >= PR_BORDERSOURCETL && id <= PR_BORDERSOURCEBR) return id - PR_BORDERSOURCETL;
  // With ids numbered as table rows (PR_BORDERHALIGNT = 63), T, C and B map to 1, 4 and 7
  // (3*63-188 = 1), the middle column of that nine-cell grid, while the vertical aligns L, C and R
  // map to 3, 4 and 5 (66-63 = 3), its middle row.
  if (id >= PR_BORDERHALIGNT && id <= PR_BORDERHALIGNB) return 3 * id - 188;
  if (id >= PR_BORDERVALIGNL && id <= PR_BORDERVALIGNR) return id - 63;
  // Particle parameters map to 0..2 and caret coordinates to 0 and 1; any other id gives -1.
  if (id == PR_PARAM1) return 0;
  if (id == PR_PARAM2) return 1;
  if (id == PR_PARAM3) return 2;
  if (id == PR_CARETX) return 0;
  if (id == PR_CARETY) return 1;
  return -1;
}

// Out-of-range kinds give an empty name in both forms.
const char* KindName(int32_t kind) { return kind >= 0 && kind < kKindCount ? kKindNames[kind][0] : ""; }

std::string KindDisplayName(int32_t kind) {
  return kind >= 0 && kind < kKindCount ? Utf8ToSjis(kKindNames[kind][1]) : std::string();
}

// Reads the stored parameter in the type the table gives id, so one parameter can come back as
// int, flag, float or string depending on the property.
TPropValue PropValueFrom(int32_t id, const TCustomParam& v) {
  switch (PropType(id)) {
    case kPropStr: return TPropValue::OfStr(v.AsStr());
    case kPropBool: return TPropValue::OfBool(v.AsFlag());
    case kPropFloat: return TPropValue::OfFloat(v.AsFloat());
    default: return TPropValue::OfInt(v.AsInt());
  }
}

// Stores by the value's own type, not the table's, so a value is kept as whatever type it
// currently holds; bools are stored as flags from Int != 0.
void StorePropValue(const TPropValue& v, TCustomParam& dest) {
  switch (v.Type) {
    case kPropStr: dest.SetStr(v.Str); break;
    case kPropBool: dest.SetFlag(v.Int != 0); break;
    case kPropFloat: dest.SetFloat(v.Float); break;
    default: dest.SetInt(v.Int); break;
  }
}

}  // namespace vell
