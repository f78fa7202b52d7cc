"""settings: the engine settings file "_set.bin".

Every field of the record can be named in the entry; a field not named takes its default:

  drawListSize 8192, maxDecoSprites 64, maxScriptObjects 128, frameInterval 40 (ms, 25 frames a
  second), localVariableCount 16, windowedGlobalsBase 0 (the command scripts then have 8
  globals, g0 to g7, the same as w0 to w7; 52 gives g0 to g59), recordAreaSize 0 (no record
  area), vmHeapWords 65536, vmMaxObjectIds 4096; every other number and flag 0
  (rotationEnabled, rleDevice, vibrationAllowed, keyBuffering, cameraOffsetY,
  defaultTileAttribute, colorizeAllowed, zoomed, createObjectsOnDemand, useSystemFont,
  keepAlive, anyKeyTracking, layoutWidth, layoutHeight).

A field takes what its place in the record holds: a u32 0..4294967295, an s32
-2147483648..2147483647; a flag true or false (or 1 or 0). The layout, little-endian, no header:

  u8 rotationEnabled, u8 (0), u8 rleDevice, u8 vibrationAllowed,
  u32 drawListSize, u32 maxDecoSprites, u32 maxScriptObjects, u32 frameInterval,
  u8 keyBuffering, s32 cameraOffsetY, u32 defaultTileAttribute, u8 colorizeAllowed, u8 (0),
  u8 zoomed, u8 createObjectsOnDemand, u8 (0), u32 localVariableCount,
  u32 windowedGlobalsBase, u32 recordAreaSize, u32 (0), u32 (0),
  u8 loading bar present, [loading bar block: 4 colours as r,g,b bytes (outline, progress,
      trough, background), u8 backgroundOn, s32 inset, s32 leftMargin, s32 rightMargin,
      s32 bottomMargin, u32 barHeight],
  u8 useSystemFont, u8 extra block present, [u32 extraA, u32 extraB, 4 x u8 extraBytes,
      u8-length text extraText1, u8-length text extraText2],
  u8 (0), u8 keepAlive, [u32 keepAliveValue when keepAlive], u8 anyKeyTracking,
  s32 layoutWidth, s32 layoutHeight, 3 x s32 (0), s32 vmHeapWords, s32 vmMaxObjectIds, u8 (0)

Entry fields beyond the record:
  "loadingBar": an object with "outlineColor", "progressColor", "troughColor",
      "backgroundColor" ([r, g, b], 0..255 each), "backgroundOn", "inset", "leftMargin",
      "rightMargin", "bottomMargin", "barHeight"; absent, null or {} writes the flag 0 and no block. Its fields
      not named take: outlineColor [255, 255, 255], progressColor [0, 255, 0], troughColor
      and backgroundColor [0, 0, 0], backgroundOn 0, inset 1, leftMargin 10, rightMargin 10,
      bottomMargin 10, barHeight 6.
  "extra": an object with "a", "b" (u32), "bytes" (4 values 0..255), "text1", "text2" (8-bit
      characters, at most 255); absent writes flag 0.
  "keepAliveValue": the u32 written after a nonzero keepAlive (default 0).
  "ignoredByte1": the byte at offset 1, which readers ignore (default 0).
  "truncate": keep only this many bytes of the result (for cut-short test files).
"""
import struct

from pkglib.fields import FLAG, NULL, RGB, S32, TRUNCATE, U8, U32, Either, ListOf, Record, Text

DEFAULTS = {
    "rotationEnabled": 0,
    "rleDevice": 0,
    "vibrationAllowed": 0,
    "drawListSize": 8192,
    "maxDecoSprites": 64,
    "maxScriptObjects": 128,
    "frameInterval": 40,
    "keyBuffering": 0,
    "cameraOffsetY": 0,
    "defaultTileAttribute": 0,
    "colorizeAllowed": 0,
    "zoomed": 0,
    "createObjectsOnDemand": 0,
    "localVariableCount": 16,
    "windowedGlobalsBase": 0,
    "recordAreaSize": 0,
    "useSystemFont": 0,
    "keepAlive": 0,
    "keepAliveValue": 0,
    "anyKeyTracking": 0,
    "layoutWidth": 0,
    "layoutHeight": 0,
    "vmHeapWords": 65536,
    "vmMaxObjectIds": 4096,
    "ignoredByte1": 0,
}

BAR_DEFAULTS = {
    "outlineColor": [255, 255, 255],
    "progressColor": [0, 255, 0],
    "troughColor": [0, 0, 0],
    "backgroundColor": [0, 0, 0],
    "backgroundOn": 0,
    "inset": 1,
    "leftMargin": 10,
    "rightMargin": 10,
    "bottomMargin": 10,
    "barHeight": 6,
}

