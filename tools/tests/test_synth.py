import struct
import unittest

from pkglib import synth


class SynthTest(unittest.TestCase):
    def test_notes_become_a_mono_16_bit_wave_of_their_length(self):
        data = synth.build({"notes": [[1000, 10], [0, 5]], "rate": 8000, "volume": 50}, None)
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(data[8:16], b"WAVEfmt ")
        channels, rate, _, _, bits = struct.unpack("<HIIHH", data[22:36])
        self.assertEqual((channels, rate, bits), (1, 8000, 16))
        self.assertEqual(data[36:40], b"data")
        (length,) = struct.unpack("<I", data[40:44])
        pcm = struct.unpack(f"<{length // 2}h", data[44:])
        self.assertEqual(len(pcm), 80 + 40)
        # A square wave at half volume, eight samples a period, fading over its last 5 ms.
        self.assertEqual(max(pcm), 16384)
        self.assertEqual(min(pcm), -16384)
        self.assertEqual(pcm[79], 0)
        self.assertEqual(set(pcm[80:]), {0}, "the rest is silent")

    def test_an_unknown_wave_is_refused(self):
        with self.assertRaises(SystemExit):
            synth.samples([[440, 10]], wave="saw")


if __name__ == "__main__":
    unittest.main()
