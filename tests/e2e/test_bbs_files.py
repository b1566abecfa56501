"""The files the door shares with the BBS, seen from outside on the real
binary: the write-back into the BBS's own drop file and EXITINFO.BBS (owner,
group, mode and hard links kept, with the BBS and the door under different
accounts; a write-protected file refused; a file deleted during the call
not made again), the newest of two spellings of one name, drop-file paths
far longer than a DOS path, a custom drop file below a directory, the
menu-stack pointer of EXITINFO.BBS, the command line winning over door.cfg,
and a start that fails: its exit code and what it tells the sysop.
"""

import os
import shutil
import stat
import subprocess
import time

import harness

MENU = "Select Command"
NO_DROP_FILE = "Critical Error [Portico]: Unable to read door information (drop) file.\n\n"
# The door's errorlevels and the command line's code: a failed start is none of them.
DOOR_CODES = {0, 1, 2, 3, 4, 5, 6, 64}

BBS_UID, DOOR_UID, SHARED_GID = 2002, 2001, 2000


def fixture(*parts):
    return os.path.join(harness.fixtures_dir(), "dropfiles", *parts)


def door_sys(name, minutes=40):
    """A 5-line DOOR.SYS for a local call (port -1)."""
    return "".join(l + "\r\n" for l in [name, "0", "0", str(minutes), "G"])


def set_age(path, days):
    t = time.time() - days * 86400
    os.utime(path, (t, t))


class BbsFileTestCase(harness.DoorTestCase):
    def second_account(self):
        """setpriv and its arguments that run a program as the door's account
        (its own group, and the group it shares with the BBS); the test is
        skipped, with the reason, where that cannot be done."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run the door as a second account with setpriv")
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("setpriv (util-linux) is not installed")
        drop_to_door = ["--reuid=%d" % DOOR_UID, "--regid=%d" % DOOR_UID, "--groups=%d" % SHARED_GID]
        probe = subprocess.run([setpriv] + drop_to_door + ["true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=15)
        if probe.returncode != 0:
            self.skipTest("setpriv cannot change to a second account here: %s"
                          % probe.stderr.decode(errors="replace").strip())
        try:
            os.chown(self.dir, BBS_UID, SHARED_GID)
            os.chown(self.dir, 0, 0)
        except OSError as e:
            self.skipTest("files cannot be given to a second account here: %s" % e)
        return setpriv, drop_to_door

    def private_copy_of_the_binary(self):
        """The binary where the second account can run it (the build tree
        may be below a directory only root can enter)."""
        os.chmod(self.dir, 0o755)
        binary = os.path.join(self.dir, "urna")
        shutil.copy(harness.urna_bin(), binary)
        os.chmod(binary, 0o755)
        return binary

    def run_to_menu_and_exit(self, door, shown, code=0):
        """Waits for the caller on the status line, leaves with E."""
        door.wait_for_text(MENU, timeout=15)
        door.wait_for_text(shown, timeout=10)
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), code)

    def assert_door_sys_written_back(self, path, text):
        """The door wrote `path` back (a file made a day old before the
        call is new again) and, the caller having used no time, with the
        BBS's own text."""
        self.assertEqual(harness.read_text(path), text, path)
        self.assertGreater(os.path.getmtime(path), time.time() - 3600, path)


