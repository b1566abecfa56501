"""urna(1) against the program it describes, and the tools' names.

The man page is made from docs/urna.md at build time (build/docs/urna.1);
rendered with groff it must carry every option `urna --help` lists, every
tool `urna help` lists, every booth keyword of the README's door.cfg table,
every file the door keeps and every exit code. A mistyped tool's name is
answered with the nearest one.
"""

import os
import re
import shutil
import subprocess
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")


def man_page():
    return os.path.join(os.path.dirname(harness.urna_bin()), "docs", "urna.1")


@unittest.skipUnless(shutil.which("groff"), "no groff to render the man page")
class ManualTest(unittest.TestCase):

    def setUp(self):
        if not os.path.exists(man_page()):
            self.skipTest("no man page in the build tree (no Python 3 at configure time)")
        res = subprocess.run(["groff", "-t", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", man_page()],
                             capture_output=True, timeout=60)
        self.assertEqual(res.returncode, 0, res.stderr)
        # Table cells wrap; the words are what counts.
        text = res.stdout.decode("utf-8").replace("\u2010", "-")
        self.text = " ".join(re.sub("[\u2500-\u257f]", " ", text).split())
        self.directory = harness.make_temp_dir()
        self.addCleanup(shutil.rmtree, self.directory, True)

    def urna(self, *args):
        return harness.run_urna(list(args), cwd=self.directory).stdout.decode("utf-8")

    def test_every_option_tool_keyword_file_and_exit_code(self):
        options = set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])\b", self.urna("--help")))
        self.assertIn("--force", options)
        tools = re.findall(r"^  urna (\S+)", self.urna("help"), re.M)
        self.assertIn("close", tools)
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        table = readme.split("The booth's own:")[1].split("\n\n")[1]
        keywords = re.findall(r"^\| `(\w+)`", table, re.M)
        self.assertIn("VoteSecurity", keywords)
        files = ["URNA!.QST", "URNA!.USR", "URNA!.CLS", "URNA!.VOT", "URNA!.LOG", "URNA!.RUN", "door.cfg"]
        for tool in tools:
            options |= set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)\b", self.urna(tool, "--help")))
        for word in sorted(options) + ["urna " + t for t in tools] + keywords + files:
            with self.subTest(word=word):
                self.assertTrue(word in self.text, "urna(1) does not mention %s" % word)
        section = self.text.split("EXIT STATUS")[1]
        for code in ("0", "1", "2", "3", "4", "5", "7", "64", "69"):
            self.assertRegex(section, r"(^| )%s " % code)

    def test_a_mistyped_tool_names_the_nearest(self):
        for word, near in (("lsit", "list"), ("reslts", "results"), ("reopn", "reopen"), ("chekc", "check")):
            with self.subTest(word=word):
                res = harness.run_urna([word], cwd=self.directory)
                self.assertEqual(res.returncode, 64)
                self.assertIn('no tool "%s"; did you mean "%s"?' % (word, near), res.stderr.decode())
        # Asking for a mistyped tool's help names the nearest too.
        res = harness.run_urna(["help", "lsit"], cwd=self.directory)
        self.assertEqual(res.returncode, 64)
        self.assertIn('urna help: no tool "lsit"; did you mean "list"?', res.stderr.decode())
        res = harness.run_urna(["frobnicate"], cwd=self.directory)
        self.assertEqual((res.returncode, res.stderr), (64, b'urna: no tool "frobnicate" (urna help lists the tools)\n'))
        self.assertEqual(os.listdir(self.directory), [])


if __name__ == "__main__":
    harness.main()
