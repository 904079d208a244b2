#!/usr/bin/python3
"""Draws the installer's pictures: the two banner pictures, the completion
picture, the small button images and the application icon.

    /usr/bin/python3 tools/artwork/make-artwork.py [output-folder]

Writes into resources/ by default. Needs python3-pil, the
fonts-wqy-microhei font and zopflipng (tools/deps/artwork.txt). Everything
is drawn at four times the size and scaled down, for smooth edges: once to
its size and once to twice its size, the "@2x" file the toolkit uses on
screens scaled by more than 100 %.
"""
import math
import os
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
SCALE = 4

BG = (17, 17, 19)          # window background #111113
LIME = (198, 236, 75)      # accent #C6EC4B
WHITE = (255, 255, 255)
MUTED = (135, 135, 135)    # #878787


def font(px):
    return ImageFont.truetype(FONT, px * SCALE)


def canvas(w, h, mode="RGB", fill=BG):
    return Image.new(mode, (w * SCALE, h * SCALE), fill)


def finish(img, w, h):
    return img.resize((w, h), Image.LANCZOS)


def save(img, w, h, path, mode=None):
    """Saves the picture at its size and at twice its size ("name@2x.png")."""
    stem, ext = os.path.splitext(path)
    for factor, target in ((1, path), (2, stem + "@2x" + ext)):
        out = finish(img, w * factor, h * factor)
        if mode:
            out = out.convert(mode)
        out.save(target, optimize=True)
        shrink(target)


def shrink(path):
    """Recompresses a PNG without changing a pixel: the pictures are compiled
    into the executable, and zopfli's deflate with every row filter tried is
    12-27 % smaller than the imaging library's on the gradients of the
    large pictures."""
    subprocess.run(["zopflipng", "-y", "--filters=01234me", path, path],
                   check=True, stdout=subprocess.DEVNULL)


def s(*values):
    """Scales coordinates to the drawing size."""
    return [v * SCALE for v in values]


def glow(size, centre, radius, colour, strength):
    """A soft round light, as an RGBA layer."""
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    cx, cy = centre
    d.ellipse((cx - radius, cy - radius, cx + radius, cy + radius),
              fill=colour + (strength,))
    return layer.filter(ImageFilter.GaussianBlur(radius * 0.45))


def backdrop(w, h, glow_at, glow_radius):
    """Dark background, a faint lime light and a fine dot grid."""
    img = canvas(w, h, "RGBA", BG + (255,))
    d = ImageDraw.Draw(img)
    # Slight vertical shading.
    for y in range(0, h * SCALE, SCALE):
        t = y / (h * SCALE)
        shade = int(6 * (1 - t))
        d.line((0, y, w * SCALE, y + SCALE - 1),
               fill=(BG[0] + shade, BG[1] + shade, BG[2] + shade + 1, 255), width=SCALE)
    img = Image.alpha_composite(
        img, glow(img.size, s(*glow_at), glow_radius * SCALE, LIME, 60))
    d = ImageDraw.Draw(img)
    for gx in range(0, w, 16):
        for gy in range(0, h, 16):
            x, y = s(gx + 8, gy + 8)
            d.ellipse((x - 2, y - 2, x + 2, y + 2), fill=(255, 255, 255, 14))
    return img


