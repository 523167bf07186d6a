// The one table of display object kinds: the class each kind code creates.
#include <array>

#include "player/kinds/vitemex_box.h"
#include "player/kinds/vitemex_button.h"
#include "player/kinds/vitemex_imagelabel.h"
#include "player/kinds/vitemex_cinema.h"
#include "player/kinds/vitemex_edit.h"
#include "player/kinds/vitemex_http.h"
#include "player/kinds/vitemex_images.h"
#include "player/kinds/vitemex_label.h"
#include "player/kinds/vitemex_mapimage.h"
#include "player/kinds/vitemex_media.h"
#include "player/kinds/vitemex_menu.h"
#include "player/kinds/vitemex_messagebox.h"
#include "player/kinds/vitemex_particle.h"
#include "player/kinds/vitemex_previewmenu.h"
#include "player/kinds/vitemex_slider.h"
#include "player/kinds/vitemex_tile.h"
#include "player/kinds/vitemex_timer.h"
#include "player/objects/vitems.h"

namespace vell {

namespace {

// Each factory returns a newly allocated object of class T for the owner; nothing here keeps it,
// so freeing it falls to whoever calls the factory.
template <class T>
TVellObject* Make(TVellBaseList* owner) {
  return new T(owner);
}

// One row of the kind list: the kind code and the factory that creates its class.
struct TKindRow {
  uint8_t kind;
  TKindFactory make;
};

// The codes are masked to seven bits when the table is built, so a later row whose masked code
// equals an earlier one's replaces it.
constexpr TKindRow kKinds[] = {
    {LT_BOX, Make<TVellBox>},
    {LT_IMAGES, Make<TVellImages>},
    {LT_TILE, Make<TVellTile>},
    {LT_MAPIMG, Make<TVellMapImage>},
    {LT_FIRE, Make<TVellFire>},
    {LT_WAVE, Make<TVellWave>},
    {LT_PARTICLE, Make<TVellParticle>},
    {LT_MES, Make<TVellMes>},
    {LT_LABEL, Make<TVellLabel>},
    {LT_CGLABEL, Make<TVellCGLabel>},
    {LT_EDIT, Make<TVellEdit>},
    {LT_MEMO, Make<TVellMemo>},
    {LT_BUTTON, Make<TVellButton>},
    {LT_MENU, Make<TVellMenu>},
    {LT_PREVMENU, Make<TVellPrevMenu>},
    {LT_SLIDER, Make<TVellSlider>},
    {LT_SCROLLBAR, Make<TVellScrollbar>},
    {LT_GAUGE, Make<TVellGauge>},
    {LT_SOUND, Make<TVellSound>},
    {LT_VIDEO, Make<TVellVideo>},
    {LT_TIMER, Make<TVellTimer>},
    {LT_PROPMOTION, Make<TVellPropMotion>},
    {LT_CABINET, Make<TVellCabinet>},
    {LT_CINEMA, Make<TVellCinema>},
    {LT_HTTP, Make<TVellHttp>},
};

// Builds the 128-slot lookup at compile time; slots no row names stay value-initialised (null).
// For example, a row with code 0x85 fills slot 5.
constexpr std::array<TKindFactory, 128> MakeTable() {
  std::array<TKindFactory, 128> t{};
  for (const TKindRow& r : kKinds) t[r.kind & 0x7F] = r.make;
  return t;
}

// Filled once at compile time; every lookup is a plain index with no search.
constexpr std::array<TKindFactory, 128> kTable = MakeTable();

}  // namespace

// The top bit of the code is dropped before indexing, so 0x85 and 0x05 give the same factory; a
// code with no row gives a null factory.
TKindFactory KindFactory(uint8_t kind) { return kTable[kind & 0x7F]; }

}  // namespace vell
