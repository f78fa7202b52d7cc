import pathlib
import tempfile
import unittest

import check_layers


class LayerCheck(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = pathlib.Path(root) / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            return check_layers.violations(root)

    def test_includes(self):
        cases = [
            ("down is fine", "scene/a.cpp", '#include "graphics/image.h"\n', []),
            ("own folder is fine", "graphics/a.h", '#include "graphics/b.h"\n', []),
            ("system headers are not layers", "core/a.cpp", "#include <vector>\n", []),
            ("graphics reaching platform", "graphics/a.cpp", '#include "platform/engine_control.h"\n',
             [("graphics/a.cpp", "platform")]),
            ("scene reaching script", "scene/level.cpp", '  #  include "script/x.h"\n',
             [("scene/level.cpp", "script")]),
            ("siblings stay apart", "audio/a.cpp", '#include "net/http_worker.h"\n', [("audio/a.cpp", "net")]),
            ("script and vm stay apart", "vm/a.cpp", '#include "script/x.h"\n', [("vm/a.cpp", "script")]),
            ("host knows no engine", "host/a.cpp", '#include "core/log.h"\n', [("host/a.cpp", "core")]),
            ("core reaching scene", "core/a.h", '#include "scene/scene_context.h"\n', [("core/a.h", "scene")]),
        ]
        for label, name, text, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.check({name: text}), expected)


if __name__ == "__main__":
    unittest.main()
