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


IMA_STEPS = [
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97,
    107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796,
    876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428,
    4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
    22385, 24623, 27086, 29794, 32767]
IMA_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8]


def wav_bytes(tag, channels, rate, avg, align, bits, data, extra=None, fact=None):
    fmt = struct.pack("<HHIIHH", tag, channels, rate, avg, align, bits)
    if extra is not None:
        fmt += struct.pack("<H", len(extra)) + extra
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    if fact is not None:
        body += b"fact" + struct.pack("<II", 4, fact)
    body += b"data" + struct.pack("<I", len(data)) + data
    if len(data) % 2:
        body += b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def pcm_bytes(samples, bits):
    """16-bit samples widened or narrowed to the container: 8-bit unsigned, 24 and 32 signed."""
    out = bytearray()
    for s in samples:
        if bits == 8:
            out.append((s >> 8) + 128)
        elif bits == 16:
            out += struct.pack("<h", s)
        elif bits == 24:
            out += struct.pack("<i", s * 256 + (s & 0xFF))[:3]
        else:
            out += struct.pack("<i", s * 65536 + (s & 0xFFFF))
    return bytes(out)


def mulaw_encode(s):
    sign = 0x80 if s < 0 else 0
    m = min(abs(s), 32635) + 0x84
    exponent = 7
    while exponent > 0 and not m & (0x4000 >> (7 - exponent)):
        exponent -= 1
    mantissa = (m >> (exponent + 3)) & 0x0F
    return ~(sign | exponent << 4 | mantissa) & 0xFF


def mulaw_decode(u):
    u = ~u & 0xFF
    t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4)
    return 0x84 - t if u & 0x80 else t - 0x84


def alaw_encode(s):
    sign = 0x80 if s >= 0 else 0
    m = min(abs(s) if s >= 0 else abs(s + 1) + 1, 32767) >> 3
    if m >= 32:
        exponent = 1
        while m >= 64 and exponent < 7:
            m >>= 1
            exponent += 1
        code = exponent << 4 | ((m >> 1) & 0x0F)
    else:
        code = m >> 1
    return (sign | code) ^ 0x55


def alaw_decode(a):
    a ^= 0x55
    t = (a & 0x0F) << 4
    segment = (a & 0x70) >> 4
    t = t + 8 if segment == 0 else (t + 0x108) << (segment - 1)
    return t if a & 0x80 else -t


def ima_encode(samples, channels, block_align):
    """IMA ADPCM blocks and the samples a decoder must give back (the encoder's own track)."""
    per_block = (block_align - 4 * channels) * 2 // channels + 1
    frames = len(samples) // channels
    state = [[0, 0] for _ in range(channels)]
    out = bytearray()
    decoded = []
    for start in range(0, frames, per_block):
        block = [samples[(start + min(i, frames - start - 1)) * channels:][:channels] for i in range(per_block)]
        header = bytearray()
        for c in range(channels):
            state[c][0] = block[0][c]
            header += struct.pack("<hBB", state[c][0], state[c][1], 0)
        decoded.extend(block[0])
        codes = [[] for _ in range(channels)]
        tracks = [[] for _ in range(channels)]
        for i in range(1, per_block):
            for c in range(channels):
                predictor, index = state[c]
                step = IMA_STEPS[index]
                diff = block[i][c] - predictor
                nibble = 8 if diff < 0 else 0
                diff = abs(diff)
                delta = step >> 3
                for bit, part in ((4, step), (2, step >> 1), (1, step >> 2)):
                    if diff >= part:
                        nibble |= bit
                        diff -= part
                        delta += part
                predictor = max(-32768, min(32767, predictor - delta if nibble & 8 else predictor + delta))
                index = max(0, min(88, index + IMA_INDEX[nibble & 7]))
                state[c] = [predictor, index]
                codes[c].append(nibble)
                tracks[c].append(predictor)
        for i in range(per_block - 1):
            decoded.extend(tracks[c][i] for c in range(channels))
        body = bytearray()
        for word in range(0, per_block - 1, 8):
            for c in range(channels):
                for k in range(0, 8, 2):
                    body.append(codes[c][word + k] | codes[c][word + k + 1] << 4)
        out += header + body
    return bytes(out), decoded, per_block


