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


# The entry fields this type reads (pkgtool refuses any other).
FIELDS = frozenset({"rate", "channels", "seconds", "seed"})


def build(entry, ctx=None):
    rate = int(entry.get("rate", 8000))
    channels = int(entry.get("channels", 1))
    seconds = float(entry.get("seconds", 0.25))
    if not 1 <= channels <= 2 or not 1000 <= rate <= 48000 or not 0 < seconds <= 10:
        raise SystemExit("wave: rate 1000..48000, 1 or 2 channels, up to 10 seconds")
    samples = audio_fixtures.tones(rate, channels, seconds, int(entry.get("seed", 1)))
    data = struct.pack("<%dh" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    return header + data
