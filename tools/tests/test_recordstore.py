import os
import unittest

import pkgtool
from pkglib import recordarea, recordstore


class RecordStoreTest(unittest.TestCase):
    def setUp(self):
        self.ctx = pkgtool.Context(os.path.dirname(os.path.abspath(__file__)))

    def test_one_record_store_bytes(self):
        data = recordstore.build({"records": [{"hex": "61 62 63"}]}, self.ctx)
        self.assertEqual(data, bytes.fromhex("01000000 02000000 01000000 03000000 616263"))

    def test_empty_store(self):
        self.assertEqual(recordstore.build({}, self.ctx), bytes.fromhex("00000000 01000000"))

    def test_ids_follow_the_previous_and_next_id_the_largest(self):
        data = recordstore.build({"records": [{"text": "a"}, {"id": 7, "text": "b"}, {"text": "c"}]},
                                 self.ctx)
        self.assertEqual(data[:8], bytes.fromhex("03000000 09000000"))
        self.assertEqual(data[8:], bytes.fromhex("01000000 01000000 61 07000000 01000000 62"
                                                 "08000000 01000000 63"))

    def test_blob_is_record_one(self):
        data = recordstore.build({"blob": {"hex": "ff 00"}}, self.ctx)
        self.assertEqual(data, bytes.fromhex("01000000 02000000 01000000 02000000 ff00"))

    def test_damage_fields(self):
        data = recordstore.build({"count": 5, "next_id": 2,
                                  "records": [{"text": "x", "length": -3}], "truncate": 14}, self.ctx)
        self.assertEqual(data, bytes.fromhex("05000000 02000000 01000000 fdff"))


if __name__ == "__main__":
    unittest.main()


class RecordAreaTest(unittest.TestCase):
    def setUp(self):
        self.ctx = pkgtool.Context(".")

    def test_slots_and_lines_in_one_byte_units(self):
        data = recordarea.build({"size": 8, "area": {"slots": {"3": 0x1234, "0": -1}}, "lines": ["ab", ""]})
        self.assertEqual(data, bytes.fromhex("efbeadde 08000000 02000000 ffff0000 00003412"
                                             "0200 6162 0000"))

    def test_two_byte_units_carry_the_next_character(self):
        data = recordarea.build({"area": {"hex": "01"}, "lines": ["xyz"], "systemFont": True})
        self.assertEqual(data[12:], bytes.fromhex("01 0300 7879 797a 7a00"))

    def test_a_slot_outside_the_area_is_refused(self):
        with self.assertRaises(SystemExit):
            recordarea.build({"size": 4, "area": {"slots": {"2": 1}}})

    def test_as_a_store_member(self):
        data = recordstore.build({"records": [{"type": "recordarea", "size": 2}]}, self.ctx)
        self.assertEqual(data[8:16], bytes.fromhex("01000000 0e000000"))
