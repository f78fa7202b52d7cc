"""synth: a short WAVE sound (PCM, 16-bit, mono) played from a readable list of notes.

    {"name": "0", "type": "synth", "wave": "square", "notes": [[988, 60], [1319, 200]]}

Fields:
  "notes"   [[frequency in Hz (0: silence), length in ms], ...], played one after the other
  "source"  instead of "notes": a JSON file beside the manifest holding {"notes": [...]} and
            optionally the other fields (the entry's own fields win)
  "wave"    "square" (default), "triangle", "sine" or "noise"
  "volume"  0..100 (default 40)
  "rate"    samples a second (default 22050)

Each note fades out over its last 5 ms, so that notes joined together do not click.
"""
import json
import math
import struct

# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"notes", "source", "wave", "volume", "rate"})

WAVES = ("square", "triangle", "sine", "noise")


def _sample(wave, phase, noise):
    if wave == "square":
        return 1.0 if phase < 0.5 else -1.0
    if wave == "triangle":
        return 4.0 * phase - 1.0 if phase < 0.5 else 3.0 - 4.0 * phase
    if wave == "sine":
        return math.sin(2.0 * math.pi * phase)
    return noise


def samples(notes, wave="square", volume=40, rate=22050):
    """The 16-bit samples of the notes."""
    if wave not in WAVES:
        raise SystemExit(f"synth: unknown wave '{wave}' (one of {', '.join(WAVES)})")
    peak = 32767 * max(0, min(100, int(volume))) / 100
    out = []
    seed = 1
    for frequency, ms in notes:
        count = int(rate * ms / 1000)
        fade = min(count, rate * 5 // 1000)
        phase = 0.0
        noise = 0.0
        for i in range(count):
            if frequency <= 0:
                out.append(0)
                continue
            before = phase
            phase = (phase + frequency / rate) % 1.0
            if phase < before:  # a new period: the noise takes a new level
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                noise = (seed >> 15) / 32768.0 * 2.0 - 1.0
            gain = min(1.0, (count - 1 - i) / fade) if fade else 1.0
            out.append(int(round(_sample(wave, phase, noise) * peak * gain)))
    return out


def wave_file(pcm, rate):
    data = struct.pack(f"<{len(pcm)}h", *pcm)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" +
            b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def build(entry, ctx):
    fields = {}
    if "source" in entry:
        fields = json.loads(ctx.read_source(entry["source"]).decode("utf-8"))
    fields.update({k: v for k, v in entry.items() if k in FIELDS and k != "source"})
    if "notes" not in fields:
        raise SystemExit(f"synth: {entry.get('name', '?')} has no notes")
    rate = int(fields.get("rate", 22050))
    pcm = samples(fields["notes"], fields.get("wave", "square"), fields.get("volume", 40), rate)
    return wave_file(pcm, rate)
