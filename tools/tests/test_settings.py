import struct
import unittest

from pkglib import fields, settings
from tests.checked import checked_build


class SettingsLayoutTest(unittest.TestCase):
    def test_fixed_offsets_of_the_head(self):
        data = settings.build({"rotationEnabled": 1, "ignoredByte1": 7, "rleDevice": 1,
                               "drawListSize": 0x11223344, "frameInterval": 40,
                               "keyBuffering": 1, "cameraOffsetY": -5,
                               "defaultTileAttribute": 9, "zoomed": 1,
                               "createObjectsOnDemand": 1, "localVariableCount": 12,
                               "windowedGlobalsBase": 100, "recordAreaSize": 2048})
        self.assertEqual(data[0], 1)
        self.assertEqual(data[1], 7)
        self.assertEqual(data[2], 1)
        self.assertEqual(struct.unpack_from("<I", data, 4)[0], 0x11223344)
        self.assertEqual(struct.unpack_from("<I", data, 16)[0], 40)
        self.assertEqual(data[20], 1)
        self.assertEqual(struct.unpack_from("<i", data, 21)[0], -5)
        self.assertEqual(struct.unpack_from("<I", data, 25)[0], 9)
        self.assertEqual(data[31], 1)
        self.assertEqual(data[32], 1)
        self.assertEqual(struct.unpack_from("<I", data, 34)[0], 12)
        self.assertEqual(struct.unpack_from("<I", data, 38)[0], 100)
        self.assertEqual(struct.unpack_from("<I", data, 42)[0], 2048)

    def test_loading_bar_block_is_33_bytes(self):
        without = settings.build({})
        bar = settings.build({"loadingBar": {"outlineColor": [1, 2, 3], "barHeight": 7,
                                             "inset": -2, "bottomMargin": 30}})
        self.assertEqual(len(bar) - len(without), 33)
        self.assertEqual(without[54], 0)
        self.assertEqual(bar[54], 1)
        self.assertEqual(bytes(bar[55:58]), b"\x01\x02\x03")
        self.assertEqual(struct.unpack_from("<i", bar, 68)[0], -2)
        self.assertEqual(struct.unpack_from("<i", bar, 80)[0], 30)
        self.assertEqual(struct.unpack_from("<I", bar, 84)[0], 7)

    def test_keep_alive_value_follows_only_a_set_flag(self):
        off = settings.build({"anyKeyTracking": 1})
        on = settings.build({"keepAlive": 1, "keepAliveValue": 5, "anyKeyTracking": 1})
        self.assertEqual(len(on) - len(off), 4)
        # p = 55; useSystemFont, extra flag, ignored byte, keepAlive
        self.assertEqual(off[58], 0)
        self.assertEqual(off[59], 1)
        self.assertEqual(on[58], 1)
        self.assertEqual(struct.unpack_from("<I", on, 59)[0], 5)
        self.assertEqual(on[63], 1)

    def test_tail_fields_and_total_length(self):
        data = settings.build({"layoutWidth": 320, "layoutHeight": 240, "vmHeapWords": 99,
                               "vmMaxObjectIds": 77})
        # 55 + useSystemFont, extra flag, ignored, keepAlive, anyKey + 2 + 3 + 2 s32 + last byte
        self.assertEqual(len(data), 55 + 5 + 7 * 4 + 1)
        self.assertEqual(struct.unpack_from("<ii", data, 60), (320, 240))
        self.assertEqual(struct.unpack_from("<ii", data, 80), (99, 77))

    def test_extra_block_and_truncation(self):
        data = settings.build({"extra": {"a": 1, "b": 2, "bytes": [1, 2, 3, 4],
                                         "text1": "ab", "text2": ""}})
        self.assertEqual(data[56], 1)
        self.assertEqual(bytes(data[69:72]), b"\x02ab")
        self.assertEqual(len(settings.build({"truncate": 46})), 46)

    def test_an_unknown_field_is_noted_and_left_out(self):
        del fields.NOTES[:]
        self.assertEqual(checked_build("settings", {"frameIntervall": 40}), checked_build("settings", {}))
        told = {note.text() for note in fields.NOTES}
        self.assertEqual(len(told), 1, told)
        self.assertIn("unknown field 'frameIntervall' in a 'settings' entry is left out; did you mean 'frameInterval'?",
                      told.pop())

    def test_the_module_text_lists_every_default(self):
        # An author reads the defaults there; a field added to the record must be listed too.
        text = " ".join(settings.__doc__.split())
        for field, value in list(settings.DEFAULTS.items()) + list(settings.BAR_DEFAULTS.items()):
            with self.subTest(field):
                self.assertRegex(text, rf"\b{field}\b")
                if value and not isinstance(value, list):
                    self.assertIn(f"{field} {value}", text)


if __name__ == "__main__":
    unittest.main()
