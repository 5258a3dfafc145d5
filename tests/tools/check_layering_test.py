"""scripts/check-layering.py on small trees: derived allowances, breaks, the known-breaks list
and table errors. Run by CTest (layering_check_test) with the standard library only."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-layering.py")

TABLE = """\
    low        ->
    mid        -> low
    top        -> mid
    side       ->
    app/*      never -> side
    app/one    -> top
    tests      -> *
"""


class LayeringCheck(unittest.TestCase):
    def tree(self, files, table=TABLE, known=""):
        root = tempfile.mkdtemp(prefix="kavrel-layering-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        files = dict(files)
        files["docs/architecture.md"] = ("# Layers\n\n<!-- layering table -->\n```text\n"
                                         + textwrap.dedent(table) + "```\n")
        files["scripts/layering-known-breaks.txt"] = known
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    def run_check(self, root, *args):
        result = subprocess.run([sys.executable, SCRIPT, "--root", root, *args],
                                capture_output=True, text=True, check=False)
        return result.returncode, result.stdout + result.stderr

    def test_derived_allowances_pass_and_a_break_names_file_folders_and_rule(self):
        root = self.tree({
            "low/a.h": "",
            "mid/b.h": '#include "low/a.h"\n',
            # top may include low through mid; a bare include resolves beside the file.
            "top/c.cpp": '#include "low/a.h"\n#include "c.h"\n',
            "top/c.h": "",
            "tests/t.cpp": '#include "app/one/x.h"\n#include "side/s.h"\n',
            "app/one/x.h": '#include "top/c.h"\n',
            "side/s.h": "",
        })
        self.assertEqual(self.run_check(root)[0], 0)

        with open(os.path.join(root, "low/a.h"), "w", encoding="utf-8") as f:
            f.write('// first line\n#include "mid/b.h"\n')
        code, out = self.run_check(root)
        self.assertEqual(code, 1)
        self.assertIn('low/a.h:2: #include "mid/b.h": low -> mid breaks the rule '
                      "'low -> (nothing)'", out)
        self.assertIn("folder cycle among low, mid", out)
        self.assertIn("low -> mid -> low", out)

        code, out = self.run_check(root, "--graph")
        self.assertEqual(code, 0)
        self.assertIn("low -> mid (1, BREAK)", out)

    def test_known_breaks_are_accepted_until_they_no_longer_occur(self):
        files = {"low/a.h": '#include "mid/b.h"\n', "mid/b.h": ""}
        known = "# to be removed\nlow -> mid   # a.h\n"
        self.assertEqual(self.run_check(self.tree(files, known=known))[0], 0)

        files["low/a.h"] = ""
        code, out = self.run_check(self.tree(files, known=known))
        self.assertEqual(code, 1)
        self.assertIn("layering-known-breaks.txt:2: low -> mid no longer occurs", out)

    def test_table_errors(self):
        cases = [
            ("a cycle", "a -> b\nb -> a\n", "the table has a cycle"),
            ("a never rule reached through another folder",
             "side ->\nmid -> side\napp/one -> mid\napp/* never -> side\n",
             "app/one may reach side"),
            ("an unknown folder", "a -> nowhere\n", "'nowhere' names no folder"),
            ("a line without an arrow", "a b\n", "expected 'folder -> folders'"),
        ]
        for name, table, message in cases:
            with self.subTest(name):
                code, out = self.run_check(self.tree({}, table=table))
                self.assertEqual(code, 1)
                self.assertIn(message, out)

    def test_includes_outside_the_table_or_the_tree_are_reported(self):
        root = self.tree({"low/a.h": '#include "other/x.h"\n#include "missing.h"\n',
                          "other/x.h": ""})
        code, out = self.run_check(root)
        self.assertEqual(code, 1)
        self.assertIn("low/a.h:1: other/x.h is in no folder of the layering table", out)
        self.assertIn('low/a.h:2: "missing.h" is not a file of the tree', out)


if __name__ == "__main__":
    unittest.main()