def write_matrix(outdir):
    """WAVE files of every PCM width, G.711 and IMA ADPCM, each with <name>.ref: the 16-bit (or
    the PCM file's own) little-endian samples a player must play."""
    os.makedirs(outdir, exist_ok=True)
    cases = []
    for rate, channels in ((8000, 1), (11025, 2), (22050, 1), (44100, 2), (48000, 1)):
        samples = tones(rate, channels, 0.4, rate + channels)
        for bits in (8, 16, 24):
            data = pcm_bytes(samples, bits)
            align = channels * bits // 8
            cases.append(("pcm%d_%d_%d" % (bits, rate, channels),
                          wav_bytes(1, channels, rate, rate * align, align, bits, data), data))
        alaw = bytes(alaw_encode(s) for s in samples)
        cases.append(("alaw_%d_%d" % (rate, channels), wav_bytes(6, channels, rate, rate * channels, channels, 8, alaw,
                                                                   extra=b""),
                      struct.pack("<%dh" % len(alaw), *[alaw_decode(a) for a in alaw])))
        mulaw = bytes(mulaw_encode(s) for s in samples)
        cases.append(("mulaw_%d_%d" % (rate, channels), wav_bytes(7, channels, rate, rate * channels, channels, 8,
                                                                    mulaw, extra=b""),
                      struct.pack("<%dh" % len(mulaw), *[mulaw_decode(u) for u in mulaw])))
        align = 256 * channels
        ima, decoded, per_block = ima_encode(samples, channels, align)
        avg = rate * align // per_block
        cases.append(("ima_%d_%d" % (rate, channels),
                      wav_bytes(0x11, channels, rate, avg, align, 4, ima, extra=struct.pack("<H", per_block),
                                fact=len(samples) // channels),
                      struct.pack("<%dh" % len(decoded), *decoded)))
    # One IMA block decodes to more than an output block holds.
    samples = tones(8000, 1, 0.6, 99)
    ima, decoded, per_block = ima_encode(samples, 1, 2048)
    cases.append(("ima_bigblock_8000_1",
                  wav_bytes(0x11, 1, 8000, 8000 * 2048 // per_block, 2048, 4, ima, extra=struct.pack("<H", per_block)),
                  struct.pack("<%dh" % len(decoded), *decoded)))
    for name, wav, ref in cases:
        with open(os.path.join(outdir, name + ".wav"), "wb") as f:
            f.write(wav)
        with open(os.path.join(outdir, name + ".ref"), "wb") as f:
            f.write(ref)


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--lame", default="lame")
    parser.add_argument("--twolame", default="twolame")
    parser.add_argument("--sox", default="", help="sox, for the MS ADPCM fixtures")
    parser.add_argument("--oggenc", default="oggenc")
    parser.add_argument("--long", type=float, default=0.0, help="also make long_cbr128.mp3 of this many seconds")
    o = parser.parse_args(argv)
    os.makedirs(o.outdir, exist_ok=True)
    p = lambda name: os.path.join(o.outdir, name)

    write_wav(p("tones_44100_stereo.wav"), 44100, 2, tones(44100, 2, 1.5, 1))
    write_wav(p("tones_22050_mono.wav"), 22050, 1, tones(22050, 1, 1.5, 2))
    write_wav(p("tones_8000_mono.wav"), 8000, 1, tones(8000, 1, 1.5, 3))

    write_matrix(p("wave"))
    if o.sox:
        # MS ADPCM only an encoder makes: sox encodes it and sox's own decode is the reference.
        for rate, channels in ((8000, 1), (22050, 2), (44100, 1)):
            name = "msadpcm_%d_%d" % (rate, channels)
            source = p("wave/%s_source.wav" % name)
            write_wav(source, rate, channels, tones(rate, channels, 0.4, rate * 3 + channels))
            run([o.sox, source, "-e", "ms-adpcm", p("wave/%s.wav" % name)])
            run([o.sox, p("wave/%s.wav" % name), "-e", "signed-integer", "-b", "16", "-t", "raw",
                 p("wave/%s.ref" % name)])

    lame = [o.lame, "--silent", "--noreplaygain"]
    run(lame + ["-b", "128", "-m", "j", p("tones_44100_stereo.wav"), p("cbr128_44100_stereo.mp3")])
    run(lame + ["-V", "5", p("tones_44100_stereo.wav"), p("vbr_44100_stereo.mp3")])
    run(lame + ["-b", "32", "-m", "m", p("tones_22050_mono.wav"), p("mpeg2_22050_mono.mp3")])
    run(lame + ["-b", "16", "-m", "m", p("tones_8000_mono.wav"), p("mpeg25_8000_mono.mp3")])
    run([o.twolame, "--quiet", "-b", "192", p("tones_44100_stereo.wav"), p("layer2_44100_stereo.mp2")])
    # Comments in mixed case, so that readers must upper-case the field names. Each stream gets a
    # serial of its own: oggenc's default comes from the clock, so two files encoded within one
    # second share it, and the chained test's two links would then be one broken stream.
    oggenc = [o.oggenc, "--quiet"]
    run(oggenc + ["-s", "1001", "-q", "3", "-c", "title=Stereo Tones", "-c", "ARTIST=Corvello", "-c", "Album=Fixtures",
                  "-o", p("tones_44100_stereo.ogg"), p("tones_44100_stereo.wav")])
    run(oggenc + ["-s", "1002", "-q", "1", "-c", "TITLE=Mono Tones", "-c", "comment=" + "x" * 70,
                  "-o", p("tones_22050_mono.ogg"), p("tones_22050_mono.wav")])
    # A value that holds "=" itself: only the first "=" ends the field name.
    run(oggenc + ["-s", "1005", "-q", "1", "-c", "TITLE=a=b=c", "-c", "artist==x=",
                  "-o", p("equals_22050_mono.ogg"), p("tones_22050_mono.wav")])
    write_wav(p("tones_44100_stereo_b.wav"), 44100, 2, tones(44100, 2, 1.0, 5))
    run(oggenc + ["-s", "1003", "-q", "3", "-c", "TITLE=Second Link", "-c", "ARTIST=Chain",
                  "-o", p("tones_44100_stereo_b.ogg"), p("tones_44100_stereo_b.wav")])
    # The Ogg files alone, as the seeds of the Ogg stream fuzz target.
    os.makedirs(p("ogg"), exist_ok=True)
    for name in ("tones_44100_stereo.ogg", "tones_22050_mono.ogg", "tones_44100_stereo_b.ogg"):
        with open(p(name), "rb") as src, open(os.path.join(o.outdir, "ogg", name), "wb") as dst:
            dst.write(src.read())
    if o.long > 0:
        write_wav(p("long_44100_stereo.wav"), 44100, 2, tones(44100, 2, o.long, 4))
        run(lame + ["-b", "128", p("long_44100_stereo.wav"), p("long_cbr128.mp3")])
        run(oggenc + ["-s", "1004", "-q", "3", "-o", p("long_q3.ogg"), p("long_44100_stereo.wav")])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