FLAGS = ("rotationEnabled", "rleDevice", "vibrationAllowed", "keyBuffering", "colorizeAllowed", "zoomed",
         "createObjectsOnDemand", "useSystemFont", "keepAlive", "anyKeyTracking")
SIGNED = ("cameraOffsetY", "layoutWidth", "layoutHeight", "vmHeapWords", "vmMaxObjectIds")
BAR_FIELDS = {name: RGB for name in ("outlineColor", "progressColor", "troughColor", "backgroundColor")}
BAR_FIELDS.update({"backgroundOn": FLAG, "inset": S32, "leftMargin": S32, "rightMargin": S32,
                   "bottomMargin": S32, "barHeight": U32})
EXTRA_TEXT = Text(latin1=True, max_bytes=255)

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {name: FLAG if name in FLAGS else S32 if name in SIGNED else U32 for name in DEFAULTS}
FIELDS.update({
    "ignoredByte1": U8,
    "loadingBar": Either(Record(BAR_FIELDS, what="a loading bar"), NULL),
    "extra": Either(Record({"a": U32, "b": U32, "bytes": ListOf(U8, 4, 4), "text1": EXTRA_TEXT,
                            "text2": EXTRA_TEXT}, what="an extra block"), NULL),
    "truncate": TRUNCATE,
})


def _flag(value):
    return 1 if value else 0


def _u8(value):
    return struct.pack("<B", int(value) & 0xFF)


def _u32(value):
    return struct.pack("<I", int(value) & 0xFFFFFFFF)


def _s32(value):
    return struct.pack("<i", int(value))


def _colour(rgb):
    return bytes(rgb)


def _text(value):
    data = value.encode("latin-1")
    return _u8(len(data)) + data


def build(entry, ctx=None):
    f = dict(DEFAULTS)
    f.update({k: v for k, v in entry.items() if k in DEFAULTS})

    out = bytearray()
    out += _u8(_flag(f["rotationEnabled"]))
    out += _u8(f["ignoredByte1"])
    out += _u8(_flag(f["rleDevice"]))
    out += _u8(_flag(f["vibrationAllowed"]))
    out += _u32(f["drawListSize"]) + _u32(f["maxDecoSprites"])
    out += _u32(f["maxScriptObjects"]) + _u32(f["frameInterval"])
    out += _u8(_flag(f["keyBuffering"]))
    out += _s32(f["cameraOffsetY"])
    out += _u32(f["defaultTileAttribute"])
    out += _u8(_flag(f["colorizeAllowed"])) + _u8(0)
    out += _u8(_flag(f["zoomed"])) + _u8(_flag(f["createObjectsOnDemand"])) + _u8(0)
    out += _u32(f["localVariableCount"]) + _u32(f["windowedGlobalsBase"])
    out += _u32(f["recordAreaSize"]) + _u32(0) + _u32(0)
    assert len(out) == 54

    bar = entry.get("loadingBar")
    if bar:
        b = dict(BAR_DEFAULTS)
        b.update(bar)
        out += _u8(1)
        for key in ("outlineColor", "progressColor", "troughColor", "backgroundColor"):
            out += _colour(b[key])
        out += _u8(_flag(b["backgroundOn"]))
        out += _s32(b["inset"]) + _s32(b["leftMargin"]) + _s32(b["rightMargin"])
        out += _s32(b["bottomMargin"]) + _u32(b["barHeight"])
        assert len(out) == 88
    else:
        out += _u8(0)

    out += _u8(_flag(f["useSystemFont"]))
    extra = entry.get("extra")
    if extra:
        out += _u8(1)
        out += _u32(extra.get("a", 0)) + _u32(extra.get("b", 0))
        out += bytes(extra.get("bytes", [0, 0, 0, 0]))
        out += _text(extra.get("text1", "")) + _text(extra.get("text2", ""))
    else:
        out += _u8(0)

    out += _u8(0)
    out += _u8(_flag(f["keepAlive"]))
    if f["keepAlive"]:
        out += _u32(f["keepAliveValue"])
    out += _u8(_flag(f["anyKeyTracking"]))
    out += _s32(f["layoutWidth"]) + _s32(f["layoutHeight"])
    out += _s32(0) * 3
    out += _s32(f["vmHeapWords"]) + _s32(f["vmMaxObjectIds"])
    out += _u8(0)

    if "truncate" in entry:
        out = out[: max(0, int(entry["truncate"]))]
    return bytes(out)