class WriteBackTest(BbsFileTestCase):
    def test_bbs_and_door_under_different_accounts(self):
        """The BBS's files (one account, a shared group, 0660 in a 0770
        directory) come back with the BBS's owner, group, mode and hard
        links, holding the new text, when the door runs as another account
        of that group."""
        setpriv, drop_to_door = self.second_account()
        binary = self.private_copy_of_the_binary()
        doors = os.path.join(self.dir, "door")
        os.mkdir(doors)
        os.chown(doors, DOOR_UID, DOOR_UID)
        cases = [
            (["CHAIN.TXT"], "Alice Cooper"),
            (["withexit/DOOR.SYS", "withexit/EXITINFO.BBS"], "Ada Lovelace"),
        ]
        for n, (files, name) in enumerate(cases):
            with self.subTest(files[-1]):
                node = os.path.join(self.dir, "node%d" % n)
                os.mkdir(node)
                os.chown(node, BBS_UID, SHARED_GID)
                os.chmod(node, 0o770)
                before = {}
                for f in files:
                    path = os.path.join(node, os.path.basename(f))
                    shutil.copy(fixture(f), path)
                    os.chown(path, BBS_UID, SHARED_GID)
                    os.chmod(path, 0o660)
                    os.link(path, path + ".lnk")
                    before[path] = os.stat(path).st_ino
                door = self.open_door(binary=setpriv, cwd=doors,
                                      args=drop_to_door + [binary, "--console", "-d", node])
                self.run_to_menu_and_exit(door, name)
                written = os.path.join(node, os.path.basename(files[-1]))
                with open(fixture(files[-1] + ".expected"), "rb") as e:
                    self.assertEqual(harness.read_bytes(written), e.read())
                for path, inode in before.items():
                    st = os.stat(path)
                    self.assertEqual((st.st_uid, st.st_gid), (BBS_UID, SHARED_GID), path)
                    self.assertEqual(stat.S_IMODE(st.st_mode), 0o660, path)
                    self.assertEqual((st.st_ino, st.st_nlink), (inode, 2), path)
                    self.assertEqual(harness.read_bytes(path + ".lnk"), harness.read_bytes(path))
                self.assertEqual(sorted(os.listdir(node)),
                                 sorted([os.path.basename(p) for p in before] +
                                        [os.path.basename(p) + ".lnk" for p in before]))

    def test_write_protected_drop_file_is_left_alone(self):
        """A CHAIN.TXT without write permission in a directory the door may
        write is not replaced, whichever account the door runs under; the
        log says why the BBS got nothing back."""
        chain = self.path("CHAIN.TXT")
        shutil.copy(fixture("CHAIN.TXT"), chain)
        os.chmod(chain, 0o444)
        original = harness.read_bytes(chain)
        door = self.open_door(args=["--console"])
        self.run_to_menu_and_exit(door, "Alice Cooper")
        self.assertEqual(harness.read_bytes(chain), original)
        self.assertEqual(stat.S_IMODE(os.stat(chain).st_mode), 0o444)
        events = self.log_events()
        self.assertTrue(any(e.startswith("Unable to write back ") and "CHAIN.TXT" in e
                            for e in events), events)
        self.assertTrue(events[-1].startswith("Exiting door"), events)

    def test_drop_file_deleted_during_the_call_is_not_made_again(self):
        """Whoever removed the BBS's file during the call meant it: the door
        does not put a file of its own account and mode in its place."""
        for name in ("CHAIN.TXT", "EXITINFO.BBS"):
            with self.subTest(name):
                self.fresh_dir()
                for f in (["CHAIN.TXT"] if name == "CHAIN.TXT"
                          else ["withexit/DOOR.SYS", "withexit/EXITINFO.BBS"]):
                    shutil.copy(fixture(f), self.path(os.path.basename(f)))
                door = self.open_door(args=["--console"])
                door.wait_for_text(MENU, timeout=15)
                os.remove(self.path(name))
                door.send_text("E")
                self.assertEqual(door.wait_exit(15), 0)
                self.assertFalse(os.path.exists(self.path(name)))
                self.assertIsNone(harness.find_file(self.dir, name))
                self.assertTrue(any(e.startswith("Unable to write back ") for e in self.log_events()))


