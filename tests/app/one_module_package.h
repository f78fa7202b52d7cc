// A package of one module for a whole-program test, built from its source by tools/pkgtool.py.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace apptest {

// The package dir/pkg: source as the command script main.asm, or with machine set as the object
// machine's class file; settings adds fields to the settings entry (", \"vibrationAllowed\": 1")
// and more adds entries to the manifest.
inline std::string BuildOneModulePackage(const testsupport::TempDir& dir, const std::string& source, bool machine,
                                         const std::string& settings = "", const std::string& more = "")
{
    dir.Write("main.asm", source);
    const std::string manifest = dir.Write(
        "manifest.json",
        R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4)" + settings + "},\n  " +
            (machine ? R"({"name": "allscripts1.bin", "type": "classfile", "source": "main.asm"})"
                     : R"({"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm"]})") +
            more + "\n]}\n");
    const auto built = testsupport::RunProgram(
        {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "pkg"});
    EXPECT_EQ(built.status, 0) << built.err;
    return dir / "pkg";
}

}  // namespace apptest
