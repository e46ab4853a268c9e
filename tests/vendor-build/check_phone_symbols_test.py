#!/usr/bin/env python3
"""scripts/check-phone-symbols on small libraries built here: calls in the
list pass; a call missing from it, newer than the target or not named in the
document fails, naming the function."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(os.environ.get("BSP_SOURCE_DIR") or
                          os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-phone-symbols")
CXX = os.environ.get("CXX", "c++")
LIST = """target 30
glibc __errno_location __errno
malloc 21
free 21
__errno 21
pthread_cond_clockwait 30
sigtimedwait 23
"""
DOC = "The library calls `malloc`, `free`, errno (`__errno`) and `sigtimedwait`.\n"


class CheckPhoneSymbols(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="check-phone-symbols-test.")
        libdirs = subprocess.run([CXX, "-print-search-dirs"], stdout=subprocess.PIPE,
                                 text=True, check=True).stdout
        dirs = []
        for line in libdirs.splitlines():
            if line.startswith("libraries: ="):
                dirs = line.split("=", 1)[1].split(":")
        # The host's libraries, for a host-built library.
        cls.env = dict(os.environ, NM="nm", BSP_SYSROOT_LIBDIRS=":".join(
            [os.path.realpath(d) for d in dirs if os.path.isdir(d)]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def library(self, name, body):
        src = os.path.join(self.work, name + ".cpp")
        lib = os.path.join(self.work, "lib%s.so" % name)
        with open(src, "w") as f:
            f.write("#include <cerrno>\n#include <csignal>\n#include <cstdlib>\n"
                    "#include <sys/mman.h>\n#include <pthread.h>\n"
                    "extern \"C\" int Entry(void* p) {\n%s\n}\n" % body)
        subprocess.run([CXX, "-shared", "-fPIC", "-O0", "-o", lib, src], check=True)
        return lib

    def check(self, lib, list_text=LIST, doc_text=DOC):
        list_path = os.path.join(self.work, "libc.txt")
        doc_path = os.path.join(self.work, "doc.md")
        with open(list_path, "w") as f:
            f.write(list_text)
        with open(doc_path, "w") as f:
            f.write(doc_text)
        run = subprocess.run([sys.executable, CHECK, "--list", list_path, "--doc", doc_path, lib],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             env=self.env)
        return run.returncode, run.stdout

    def test_listed_calls_pass(self):
        lib = self.library("listed", "free(malloc(16)); return errno;")
        status, out = self.check(lib)
        self.assertEqual(status, 0, out)

    def test_a_new_call_is_named_until_it_is_listed(self):
        lib = self.library("newcall", "free(malloc(16)); return mlockall(MCL_CURRENT);")
        status, out = self.check(lib)
        self.assertEqual(status, 1, out)
        self.assertIn("mlockall", out)
        self.assertIn('add "mlockall <level>"', out)
        status, out = self.check(lib, LIST + "mlockall 21\n", DOC + "And `mlockall`.\n")
        self.assertEqual(status, 0, out)

    def test_a_call_newer_than_the_target_or_undocumented_fails(self):
        lib = self.library("timed", "sigset_t s; sigemptyset(&s);\n"
                           "return sigtimedwait(&s, nullptr, static_cast<timespec*>(p));")
        listed = LIST + "sigemptyset 21\n"
        documented = DOC + "`sigemptyset`\n"
        status, out = self.check(lib, listed.replace("target 30", "target 21"), documented)
        self.assertEqual(status, 1, out)
        self.assertIn("sigtimedwait needs API level 23, later than the 21 targeted", out)
        status, out = self.check(lib, listed, DOC)
        self.assertEqual(status, 1, out)
        self.assertIn("sigemptyset is called but not named", out)
        status, out = self.check(lib, listed, documented)
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