class SearchTest(BbsFileTestCase):
    def test_newest_of_two_spellings_wins(self):
        """DOOR.SYS left 30 days ago beside today's door.sys: today's caller
        is shown and written back, the old file is not touched."""
        stale = harness.write_file(self.dir, "DOOR.SYS", door_sys("STALE CALLER"))
        fresh = harness.write_file(self.dir, "door.sys", door_sys("FRESH CALLER"))
        set_age(stale, 30)
        set_age(fresh, 1)
        door = self.open_door(args=["--console"])
        self.run_to_menu_and_exit(door, "Fresh Caller")
        self.assertEqual(harness.read_text(stale), door_sys("STALE CALLER"))
        self.assertLess(os.path.getmtime(stale), time.time() - 86400)
        self.assert_door_sys_written_back(fresh, door_sys("FRESH CALLER"))

    def test_long_paths_through_every_way_of_giving_them(self):
        """A node directory whose drop-file path runs to several hundred
        characters, given with -d (the file or its directory), with BBSDir
        in door.cfg, and through the BBS environment variable."""
        deep = self.dir
        for i in range(5):
            deep = os.path.join(deep, chr(ord("a") + i) * 100)
        os.makedirs(deep)
        drop = os.path.join(deep, "DOOR.SYS")
        ways = [
            ("-d file", ["-d", drop], None, None),
            ("-d directory", ["--dropfile", deep], None, None),
            ("BBSDir", [], ["BBSDir " + deep], None),
            ("environment", [], None, {"BBS": deep}),
        ]
        for what, args, cfg, env in ways:
            with self.subTest(what):
                harness.write_file(deep, "DOOR.SYS", door_sys("DEEP CALLER"))
                set_age(drop, 1)
                cfg_path = self.path("door.cfg")
                if os.path.exists(cfg_path):
                    os.remove(cfg_path)
                if cfg:
                    harness.write_cfg(self.dir, cfg, crlf=True)
                door = self.open_door(args=["--console"] + args, env=env)
                self.run_to_menu_and_exit(door, "Deep Caller")
                self.assert_door_sys_written_back(drop, door_sys("DEEP CALLER"))

    def test_door_dir_from_a_long_starting_directory(self):
        """The BBS starts the door in a node directory of a long path and
        door.cfg sends it to a DoorDir of a long path: the data files and
        the log are kept there, the exit goes back to the node directory, so
        the node's CHAIN.TXT gets the caller's time, and the CHAIN.TXT
        another node keeps in the door directory is left alone."""
        node, doors = self.path("node"), self.path("doors")
        for i in range(3):
            node = os.path.join(node, chr(ord("a") + i) * 200)
            doors = os.path.join(doors, chr(ord("a") + i) * 200)
        os.makedirs(node)
        os.makedirs(doors)
        shutil.copy(fixture("CHAIN.TXT"), os.path.join(node, "CHAIN.TXT"))
        other = harness.write_file(doors, "CHAIN.TXT", b"another node's file\r\n")
        harness.write_cfg(node, ["DoorDir " + doors], crlf=True)
        door = self.open_door(args=["--console"], cwd=node)
        self.run_to_menu_and_exit(door, "Alice Cooper")
        with open(fixture("CHAIN.TXT.expected"), "rb") as e:
            self.assertEqual(harness.read_bytes(os.path.join(node, "CHAIN.TXT")), e.read())
        self.assertEqual(harness.read_bytes(other), b"another node's file\r\n")
        self.assertTrue(os.path.exists(os.path.join(doors, "URNA!.LOG")))

    def test_custom_drop_file_below_a_directory(self):
        """CustomFileName with a directory part, in DOS and Linux form, is
        joined to the searched directory."""
        os.makedirs(self.path("bbs/sub"))
        harness.write_file(self.path("bbs/sub"), "X.INF", "WENDY DARLING\r\nLondon\r\n")
        for name in ("sub\\X.INF", "sub/X.INF"):
            with self.subTest(name):
                harness.write_cfg(self.dir, ["BBSDir bbs", "CustomFileName " + name,
                                             "CustomFileLine UserName", "CustomFileLine City"],
                                  crlf=True)
                door = self.open_door(args=["--console"])
                self.run_to_menu_and_exit(door, "Wendy Darling of London")

    def test_menu_stack_pointer_is_written_back_as_the_bbs_wrote_it(self):
        """A 644-byte EXITINFO.BBS whose menu-stack pointer is 25 (beyond
        the 20 entries of the record): the byte comes back as 25, and the
        record's other bytes as they were."""
        harness.write_file(self.dir, "DOOR.SYS", door_sys("MENU CALLER"))
        record = bytearray(644)
        name = b"Menu Caller"
        record[241] = len(name)
        record[242:242 + len(name)] = name
        record[454] = 25
        for k in range(20):
            entry = ("M%d" % k).encode()
            record[455 + k * 9] = len(entry)
            record[456 + k * 9:456 + k * 9 + len(entry)] = entry
        record[635] = 4
        record[636:640] = b"MAIN"
        path = harness.write_file(self.dir, "EXITINFO.BBS", bytes(record))
        door = self.open_door(args=["--console"])
        self.run_to_menu_and_exit(door, "Menu Caller")
        after = harness.read_bytes(path)
        self.assertEqual(len(after), 644)
        self.assertEqual(after[454], 25)
        self.assertEqual(after[453:], bytes(record[453:]))


