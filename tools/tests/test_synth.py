import struct
import unittest

from pkglib import synth
from tests.checked import checked_build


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

    def test_every_wave_builds_at_every_volume_and_the_noise_clips(self):
        for wave in synth.WAVES:
            loudest = []
            for volume in range(101):
                pcm = synth.samples([[440, 20]], wave, volume, 8000)
                self.assertTrue(all(-32768 <= v <= 32767 for v in pcm), (wave, volume))
                loudest.append(max(abs(v) for v in pcm))
            with self.subTest(wave):
                self.assertEqual(loudest[0], 0)
                self.assertGreater(loudest[100], 32000)
        # The noise's levels reach three times its peak: from volume 34 up its loudest samples clip.
        self.assertLess(max(synth.samples([[440, 100]], "noise", 33, 8000)), 32767)
        self.assertEqual(max(synth.samples([[440, 100]], "noise", 40, 8000)), 32767)

    def test_the_noise_at_its_default_volume_builds_through_the_tool(self):
        data = checked_build("synth", {"wave": "noise", "notes": [[440, 50]]})
        self.assertEqual(data[:4], b"RIFF")

    def test_an_unknown_wave_is_refused(self):
        with self.assertRaises(SystemExit):
            synth.samples([[440, 10]], wave="saw")


if __name__ == "__main__":
    unittest.main()
