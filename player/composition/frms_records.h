// One description of every record of a film file, shared by the byte reader, the byte writer,
// the text printer and the text reader, so that they cannot drift apart. An archiver A offers:
//   I32(name, int32_t&), U8(name, uint8_t&), F64(name, double&), Str(name, std::string&),
//   Pt(name, TFilmPoint&), Tracks(int32_t& count) and Kind(uint8_t& kind_byte).
// Each field sits under the version gate that introduced it.
// These archivers stay apart from common/archiver.h: theirs name every field (the text form
// reads and prints by name, line by line), carry doubles and points, and the common one's
// records call theirs without names; joining them means a name on every call of every record.
#pragma once

#include "player/composition/frms.h"

namespace vell::frms {

template <class A>
void TransferClip(A& a, TFilmClip& c, bool again) {
  a.Pt(again ? "tile_clip_start_origin" : "clip_start_origin", c.StartOrigin);
  a.Pt(again ? "tile_clip_start_size" : "clip_start_size", c.StartSize);
  a.Pt(again ? "tile_clip_end_origin" : "clip_end_origin", c.EndOrigin);
  a.Pt(again ? "tile_clip_end_size" : "clip_end_size", c.EndSize);
  a.U8(again ? "tile_clip_ease_x" : "clip_ease_x", c.EaseX);
  a.U8(again ? "tile_clip_ease_y" : "clip_ease_y", c.EaseY);
}

template <class A>
void TransferAfterimage(A& a, TFilmTrack& t) {
  a.I32("start_afterimage_span", t.StartBlurSpan);
  a.I32("start_afterimage_delay", t.StartBlurDelay);
  a.I32("end_afterimage_span", t.EndBlurSpan);
  a.I32("end_afterimage_delay", t.EndBlurDelay);
}

template <class A>
void TransferBase(A& a, TFilmTrack& t) {
  a.I32("parent", t.Parent);
  a.I32("duration", t.Duration);
  a.I32("editor_word", t.EditorWord);
  a.I32("start", t.Start);
  a.I32("cycle", t.Cycle);
  a.I32("priority", t.Priority);
  a.U8("flip_h", t.FlipH);
  a.U8("flip_v", t.FlipV);
  a.U8("other_base", t.OtherBase);
}

template <class A>
void TransferMovement(A& a, TFilmTrack& t) {
  a.Pt("start_position", t.StartPos);
  a.Pt("end_position", t.EndPos);
  a.U8("ease_x", t.EaseX);
  a.U8("ease_y", t.EaseY);
}

template <class A>
void TransferSize(A& a, TFilmTrack& t) {
  a.I32("start_width", t.StartWidth);
  a.I32("start_height", t.StartHeight);
  a.I32("end_width", t.EndWidth);
  a.I32("end_height", t.EndHeight);
}

template <class A>
void TransferAlpha(A& a, TFilmTrack& t) {
  a.I32("start_alpha", t.StartAlpha);
  a.I32("end_alpha", t.EndAlpha);
}

// The fields of image, tile and caption tracks before their own.
template <class A>
void TransferPicturePlacement(A& a, TFilmTrack& t, int32_t v) {
  a.Pt("centre", t.Centre);
  TransferMovement(a, t);
  a.I32("start_angle", t.StartAngle);
  a.I32("end_angle", t.EndAngle);
  a.F64("start_zoom_x", t.StartZoomX);
  a.F64("end_zoom_x", t.EndZoomX);
  a.U8("zoom_x_ease", t.ZoomXEase);
  TransferAlpha(a, t);
  a.U8("angle_ease", t.AngleEase);
  if (v > 100) TransferClip(a, t.Clip, false);
  if (v >= 105) {
    a.F64("start_zoom_y", t.StartZoomY);
    a.F64("end_zoom_y", t.EndZoomY);
    a.U8("zoom_y_ease", t.ZoomYEase);
  }
  if (v >= 109) TransferAfterimage(a, t);
}

// Box, particle and fire: movement, size and clip.
template <class A>
void TransferRectBlock(A& a, TFilmTrack& t) {
  TransferMovement(a, t);
  TransferSize(a, t);
  TransferClip(a, t.Clip, false);
}

template <class A>
void TransferImage(A& a, TFilmTrack& t, int32_t v) {
  TransferPicturePlacement(a, t, v);
  a.Str("picture", t.File);
}

template <class A>
void TransferTile(A& a, TFilmTrack& t, int32_t v) {
  TransferImage(a, t, v);
  TransferSize(a, t);
  a.I32("start_scroll_x", t.StartScrollX);
  a.I32("start_scroll_y", t.StartScrollY);
  a.I32("end_scroll_x", t.EndScrollX);
  a.I32("end_scroll_y", t.EndScrollY);
  a.U8("scroll_ease_x", t.ScrollEaseX);
  a.U8("scroll_ease_y", t.ScrollEaseY);
  a.I32("distance_x", t.DistanceX);
  a.I32("distance_y", t.DistanceY);
  if (v > 100) TransferClip(a, t.TileClip, true);
}

template <class A>
void TransferLabel(A& a, TFilmTrack& t, int32_t v) {
  TransferPicturePlacement(a, t, v);
  a.Str("text", t.Text);
  a.U8("antialias", t.AntiAlias);
  a.Str("font_name", t.FontName);
  a.I32("font_height", t.FontHeight);
  a.I32("line_spacing", t.LineSpacing);  // stored in every version, taken from 103 on
  a.U8("font_style", t.FontStyle);
  a.I32("font_color", t.FontColor);
  if (v >= 103) a.U8("halign", t.HAlign);
}

template <class A>
void TransferBox(A& a, TFilmTrack& t, int32_t v) {
  TransferMovement(a, t);
  TransferAlpha(a, t);
  TransferSize(a, t);
  a.I32("start_color", t.StartColor);
  a.I32("end_color", t.EndColor);
  a.I32("start_border_width", t.StartBorderWidth);
  a.I32("end_border_width", t.EndBorderWidth);
  a.I32("start_border_color", t.StartBorderColor);
  a.I32("end_border_color", t.EndBorderColor);
  if (v > 100) TransferClip(a, t.Clip, false);
  if (v >= 109) TransferAfterimage(a, t);
}

template <class A>
void TransferParticle(A& a, TFilmTrack& t) {
  static const char* const kEmitter[12] = {
      "start_area_centre", "end_area_centre", "start_area_width", "end_area_width",
      "start_p4", "start_p5", "end_p4", "end_p5", "start_p6", "start_p7", "end_p6", "end_p7"};
  static const char* const kParams[6] = {"start_param1", "start_param2", "start_param3",
                                         "end_param1", "end_param2", "end_param3"};
  a.Str("picture", t.File);
  a.U8("particle_motion", t.PartMotion);
  a.I32("picture_index", t.Index);
  for (int i = 0; i < 12; ++i) a.I32(kEmitter[i], t.Emitter[i]);
  a.U8("p4_ease", t.P4Ease);
  a.U8("p5_ease", t.P5Ease);
  for (int i = 0; i < 6; ++i) a.F64(kParams[i], t.Params[i]);
  TransferRectBlock(a, t);
  TransferAlpha(a, t);
}

template <class A>
void TransferFire(A& a, TFilmTrack& t) {
  TransferRectBlock(a, t);
  a.F64("start_zoom_x", t.StartZoomX);
  a.F64("start_zoom_y", t.StartZoomY);
  a.F64("end_zoom_x", t.EndZoomX);
  a.F64("end_zoom_y", t.EndZoomY);
  a.U8("zoom_x_ease", t.ZoomXEase);
  a.U8("zoom_y_ease", t.ZoomYEase);
  a.I32("power", t.Power);
}

template <class A>
void TransferWipe(A& a, TFilmTrack& t, int32_t v) {
  a.U8("wipe_kind", t.WipeKind);
  if (v > 100) {
    a.Str("mask", t.File);
    a.I32("param1", t.Param1);
    a.I32("param2", t.Param2);
    a.U8("reverse", t.Reverse);
  }
}

template <class A>
void TransferSound(A& a, TFilmTrack& t) {
  a.Str("sound", t.File);
  a.I32("start_volume", t.StartVolume);
  a.I32("end_volume", t.EndVolume);
  a.I32("start_balance", t.StartBalance);
  a.I32("end_balance", t.EndBalance);
  a.U8("volume_ease", t.VolumeEase);
  a.U8("balance_ease", t.BalanceEase);
}

// The kind byte, then the track's record. The archiver's Kind refuses a kind above 7.
template <class A>
void TransferTrack(A& a, TFilmTrack& t, int32_t v) {
  a.Kind(t.KindByte);
  TransferBase(a, t);
  switch (t.Kind()) {
    case fkImage: TransferImage(a, t, v); break;
    case fkLabel: TransferLabel(a, t, v); break;
    case fkBox: TransferBox(a, t, v); break;
    case fkWipe: TransferWipe(a, t, v); break;
    case fkSound: TransferSound(a, t); break;
    case fkTile: TransferTile(a, t, v); break;
    case fkParticle: TransferParticle(a, t); break;
    case fkFire: TransferFire(a, t); break;
    default: break;
  }
}

// Everything after the signature and version: the header fields, then the tracks.
template <class A>
void TransferBody(A& a, TFilm& f) {
  const int32_t v = f.Version;
  a.Pt("size", f.Size);
  a.I32("background", f.Background);
  if (v > 101) a.U8("offset_positions", f.OffsetPositions);
  if (v > 103) a.Pt("origin", f.Origin);
  if (v > 105) a.I32("loop_frame", f.LoopFrame);
  int32_t count = static_cast<int32_t>(f.Tracks.size());
  a.Tracks(count);
  f.Tracks.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    a.BeginTrack(i);
    TransferTrack(a, f.Tracks[static_cast<size_t>(i)], v);
  }
}

// The base record and the kind byte: what every track needs at least.
constexpr int32_t kMinTrackBytes = 1 + 6 * 4 + 3;

}  // namespace vell::frms
