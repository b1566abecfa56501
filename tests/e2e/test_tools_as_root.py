"""The sysop tools run as root (from cron, say) in a door directory that the
doors' account owns: whatever file a tool makes there stays usable by that
account, and a refusal names the file that was refused.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from booth_files import question, voter

NOBODY = 65534


class RootMadeFilesTest(unittest.TestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.dir = tempfile.mkdtemp(prefix="urna-root-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        harness.write_file(self.dir, "URNA!.QST", question("Zero", ["A"], votes=[1]) +
                           question("One", ["A"], deleted=1) + question("Two", ["A"]))
        harness.write_file(self.dir, "URNA!.USR", voter("Ann", [0]) + voter("Bob"))
        for name in ("", "URNA!.QST", "URNA!.USR"):
            os.chown(os.path.join(self.dir, name), NOBODY, NOBODY)

    def urna(self, args, user=None):
        res = subprocess.run([harness.urna_bin()] + args, cwd=self.dir, user=user, capture_output=True,
                             timeout=60)
        return res.returncode, res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")

    def test_files_a_tool_makes_as_root_belong_to_the_directory_owner(self):
        """close makes URNA!.CLS, prune and reclaim make URNA!.RUN: made by root,
        they must not shut the doors' account out of its own tools."""
        for args in (["close", "3"], ["prune"], ["reclaim"]):
            with self.subTest(args=args):
                code, text = self.urna(args)
                self.assertEqual(code, 0, text)
        for name in sorted(os.listdir(self.dir)):
            with self.subTest(name=name):
                self.assertEqual(os.lstat(os.path.join(self.dir, name)).st_uid, NOBODY)
        for args in (["reopen", "2"], ["close", "1"], ["prune"], ["reclaim"]):
            with self.subTest(args=args, user=NOBODY):
                code, text = self.urna(args, user=NOBODY)
                self.assertEqual(code, 0, text)

    def test_a_journal_refused_is_named_as_the_journal(self):
        """A journal planted as a link out of the directory, or made by another
        account: every tool that would use it refuses, naming URNA!.JNL and why."""
        outside = tempfile.mkdtemp(prefix="urna-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        harness.write_file(outside, "precious", b"precious")
        journal = os.path.join(self.dir, "URNA!.JNL")
        before = harness.read_bytes(os.path.join(self.dir, "URNA!.QST"))
        tools = [(["delete", "1"], 1), (["undelete", "2"], 1), (["prune"], 1), (["reclaim"], 1), (["results"], 1),
                 (["list"], 1), (["check"], 2)]
        for planted, why in (("link out", "Too many levels of symbolic links"),
                             ("another account", "URNA!.JNL belongs to another account than the door "
                                                 "directory's owner")):
            if os.path.lexists(journal):
                os.unlink(journal)
            if planted == "link out":
                os.symlink(os.path.join(outside, "precious"), journal)
            else:
                harness.write_file(self.dir, "URNA!.JNL", b"planted")
                os.chown(journal, 1234, 1234)
            for args, code in tools:
                with self.subTest(planted=planted, args=args):
                    got, text = self.urna(args)
                    self.assertEqual(got, code, text)
                    self.assertIn("URNA!.JNL: " + why, text)
                    self.assertNotIn("URNA!.QST", text)
        self.assertEqual(harness.read_bytes(os.path.join(outside, "precious")), b"precious")
        self.assertEqual(harness.read_bytes(journal), b"planted")
        self.assertEqual(harness.read_bytes(os.path.join(self.dir, "URNA!.QST")), before)

if __name__ == "__main__":
    harness.main()
