"""synth: a short WAVE sound (PCM, 16-bit, mono) played from a readable list of notes.

    {"name": "0", "type": "synth", "wave": "square", "notes": [[988, 60], [1319, 200]]}

Fields:
  "notes"   [[frequency in Hz 0..20000 (0: silence), length in ms 0..60000], ...], played one
            after the other
  "source"  instead of "notes": a JSON file beside the manifest holding {"notes": [...]} and
            optionally the other fields (the entry's own fields win)
  "wave"    "square" (default), "triangle", "sine" or "noise"
  "volume"  0..100 (default 40)
  "rate"    samples a second, 1000..48000 (default 22050)

Each note fades out over its last 5 ms, so that notes joined together do not click. A sample
beyond the 16-bit range (the noise's levels reach three times the volume's peak) is clipped.
"""
import math
import struct

from pkglib.fields import SOURCE, Int, ListOf, Num, OneOf, Refused, Tuple, check_fields, noting, source_json

WAVES = ("square", "triangle", "sine", "noise")
# What a sound's fields take, in the entry or in its source file.
SOUND_FIELDS = {
    "notes": ListOf(Tuple(("frequency", Num(0, 20000, " Hz")), ("length", Num(0, 60000, " ms")))),
    "wave": OneOf(*WAVES),
    "volume": Int(0, 100),
    "rate": Int(1000, 48000),
}
# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = dict(SOUND_FIELDS, source=SOURCE)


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
            out.append(max(-32768, min(32767, int(round(_sample(wave, phase, noise) * peak * gain)))))
    return out


def wave_file(pcm, rate):
    data = struct.pack(f"<{len(pcm)}h", *pcm)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" +
            b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def build(entry, ctx):
    fields = {}
    if "source" in entry:
        path = entry["source"]
        fields = source_json(ctx, path)
        try:
            with noting(lambda e: e.of_source(ctx, path)):
                check_fields(fields, SOUND_FIELDS, what="a sound")
        except Refused as e:
            raise e.within(path) from None
    fields.update({k: v for k, v in entry.items() if k in SOUND_FIELDS})
    if "notes" not in fields:
        raise Refused("field 'notes' is missing" + (f" here and in {entry['source']}" if "source" in entry else ""))
    rate = fields.get("rate", 22050)
    pcm = samples(fields["notes"], fields.get("wave", "square"), fields.get("volume", 40), rate)
    return wave_file(pcm, rate)
