#!/usr/bin/env python3
"""Writes the demo's opening film as text: demo/data/opening.vcn.txt, which `vellc game build`
turns into opening.vcn. Run from the repository root:
python3 demo/tools/make_opening.py

The film (640 x 480, 60 frames a second, 3.5 s): on a deep night blue the band of stars fades
in, the five letters of the title rise one after another from below the screen and settle with
a slowing end while they fade in, a chime sounds as the last one lands, the subtitle appears,
and a soft masked wipe brings in the title screen's sky and moon (built on the other base), on
which the title page then begins.
"""

WIDTH, HEIGHT = 640, 480
LENGTH = 210
WIPE_START, WIPE_LENGTH = 150, 45
EASE_LINEAR, EASE_SLOW_START, EASE_SLOW_END = 0, 1, 2


def colorref(rgb):
    """0xRRGGBB as the stored colour (red in the low byte)."""
    return (rgb >> 16) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16)


def base(kind, start, duration, parent=-1, priority=0, other_base=0):
    return [f"track {kind}", f"parent {parent}", f"duration {duration}", "editor_word 0", f"start {start}",
            "cycle 0", f"priority {priority}", "flip_h 0", "flip_v 0", f"other_base {other_base}"]


def placement(start_pos, end_pos, ease, alpha):
    return [
        "centre 0 0", f"start_position {start_pos[0]} {start_pos[1]}", f"end_position {end_pos[0]} {end_pos[1]}",
        f"ease_x {ease}", f"ease_y {ease}", "start_angle 0", "end_angle 0", "start_zoom_x 1", "end_zoom_x 1",
        "zoom_x_ease 0", f"start_alpha {alpha[0]}", f"end_alpha {alpha[1]}", "angle_ease 0",
        "clip_start_origin 0 0", "clip_start_size 0 0", "clip_end_origin 0 0", "clip_end_size 0 0",
        "clip_ease_x 0", "clip_ease_y 0", "start_zoom_y 1", "end_zoom_y 1", "zoom_y_ease 0",
        "start_afterimage_span 0", "start_afterimage_delay 0", "end_afterimage_span 0", "end_afterimage_delay 0"]


def image(picture, start, duration, pos, alpha=(255, 255), priority=0, other_base=0, parent=-1, end_pos=None):
    return (base("image", start, duration, parent, priority, other_base) +
            placement(pos, end_pos or pos, EASE_LINEAR, alpha) + [f'picture "{picture}"'])


def tile(picture, start, duration, pos, size, scroll, alpha, priority=0):
    """A picture repeated over size, scrolled from scroll[0] to scroll[1] (x) over the track."""
    return (image(picture, start, duration, pos, alpha=alpha, priority=priority) +
            [f"start_width {size[0]}", f"start_height {size[1]}", f"end_width {size[0]}", f"end_height {size[1]}",
             f"start_scroll_x {scroll[0]}", "start_scroll_y 0", f"end_scroll_x {scroll[1]}", "end_scroll_y 0",
             "scroll_ease_x 0", "scroll_ease_y 0", "distance_x 0", "distance_y 0",
             "tile_clip_start_origin 0 0", "tile_clip_start_size 0 0", "tile_clip_end_origin 0 0",
             "tile_clip_end_size 0 0", "tile_clip_ease_x 0", "tile_clip_ease_y 0"])


def caption(text, height, rgb, start, duration, start_pos, end_pos, ease, alpha, parent=-1, priority=2):
    return (base("caption", start, duration, parent, priority) + placement(start_pos, end_pos, ease, alpha) +
            [f'text "{text}"', "antialias 1", 'font_name "ＭＳ 明朝"', f"font_height {height}", "line_spacing 0",
             "font_style 0", f"font_color {colorref(rgb)}", "halign 0"])


def main():
    tracks = []
    # The band of stars, fading in behind everything.
    stars = tile("image\\stars.qil", 0, WIPE_START + WIPE_LENGTH, (0, 20), (WIDTH, 200), (0, 130), (1, 130), -5)
    stars[0] = "track tile"
    tracks.append(stars)
    # The title's letters: each rises 300 pixels in 48 frames, 9 frames after the one before,
    # then stays (a continuing track) until the wipe has covered it.
    letters = "星降る丘で"
    size, left, top = 72, (WIDTH - 72 * len(letters)) // 2, 150
    for i, letter in enumerate(letters):
        start, rise = 12 + 9 * i, 48
        x = left + size * i
        tracks.append(caption(letter, size, 0xFFF4D8, start, rise, (x, top + 300), (x, top), EASE_SLOW_END, (1, 255)))
        tracks.append(caption(letter, size, 0xFFF4D8, 0, WIPE_START + WIPE_LENGTH - start - rise, (x, top),
                              (x, top), EASE_LINEAR, (255, 255), parent=len(tracks) - 1))
    last_landing = 12 + 9 * (len(letters) - 1) + 48
    # The subtitle drifts up a little while it fades in, once the letters have landed.
    sub = "― ある夜の短いお話 ―"
    sub_x = (WIDTH - 20 * len(sub)) // 2
    tracks.append(caption(sub, 20, 0xC8D8FF, last_landing, 30, (sub_x, 262), (sub_x, 252), EASE_SLOW_END, (1, 255)))
    tracks.append(caption(sub, 20, 0xC8D8FF, 0, WIPE_START + WIPE_LENGTH - last_landing - 30, (sub_x, 252),
                          (sub_x, 252), EASE_LINEAR, (255, 255), parent=len(tracks) - 1))
    # A chime as the last letter lands.
    tracks.append(base("sound", last_landing - 6, 90) + [
        'sound "demo_chime.wav"', "start_volume 1000", "end_volume 1000", "start_balance 0", "end_balance 0",
        "volume_ease 0", "balance_ease 0"])
    # The title screen's sky and moon on the other base, brought in by a masked fade.
    tracks.append(image("image\\title_bg.qil", WIPE_START - 10, LENGTH - WIPE_START + 10, (0, 0), priority=-10, other_base=1))
    sky_stars = tile("image\\stars.qil", WIPE_START - 10, LENGTH - WIPE_START + 10, (0, 20), (WIDTH, 200), (130, 160),
                     (255, 255), -5)
    sky_stars[0] = "track tile"
    sky_stars[9] = "other_base 1"
    tracks.append(sky_stars)
    tracks.append(image("image\\title_moon.qil", WIPE_START - 10, LENGTH - WIPE_START + 10, (430, 40), priority=1,
                        other_base=1))
    tracks.append(base("wipe", WIPE_START, WIPE_LENGTH) + [
        "wipe_kind 19", 'mask "image\\wipemask.qil"', "param1 0", "param2 0", "reverse 0"])

    blocks = tracks
    out = ["# The demo's opening film, written by demo/tools/make_opening.py.",
           "signature VellCinema", "version 109", f"size {WIDTH} {HEIGHT}",
           f"background {colorref(0x0A1028)}", "offset_positions 0", "origin 0 0", "loop_frame 0",
           f"tracks {len(blocks)}"]
    for b in blocks:
        out.append("")
        out += [l.replace("\\", "\\\\") if l.startswith(("picture", "mask", "sound ")) else l for l in b]
    with open("demo/data/opening.vcn.txt", "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
