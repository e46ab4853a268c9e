#!/usr/bin/env python3
"""scripts/check-android-bp: it passes on this tree and fails, naming what to
change, when Android.bp and CMake's build of the library part."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(os.environ.get("BSP_SOURCE_DIR") or
                          os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-android-bp")
with open(os.path.join(SOURCE, "Android.bp"), encoding="utf-8") as f:
    BLUEPRINT = f.read()


def run_check(*args):
    run = subprocess.run([sys.executable, CHECK] + list(args), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    return run.returncode, run.stdout + run.stderr


class CheckAndroidBp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="check-android-bp-test.")
        cls.model = os.path.join(cls.work, "model")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def check_blueprint(self, text):
        path = os.path.join(self.work, "Android.bp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return run_check("--source", SOURCE, "--bp", path, "--build-dir", self.model)

    def edited(self, old, new):
        self.assertIn(old, BLUEPRINT, "Android.bp no longer holds the text this case edits")
        return BLUEPRINT.replace(old, new, 1)

    def test_this_tree_agrees(self):
        status, out = run_check()
        self.assertEqual(status, 0, out)
        self.assertIn("agrees with CMake", out)

    def test_source_added_to_cmake_alone_is_named(self):
        # A copy of the tree in which utils/ builds one more source.
        tree = os.path.join(self.work, "tree")
        shutil.copytree(SOURCE, tree, symlinks=True,
                        ignore=lambda d, names: [n for n in names if d == SOURCE and
                                                 n in ("build", "out", ".git")])
        with open(os.path.join(tree, "utils", "extra_helper.cpp"), "w") as f:
            f.write("int ExtraHelper() { return 0; }\n")
        with open(os.path.join(tree, "utils", "CMakeLists.txt"), "a") as f:
            f.write("target_sources(bsp_utils PRIVATE extra_helper.cpp)\n")
        status, out = run_check("--source", tree)
        self.assertEqual(status, 1, out)
        self.assertIn('add "utils/extra_helper.cpp" to srcs', out)
        self.assertIn("utils/CMakeLists.txt", out)
        self.assertIn("differ in 1 place(s)", out)

    def test_each_difference_says_what_to_change(self):
        cases = [
            ("a source CMake does not build",
             self.edited('"utils/at_parser.cpp",', '"utils/at_parser.cpp", "utils/gone.cpp",'),
             "lists utils/gone.cpp in srcs, which CMake does not build"),
            ("a source listed twice",
             self.edited('"utils/at_parser.cpp",', '"utils/at_parser.cpp", "utils/at_parser.cpp",'),
             "lists utils/at_parser.cpp twice"),
            ("a library CMake links is missing",
             self.edited('"libtinyxml2",', ""), 'add "libtinyxml2" to shared_libs'),
            ("a library CMake does not link",
             self.edited('"liblog",', '"liblog", "libcutils",'), "links libcutils, which CMake"),
            ("a static library", self.edited("cpp_std:", 'static_libs: ["libfoo"],\n    cpp_std:'),
             "has libfoo in static_libs"),
            ("the exported folder is missing",
             self.edited('export_include_dirs: ["include", "include/adapters"],',
                         'export_include_dirs: ["include"],'),
             'add it to export_include_dirs'),
            ("an include folder CMake does not use",
             self.edited('export_include_dirs: ["include", "include/adapters"],',
                         'export_include_dirs: ["include", "include/adapters", "platform"],'),
             '"platform" in export_include_dirs, which CMake does not export'),
            ("the library's own folder is off the path",
             self.edited("include_build_directory: true,", "include_build_directory: false,"),
             'include folder "." on the library\'s compile lines; add it to local_include_dirs'),
            ("a warning CMake compiles with is missing",
             self.edited('"-Wthread-safety",', ""), 'add "-Wthread-safety" to cflags'),
            ("the version script is missing",
             self.edited('version_script: "cmake/bspadaptee.map",', ""),
             'set version_script: "cmake/bspadaptee.map"'),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                status, out = self.check_blueprint(text)
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)

    def test_unreadable_description_is_not_a_pass(self):
        for name, text in [("syntax", BLUEPRINT.replace("srcs: [", "srcs: (", 1)),
                           ("no module", 'cc_library_shared { name: "libother" }\n')]:
            with self.subTest(name):
                status, out = self.check_blueprint(text)
                self.assertEqual(status, 2, out)

    def test_variables_defaults_and_arch_are_read(self):
        # The same module written with a variable, a defaults module and an
        # arm64 section still agrees.
        text = self.edited("cc_library_shared {", 'warnings = ["-Wall"]\n'
                           'cc_defaults {\n    name: "bsp_defaults",\n    cflags: warnings,\n}\n'
                           'cc_library_shared {\n    defaults: ["bsp_defaults"],')
        text = text.replace('        "-Wall",\n', "", 1)
        text = text.replace('            enabled: true,\n', '            enabled: true,\n'
                            '            srcs: ["utils/band_map.cpp"],\n', 1)
        text = text.replace('        "utils/band_map.cpp",\n', "", 1)
        status, out = self.check_blueprint(text)
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