class CommandLineTest(BbsFileTestCase):
    def test_command_line_wins_over_door_cfg(self):
        """A door.cfg shared by every node names a BBSDir and a Node; the
        BBS's -d and -n for this call win, and TASK wins over both."""
        for d in ("cfgdir", "node3"):
            os.mkdir(self.path(d))
        harness.write_file(self.path("cfgdir"), "DOOR.SYS", door_sys("CONFIG CALLER"))
        harness.write_file(self.path("node3"), "DOOR.SYS", door_sys("NODE CALLER"))
        harness.write_cfg(self.dir, ["BBSDir cfgdir", "Node 7"], crlf=True)
        cases = [
            ([], None, "Config Caller", 7),
            (["-d", "node3", "-n", "3"], None, "Node Caller", 3),
            (["-n", "3"], None, "Config Caller", 3),
            (["-d", "node3", "-n", "3"], {"TASK": "5"}, "Node Caller", 5),
        ]
        for args, env, caller, node in cases:
            with self.subTest(args=args, env=env):
                door = self.open_door(args=["--console"] + args, env=env or {"TASK": None})
                door.wait_for_text(caller, timeout=15)
                door.wait_for_text("[Node: %d]" % node, timeout=10)
                door.send_text("E")
                self.assertEqual(door.wait_exit(15), 0)

    def test_missing_configuration_file_is_an_error(self):
        harness.write_file(self.dir, "DOOR.SYS", door_sys("NOT STARTED"))
        r = harness.run_urna(["-c", "nothere.cfg"], cwd=self.dir)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(r.returncode, {64})
        self.assertIn('"nothere.cfg"', r.stderr.decode())
        self.assertIn("No such file or directory", r.stderr.decode())
        # Nor is a configuration file that is no ordinary file: a FIFO would
        # hold the start for ever, a directory or a device reads as nothing.
        os.mkfifo(self.path("fifo.cfg"))
        os.mkdir(self.path("dir.cfg"))
        os.symlink("/dev/null", self.path("null.cfg"))
        for name, kind in (("fifo.cfg", "a FIFO"), ("dir.cfg", "a directory"), ("null.cfg", "a device")):
            with self.subTest(name):
                r = harness.run_urna(["-c", name], cwd=self.dir)
                self.assertEqual(r.returncode, 64)
                self.assertIn('"%s": it is %s, not an ordinary file' % (name, kind), r.stderr.decode())
                self.assertEqual(harness.read_text(self.path("DOOR.SYS")), door_sys("NOT STARTED"))
                # The same as door.cfg, which is read without -c.
                cfg = self.path("door.cfg")
                os.rename(self.path(name), cfg)
                try:
                    r = harness.run_urna([], cwd=self.dir, timeout=30)
                finally:
                    os.rename(cfg, self.path(name))
                out = r.stdout.decode("cp437")
                self.assertEqual(r.returncode, 69, out)
                self.assertEqual(out, "Critical Error [Portico]: The configuration file door.cfg "
                                      "is %s, not an ordinary file.\n\n" % kind)
                self.assertEqual(harness.read_text(self.path("DOOR.SYS")), door_sys("NOT STARTED"))
        # A file that is there is read.
        harness.write_cfg(self.dir, ["LocalMode"], name="there.cfg")
        door = self.open_door(args=["--console", "-c", "there.cfg"])
        door.wait_for_text(MENU, timeout=15)
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), 0)


