import tempfile
import unittest

import check_layers
from tests.file_tree import write_tree


class LayerCheck(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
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

    def test_upward_class_names(self):
        control = {"platform/engine_control.h": "class CEngineControl : public Base {\n};\n"}
        cases = [
            ("forward declaration", "core/a.h", "class CEngineControl;\n", [("core/a.h", "platform")]),
            ("pointer parameter", "scene/a.cpp", "void F(CEngineControl* owner);\n", [("scene/a.cpp", "platform")]),
            ("const reference member", "vm/a.h", "struct A {\n    const CEngineControl &c;\n};\n",
             [("vm/a.h", "platform")]),
            ("declared and pointed to: one finding", "net/a.h", "class CEngineControl;\nCEngineControl* p;\n",
             [("net/a.h", "platform")]),
            ("the owning layer and those above", "app/a.cpp", "class CEngineControl;\nCEngineControl* p;\n", []),
            ("a comment or a text is no use", "core/b.cpp",
             '// CEngineControl* in platform\nconst char* t = "CEngineControl*";\n', []),
            ("a value is no pointer", "core/c.cpp", "int n = CEngineControlCount * 2;\n", []),
            ("a nested class of the same name", "graphics/a.h",
             "class Reader {\n    class CEngineControl {\n    };\n    CEngineControl* c;\n};\n", []),
        ]
        for label, name, text, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.check({**control, name: text}), expected)


if __name__ == "__main__":
    unittest.main()
