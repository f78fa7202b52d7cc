#!/usr/bin/env python3
"""Makes the audio test fixtures: tones written as PCM WAVE files by this script, then encoded
to MPEG audio by lame (layer III) and twolame (layer II), and to Ogg Vorbis by oggenc. Tests
compare the decoders with libmad and Tremor themselves in the same run, so the encoders' versions
do not matter.

Usage: audio_fixtures.py OUTDIR [--lame PATH] [--twolame PATH] [--oggenc PATH] [--long SECONDS]
"""

import argparse
import math
import os
import struct
import subprocess
import sys


def tones(rate, channels, seconds, seed):
    """Interleaved 16-bit samples: a few tones with a little noise, different per channel."""
    state = seed
    frames = int(rate * seconds)
    out = []
    for i in range(frames):
        t = i / rate
        for c in range(channels):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = ((state >> 16) & 0x3FF) - 512
            v = (9000 * math.sin(2 * math.pi * (440 + 110 * c) * t)
                 + 5000 * math.sin(2 * math.pi * 1375 * t + c)
                 + 3000 * math.sin(2 * math.pi * 97 * t * (1 + t))
                 + noise)
            out.append(max(-32768, min(32767, int(v))))
    return out


def write_wav(path, rate, channels, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--lame", default="lame")
    parser.add_argument("--twolame", default="twolame")
    parser.add_argument("--oggenc", default="oggenc")
    parser.add_argument("--long", type=float, default=0.0, help="also make long_cbr128.mp3 of this many seconds")
    o = parser.parse_args(argv)
    os.makedirs(o.outdir, exist_ok=True)
    p = lambda name: os.path.join(o.outdir, name)

    write_wav(p("tones_44100_stereo.wav"), 44100, 2, tones(44100, 2, 1.5, 1))
    write_wav(p("tones_22050_mono.wav"), 22050, 1, tones(22050, 1, 1.5, 2))
    write_wav(p("tones_8000_mono.wav"), 8000, 1, tones(8000, 1, 1.5, 3))

    lame = [o.lame, "--silent", "--noreplaygain"]
    run(lame + ["-b", "128", "-m", "j", p("tones_44100_stereo.wav"), p("cbr128_44100_stereo.mp3")])
    run(lame + ["-V", "5", p("tones_44100_stereo.wav"), p("vbr_44100_stereo.mp3")])
    run(lame + ["-b", "32", "-m", "m", p("tones_22050_mono.wav"), p("mpeg2_22050_mono.mp3")])
    run(lame + ["-b", "16", "-m", "m", p("tones_8000_mono.wav"), p("mpeg25_8000_mono.mp3")])
    run([o.twolame, "--quiet", "-b", "192", p("tones_44100_stereo.wav"), p("layer2_44100_stereo.mp2")])
    # Comments in mixed case, so that readers must upper-case the field names.
    oggenc = [o.oggenc, "--quiet"]
    run(oggenc + ["-q", "3", "-c", "title=Stereo Tones", "-c", "ARTIST=Corvello", "-c", "Album=Fixtures",
                  "-o", p("tones_44100_stereo.ogg"), p("tones_44100_stereo.wav")])
    run(oggenc + ["-q", "1", "-c", "TITLE=Mono Tones", "-c", "comment=" + "x" * 70,
                  "-o", p("tones_22050_mono.ogg"), p("tones_22050_mono.wav")])
    write_wav(p("tones_44100_stereo_b.wav"), 44100, 2, tones(44100, 2, 1.0, 5))
    run(oggenc + ["-q", "3", "-c", "TITLE=Second Link", "-c", "ARTIST=Chain",
                  "-o", p("tones_44100_stereo_b.ogg"), p("tones_44100_stereo_b.wav")])
    # The Ogg files alone, as the seeds of the Ogg stream fuzz target.
    os.makedirs(p("ogg"), exist_ok=True)
    for name in ("tones_44100_stereo.ogg", "tones_22050_mono.ogg", "tones_44100_stereo_b.ogg"):
        with open(p(name), "rb") as src, open(os.path.join(o.outdir, "ogg", name), "wb") as dst:
            dst.write(src.read())
    if o.long > 0:
        write_wav(p("long_44100_stereo.wav"), 44100, 2, tones(44100, 2, o.long, 4))
        run(lame + ["-b", "128", p("long_44100_stereo.wav"), p("long_cbr128.mp3")])
        run(oggenc + ["-q", "3", "-o", p("long_q3.ogg"), p("long_44100_stereo.wav")])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
