#!/usr/bin/env python3
"""Runs tools/check_includes.py on small trees made for each case: a tree
whose includes point down passes, and each way of breaking the layers or
making a cycle fails with a line that names the include."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "check_includes.py")

# A tree that keeps every rule: a program over a command over the store
# over the platform, with a test that may include anything.
GOOD = {
    "src/entry.cc": '#include "task_operations.h"\n',
    "src/task_operations.h": '#include "store/store.h"\n',
    "src/store/store.h": '#include "files.h"\n#include "model/task.h"\n',
    "src/store/store_test.cc": '#include "entry.h"\n',
    "src/model/task.h": '#include "error.h"\n',
    "src/files.h": '#include "error.h"\n',
    "src/files_posix.cc": '#include "files.h"\n#include "ascii.h"\n',
    "src/error.h": "",
    "src/ascii.h": "",
    "src/entry.h": "",
    "tests/e2e/harness.cc": '#include "entry.h"\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_whose_includes_point_down_passes(self):
        status, out = run(GOOD)
        self.assertEqual(status, 0, out)

    def test_each_broken_rule_fails_and_names_the_include(self):
        cases = [
            ("the store includes a command",
             {"src/store/store.cc": '#include "task_operations.h"\n'},
             "include up a layer: src/store/store.cc (the store) includes "
             "src/task_operations.h (the commands)"),
            ("the platform includes the store, through a platform file",
             {"src/files_linux.cc": '#include "store/store.h"\n'},
             "include up a layer: src/files_linux.cc (the platform) includes "
             "src/store/store.h (the store)"),
            ("a module no layer names",
             {"src/stray.cc": '#include "error.h"\n'},
             "module in no layer: src/stray (give it one in LAYERS in "
             "tools/check_includes.py)"),
            ("a cycle within one layer",
             {"src/store/a.h": '#include "store/b.h"\n',
              "src/store/b.h": '#include "store/a.h"\n'},
             "include cycle: src/store/a -> src/store/b -> src/store/a"),
        ]
        for what, added, line in cases:
            with self.subTest(what):
                status, out = run({**GOOD, **added})
                self.assertEqual(status, 1, out)
                self.assertIn(line, out.splitlines())


if __name__ == "__main__":
    unittest.main()