def text(d, xy, string, px, fill, bold=False, anchor="la"):
    kwargs = {"font": font(px), "fill": fill, "anchor": anchor}
    if bold:
        kwargs["stroke_width"] = max(1, px * SCALE // 28)
        kwargs["stroke_fill"] = fill
    d.text(tuple(s(*xy)), string, **kwargs)


def logo(d, x, y):
    """The brand mark: a lime rounded square with a dark V, and the name."""
    d.rounded_rectangle(s(x, y, x + 22, y + 22), radius=6 * SCALE, fill=LIME)
    d.line(s(x + 6, y + 7, x + 11, y + 16, x + 16, y + 7), fill=BG,
           width=3 * SCALE, joint="curve")
    text(d, (x + 30, y + 11), "Velmor云电脑", 15, WHITE, bold=True, anchor="lm")


def pill(d, x, y, label, outline=LIME, fill=None, colour=LIME):
    f = font(11)
    width = d.textlength(label, font=f) / SCALE + 20
    d.rounded_rectangle(s(x, y, x + width, y + 22), radius=11 * SCALE,
                        outline=outline + (255,), width=SCALE,
                        fill=fill)
    text(d, (x + width / 2, y + 11), label, 11, colour, anchor="mm")
    return width


def monitor(img, x, y, w, h):
    """A screen streaming a game: frame, stand and a lime play mark."""
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(s(x, y, x + w, y + h), radius=10 * SCALE,
                        fill=(28, 29, 33, 255), outline=(70, 72, 78, 255), width=2 * SCALE)
    # Screen content: mountains at dusk.
    sx0, sy0, sx1, sy1 = x + 8, y + 8, x + w - 8, y + h - 8
    screen = Image.new("RGBA", (int((sx1 - sx0) * SCALE), int((sy1 - sy0) * SCALE)))
    sd = ImageDraw.Draw(screen)
    sh = screen.size[1]
    for yy in range(sh):
        t = yy / sh
        sd.line((0, yy, screen.size[0], yy),
                fill=(int(30 + 40 * t), int(36 + 50 * t), int(48 + 10 * t), 255))
    sw = screen.size[0]
    sd.polygon([(0, sh), (sw * 0.25, sh * 0.45), (sw * 0.45, sh * 0.75), (sw * 0.7, sh * 0.3),
                (sw, sh * 0.7), (sw, sh)], fill=(22, 24, 28, 255))
    sd.polygon([(0, sh), (sw * 0.15, sh * 0.7), (sw * 0.35, sh * 0.9), (sw * 0.6, sh * 0.6),
                (sw * 0.85, sh * 0.85), (sw, sh * 0.8), (sw, sh)], fill=(14, 15, 17, 255))
    mask = Image.new("L", screen.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0) + screen.size, radius=5 * SCALE, fill=255)
    img.paste(screen, (int(sx0 * SCALE), int(sy0 * SCALE)), mask)
    d = ImageDraw.Draw(img)
    cx, cy = x + w / 2, y + h / 2
    d.ellipse(s(cx - 22, cy - 22, cx + 22, cy + 22), fill=LIME + (235,))
    d.polygon([tuple(s(cx - 7, cy - 11)), tuple(s(cx - 7, cy + 11)), tuple(s(cx + 12, cy))],
              fill=BG + (255,))
    # Stand.
    d.rectangle(s(cx - 6, y + h, cx + 6, y + h + 14), fill=(50, 52, 58, 255))
    d.rounded_rectangle(s(cx - 40, y + h + 14, cx + 40, y + h + 19), radius=2 * SCALE,
                        fill=(60, 62, 68, 255))


def banner_one(path):
    w, h = 600, 326
    img = backdrop(w, h, (440, 150), 170)
    d = ImageDraw.Draw(img)
    logo(d, 32, 30)
    text(d, (40, 104), "云端高性能电脑", 34, WHITE, bold=True)
    text(d, (40, 150), "随时随地，畅玩3A大作", 18, (210, 210, 210))
    x = 40
    for label in ("RTX 级显卡", "秒级开机", "数据云端保存"):
        x += pill(d, x, 194, label) + 10
    monitor(img, 352, 72, 200, 128)
    save(img, w, h, path, "RGB")


