"""The real door started the way a BBS starts it: a drop file written by the
BBS (CR LF lines) in the door's directory, no --local. For every format the
status line must show the caller from the file, and after the caller leaves
with E the drop file must hold exactly the expected bytes: the ones written
back (CHAIN.TXT, SFDOORS.DAT, DOOR.SYS) as the BBS wrote them, since the
caller used no time, EXITINFO.BBS with the time left, the others
untouched. Also the search rules seen from outside (the node's own DORINFO
file, --dropfile naming a file elsewhere) and the start without any drop
file.
"""

import os
import shutil
import subprocess

import harness

MENU = "Select Command"
NO_DROP_FILE = "Critical Error [Portico]: Unable to read door information (drop) file.\n\n"


def fixture(*parts):
    return os.path.join(harness.fixtures_dir(), "dropfiles", *parts)


class DropFileRoundTripTest(harness.DoorTestCase):
    # (fixture files, name on the status line, the caller's location there)
    CASES = [
        (["DORINFO1.DEF"], "Doris Day", "Cincinnati"),
        (["CHAIN.TXT"], "Alice Cooper", ""),
        (["SFDOORS.DAT"], "Bruce Wayne", "Gotham"),
        (["DOOR.SYS"], "Carl Sagan", "Ithaca, NY"),
        (["short/door.sys"], "Bob Dylan", ""),
        (["CALLINFO.BBS"], "Ann Lee", "Paris"),
        (["door32.sys"], "Grace Hopper", ""),
        (["withexit/DOOR.SYS", "withexit/EXITINFO.BBS"], "Ada Lovelace", "London"),
    ]

    def copy_in(self, files):
        for name in files:
            shutil.copy(fixture(name), os.path.join(self.dir, os.path.basename(name)))

    def test_each_format_is_read_shown_and_written_back(self):
        for files, name, location in self.CASES:
            with self.subTest(files[0]):
                self.fresh_dir()
                self.copy_in(files)
                door = self.open_door(args=["--console"])
                door.wait_for_text(MENU, timeout=15)
                # Without a location the line leaves out " of ".
                shown = "%s of %s" % (name, location) if location else name
                door.wait_for_text(shown + " at 0 BPS", timeout=10)
                door.send_text("E")
                self.assertEqual(door.wait_exit(15), 0)
                for f in files:
                    with open(fixture(f + ".expected"), "rb") as e:
                        expected = e.read()
                    actual = harness.read_bytes(os.path.join(self.dir, os.path.basename(f)))
                    self.assertEqual(actual, expected, "%s after the exit" % f)

    def test_sysop_drop_to_bbs_writes_back_too(self):
        self.copy_in(["CHAIN.TXT"])
        door = self.open_door(args=["--console"])
        door.wait_for_text("Alice Cooper", timeout=15)
        door.send_key("M-d")
        self.assertEqual(door.wait_exit(15), 5)
        with open(fixture("CHAIN.TXT.expected"), "rb") as e:
            self.assertEqual(harness.read_bytes(self.path("CHAIN.TXT")), e.read())


class DropFileSearchTest(harness.DoorTestCase):
    def dorinfo(self, first):
        return "".join(l + "\r\n" for l in
                       ["BBS", "SYS", "OP", "COM0", "0", "0", first, "", "here", "1", "10", "25"])

    def test_node_option_picks_the_nodes_own_dorinfo_file(self):
        harness.write_file(self.dir, "DORINFO1.DEF", self.dorinfo("PLAIN"))
        harness.write_file(self.dir, "dorinfo3.def", self.dorinfo("THIRD"))
        door = self.open_door(args=["--console", "--node", "3"])
        door.wait_for_text("Third of Here", timeout=15)
        door.wait_for_text("[Node: 3]", timeout=5)
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), 0)

    def test_dropfile_option_names_a_file_elsewhere(self):
        elsewhere = os.path.join(self.dir, "node7")
        os.mkdir(elsewhere)
        shutil.copy(fixture("SFDOORS.DAT"), os.path.join(elsewhere, "sfdoors.dat"))
        harness.write_file(self.dir, "DORINFO1.DEF", self.dorinfo("NOT ME"))
        door = self.open_door(args=["--console", "--dropfile", os.path.join(elsewhere, "sfdoors.dat")])
        door.wait_for_text("Bruce Wayne of Gotham", timeout=15)
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), 0)
        with open(fixture("SFDOORS.DAT.expected"), "rb") as e:
            self.assertEqual(harness.read_bytes(os.path.join(elsewhere, "sfdoors.dat")), e.read())

    def test_without_a_drop_file_the_door_says_so_and_ends(self):
        for content in (None, "ONLY ONE LINE\r\n"):
            with self.subTest(content=content):
                self.fresh_dir()
                if content:
                    harness.write_file(self.dir, "DOOR.SYS", content)
                r = subprocess.run([harness.urna_bin()], cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=15)
                self.assertEqual(r.returncode, 69)
                self.assertTrue(r.stdout.decode("cp437").startswith(NO_DROP_FILE))
                if content:
                    self.assertEqual(harness.read_text(self.path("DOOR.SYS")), content)


if __name__ == "__main__":
    harness.main()
