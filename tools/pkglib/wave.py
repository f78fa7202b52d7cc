"""wave: a 16-bit PCM WAVE file of the tones that tools/audio_fixtures.py makes.

    {"name": "0", "type": "wave", "rate": 8000, "channels": 1, "seconds": 0.25, "seed": 3}

"seed" picks the noise (default 1). The samples are those of audio_fixtures.tones, so a test can
compute the same ones.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import audio_fixtures  # noqa: E402


from pkglib.fields import U32, Int, Num  # noqa: E402

# The entry fields this type reads (pkgtool warns of any other and leaves it out), with what each takes.
FIELDS = {"rate": Int(1000, 48000), "channels": Int(1, 2), "seconds": Num(0.001, 10), "seed": U32}


def build(entry, ctx=None):
    rate = entry.get("rate", 8000)
    channels = entry.get("channels", 1)
    seconds = entry.get("seconds", 0.25)
    samples = audio_fixtures.tones(rate, channels, seconds, entry.get("seed", 1))
    data = struct.pack("<%dh" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    return header + data
