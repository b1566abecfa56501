"""The drop files of three real Linux BBSes (tests/fixtures/bbs: WWIV's
52-line door.sys with LF line ends and COM1 without a colon, its chain.txt,
Envy's CR LF door.sys and chain.txt with 10-character dates and relative
paths, ENiGMA's DOOR.SYS), given to the real door the way each BBS starts
it. The caller must be read right (name, ANSI, a voter record of that
name), and the file the BBS gets back must be its own, byte for byte, but
for the time the door changed: with no time used it is unchanged, with the
sysop's Down key the time lines are the only difference.
"""

import os
import shutil
import socket

import harness
from booth_files import UREC, voters_of

MENU = "Select Command"


def fixture(*parts):
    return os.path.join(harness.fixtures_dir(), "bbs", *parts)


class BbsDropFileTest(harness.DoorTestCase):
    def node_file(self, bbs, name, node_dir):
        """Copies a BBS's drop file into the node's directory; returns its path."""
        os.makedirs(node_dir, exist_ok=True)
        path = os.path.join(node_dir, name)
        shutil.copy(fixture(bbs, name), path)
        return path

    def voters(self, door_dir):
        data = harness.read_bytes(os.path.join(door_dir, "URNA!.USR"))
        self.assertEqual(len(data) % UREC, 0, "a torn voter record")
        return [name for name, _ in voters_of(data)]

    def assert_ansi_menu(self, door):
        """The menu is drawn in colour: the caller's terminal has ANSI."""
        door.wait_for_text(MENU, timeout=15)
        door.wait_stable()
        attrs = {a for row in door.screen_cells() for _, a in row}
        self.assertTrue(attrs - {0x07}, "the menu has no colour: %r" % attrs)

    def test_each_bbs_as_it_starts_the_door(self):
        """WWIV's STDIO chain (door.sys in the node's temp directory), Envy's
        script run with the node number in Envy's own directory (drop files
        under its relative tmp/NODE/), ENiGMA's io: stdio entry: the caller
        as the BBS wrote it, and the drop file back unchanged."""
        envy_script = "#!/bin/sh\nDROP=\"$PWD/tmp/$1\"\ncd %s && exec %s -d \"$DROP/%s\" -n \"$1\" --stdio\n"
        cases = [
            # (BBS, drop file, the caller's name as read, how it is started)
            ("wwiv", "door.sys", "Carol Caller", "wwiv"),
            ("wwiv", "chain.txt", "Carol Caller", "wwiv"),
            ("envy", "door.sys", "Dave Dialer", "envy"),
            ("envy", "chain.txt", "Dave Dialer", "envy"),
            ("enigma", "DOOR.SYS", "Voter", "enigma"),
        ]
        for bbs, name, caller, how in cases:
            with self.subTest(bbs=bbs, file=name):
                root = self.fresh_dir()
                doors = os.path.join(root, "doors", "urna")
                os.makedirs(doors)
                if how == "envy":
                    envy = os.path.join(root, "envy")
                    drop = self.node_file(bbs, name, os.path.join(envy, "tmp", "2"))
                    script = os.path.join(root, "urna.sh")
                    harness.write_file(root, "urna.sh", envy_script % (doors, harness.urna_bin(), name))
                    os.chmod(script, 0o755)
                    door = self.open_door(args=["2"], cwd=envy, binary=script)
                else:
                    node_dir = os.path.join(root, "bbs", "e", "2", "temp")
                    drop = self.node_file(bbs, name, node_dir)
                    door = self.open_door(args=["-d", drop, "-n", "2", "--stdio"], cwd=doors)
                with open(drop, "rb") as f:
                    original = f.read()
                self.assert_ansi_menu(door)
                door.send_text("E")
                self.assertEqual(door.wait_exit(15), 0)
                self.assertEqual(self.voters(doors), [caller])
                log = harness.read_text(os.path.join(doors, "URNA!.LOG"))
                self.assertIn("%s entering door" % caller, log)
                self.assertEqual(harness.read_bytes(drop), original, "%s %s after the call" % (bbs, name))

    def test_time_the_sysop_takes_is_the_only_change(self):
        """WWIV's SOCK_PORT chain (--connect back to the BBS's port): the
        sysop takes three minutes with Down; the seconds and minutes lines
        are written anew with the file's own line ends, nothing else moves."""
        cases = [
            # (BBS, drop file, minutes read, {line index: new text})
            ("wwiv", "door.sys", 253, {17: b"15000", 18: b"250"}),
            ("wwiv", "chain.txt", 253, {15: b"    15000.00"}),
            ("envy", "door.sys", 120, {17: b"7020", 18: b"117"}),
            ("envy", "chain.txt", 120, {15: b"    7020.00"}),
        ]
        for bbs, name, minutes, changed in cases:
            with self.subTest(bbs=bbs, file=name):
                root = self.fresh_dir()
                drop = self.node_file(bbs, name, os.path.join(root, "node2"))
                with open(drop, "rb") as f:
                    original = f.read()
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                self.addCleanup(listener.close)
                port = listener.getsockname()[1]
                # The sysop watches on the terminal the door runs on.
                door = self.open_door(args=["-d", drop, "-n", "2", "--connect", "127.0.0.1:%d" % port,
                                            "--console"], cwd=root)
                listener.settimeout(15)
                caller, _ = listener.accept()
                self.addCleanup(caller.close)
                harness.read_until(self, caller, MENU.encode())
                door.wait_for_text("%d mins" % minutes, timeout=10)
                door.send_key("Down", "Down", "Down")
                door.wait_for_text("%d mins" % (minutes - 3), timeout=10)
                caller.sendall(b"E")
                self.assertEqual(door.wait_exit(15), 0)
                want = original.split(b"\n")
                for index, text in changed.items():
                    end = b"\r" if want[index].endswith(b"\r") else b""
                    want[index] = text + end
                self.assertEqual(harness.read_bytes(drop), b"\n".join(want), "%s %s" % (bbs, name))


if __name__ == "__main__":
    harness.main()