def banner_two(path):
    w, h = 600, 326
    img = backdrop(w, h, (170, 150), 170)
    d = ImageDraw.Draw(img)
    logo(d, 32, 30)
    # A game library: tiles in three rows, the middle one highlighted.
    tiles = [((62, 96, 120), (30, 38, 60)), ((120, 70, 60), (48, 26, 24)),
             ((70, 110, 70), (26, 44, 28)), ((110, 90, 140), (40, 32, 56)),
             ((140, 120, 60), (56, 44, 20)), ((60, 110, 120), (20, 44, 48))]
    for i in range(6):
        col, row = i % 3, i // 3
        tx, ty = 40 + col * 78, 84 + row * 88
        top, bottom = tiles[i]
        tile = Image.new("RGBA", s(68, 78))
        td = ImageDraw.Draw(tile)
        for yy in range(tile.size[1]):
            t = yy / tile.size[1]
            td.line((0, yy, tile.size[0], yy),
                    fill=tuple(int(top[k] * (1 - t) + bottom[k] * t) for k in range(3)) + (255,))
        td.ellipse(s(22, 18, 46, 42), outline=(255, 255, 255, 90), width=2 * SCALE)
        td.rectangle(s(10, 60, 50, 64), fill=(255, 255, 255, 110))
        mask = Image.new("L", tile.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle((0, 0) + tile.size, radius=8 * SCALE, fill=255)
        img.paste(tile, tuple(s(tx, ty)), mask)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(s(40 + 78 - 3, 84 - 3, 40 + 78 + 71, 84 + 81), radius=10 * SCALE,
                        outline=LIME + (255,), width=2 * SCALE)
    text(d, (300, 104), "海量游戏 即点即玩", 34, WHITE, bold=True)
    text(d, (300, 150), "免下载 · 低延迟 · 高画质", 18, (210, 210, 210))
    x = 300
    for label in ("千款游戏", "4K 120帧", "多端同步"):
        x += pill(d, x, 194, label) + 10
    save(img, w, h, path, "RGB")


def fulfill(path):
    # 600 x 466; the window shows its middle 426 rows (20 cut at each end).
    w, h = 600, 466
    cx, cy = 300, 233
    img = backdrop(w, h, (cx, cy), 120)
    d = ImageDraw.Draw(img)
    logo(d, 32, 20 + 26)
    text(d, (cx, 20 + 112), "安装完成", 26, WHITE, bold=True, anchor="mm")
    for r, a in ((58, 40), (50, 90)):
        d.ellipse(s(cx - r, cy - r, cx + r, cy + r), outline=LIME + (a,), width=2 * SCALE)
    d.ellipse(s(cx - 40, cy - 40, cx + 40, cy + 40), fill=LIME + (255,))
    d.line(s(cx - 18, cy + 1, cx - 5, cy + 14, cx + 19, cy - 12), fill=BG + (255,),
           width=7 * SCALE, joint="curve")
    text(d, (cx, 20 + 356), "Velmor云电脑已准备就绪，开启你的云端游戏之旅", 13, MUTED, anchor="mm")
    save(img, w, h, path, "RGB")


def close_icon(path, hover):
    w = h = 22
    img = canvas(w, h, "RGBA", (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    if hover:
        d.ellipse(s(0, 0, 22, 22), fill=(255, 255, 255, 40))
    colour = WHITE + (255,) if hover else (170, 170, 170, 255)
    d.line(s(7, 7, 15, 15), fill=colour, width=int(1.6 * SCALE))
    d.line(s(15, 7, 7, 15), fill=colour, width=int(1.6 * SCALE))
    save(img, w, h, path)


def check_icon(path):
    w = h = 16
    img = canvas(w, h, "RGBA", (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(s(1, 1, 15, 15), radius=3 * SCALE, fill=LIME + (255,))
    d.line(s(4.2, 8.2, 6.9, 10.9, 11.8, 5.4), fill=BG + (255,), width=int(1.8 * SCALE),
           joint="curve")
    save(img, w, h, path)


def arrow_icon(path, up):
    w = h = 20
    img = canvas(w, h, "RGBA", (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    pts = (6, 12, 10, 8, 14, 12) if up else (6, 8, 10, 12, 14, 8)
    d.line(s(*pts), fill=(255, 255, 255, 115), width=int(1.5 * SCALE), joint="curve")
    save(img, w, h, path)


def app_icon(png_path, ico_path):
    w = h = 64
    img = canvas(w, h, "RGBA", (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(s(2, 2, 62, 62), radius=15 * SCALE, fill=BG + (255,))
    d.rounded_rectangle(s(8, 8, 56, 56), radius=11 * SCALE, fill=LIME + (255,))
    d.line(s(19, 21, 32, 45, 45, 21), fill=BG + (255,), width=7 * SCALE, joint="curve")
    save(img, w, h, png_path)
    finish(img, w, h).save(ico_path, format="ICO", sizes=[(64, 64)])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources")
    img = os.path.join(out, "img")
    os.makedirs(img, exist_ok=True)
    os.makedirs(os.path.join(out, "windows"), exist_ok=True)
    banner_one(os.path.join(img, "banner1.png"))
    banner_two(os.path.join(img, "banner2.png"))
    fulfill(os.path.join(img, "fulfill.png"))
    close_icon(os.path.join(img, "close.png"), hover=False)
    close_icon(os.path.join(img, "close_hover.png"), hover=True)
    check_icon(os.path.join(img, "check.png"))
    arrow_icon(os.path.join(img, "down.png"), up=False)
    arrow_icon(os.path.join(img, "up.png"), up=True)
    app_icon(os.path.join(img, "icon.png"), os.path.join(out, "windows", "velmor.ico"))


if __name__ == "__main__":
    main()