class FailedStartTest(BbsFileTestCase):
    def test_failed_start_is_not_a_normal_exit_and_says_where_it_looked(self):
        node = os.path.join(self.dir, "node9")
        ra = os.path.join(self.dir, "ra")
        os.mkdir(ra)
        fifo = os.path.join(ra, "DOOR.SYS")
        os.mkfifo(fifo)
        cases = [
            ([], {}, [self.dir + " (the current directory)"]),
            (["-d", node, "-n", "9"], {"RA": ra},
             [node, ra + " (from RA)", "DORINFO9.DEF", "DOOR32.SYS"]),
            (["-d", fifo], {}, [fifo + " (the drop-file path given: a FIFO, not an ordinary file)"]),
        ]
        for args, env, places in cases:
            with self.subTest(args=args):
                r = harness.run_urna(args, cwd=self.dir, env=env)
                out = r.stdout.decode("cp437")
                self.assertNotIn(r.returncode, DOOR_CODES)
                self.assertEqual(r.returncode, 69)
                self.assertTrue(out.startswith(NO_DROP_FILE), out)
                for place in places:
                    self.assertIn(place, out)
                self.assertIn("--local", out)

    def test_a_drop_file_the_door_may_not_read_is_named(self):
        """The BBS's DOOR.SYS is there, but its mode keeps the door's account
        out: the message says so, rather than that there is none."""
        setpriv, drop_to_door = self.second_account()
        binary = self.private_copy_of_the_binary()
        node = os.path.join(self.dir, "node")
        os.mkdir(node, 0o755)
        drop = harness.write_file(node, "DOOR.SYS", door_sys("LOCKED OUT"))
        os.chown(drop, BBS_UID, SHARED_GID)
        os.chmod(drop, 0o600)
        r = subprocess.run([setpriv] + drop_to_door + [binary, "-d", node], cwd=self.dir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=15)
        out = r.stdout.decode("cp437")
        self.assertEqual(r.returncode, 69, out)
        self.assertIn(drop + " is there but cannot be read: Permission denied", out)

    def test_a_custom_drop_file_that_is_not_there_is_named(self):
        """door.cfg describes the BBS's own drop file, which is missing: the
        message names it beside the drop files the door knows."""
        harness.write_cfg(self.dir, ["CustomFileName sub\\X.INF", "CustomFileLine UserName"], crlf=True)
        r = harness.run_urna([], cwd=self.dir)
        out = r.stdout.decode("cp437")
        self.assertEqual(r.returncode, 69, out)
        self.assertTrue(out.startswith(NO_DROP_FILE), out)
        self.assertIn("  " + self.dir + " (the current directory)\n", out)
        self.assertIn("The custom drop file sub/X.INF named by CustomFileName could not be read from\n"
                      "any of them.\n", out)

    def test_a_drop_file_that_ends_early_is_named(self):
        harness.write_file(self.dir, "DOOR.SYS", "ONLY ONE LINE\r\n")
        r = harness.run_urna([], cwd=self.dir)
        out = r.stdout.decode("cp437")
        self.assertEqual(r.returncode, 69)
        self.assertTrue(out.startswith(NO_DROP_FILE), out)
        self.assertIn("DOOR.SYS ends before all of its lines", out)
        self.assertEqual(harness.read_text(self.path("DOOR.SYS")), "ONLY ONE LINE\r\n")


if __name__ == "__main__":
    harness.main()
