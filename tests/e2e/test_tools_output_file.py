"""`urna results -o FILE` named at something that is no page: a FIFO, a
device or a socket (or a link to one) is refused and left as it is, never
replaced by a regular file (as root, `-o /dev/null` would otherwise take
the system's /dev/null away).
"""

import os
import shutil
import socket
import stat
import tempfile
import unittest

import harness
from booth_files import question


class OutputNoFileTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-output-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        harness.write_file(self.dir, "URNA!.QST", question("Page", ["A", "B"], votes=[2, 1]))

    def test_a_fifo_device_or_socket_is_refused_and_kept(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(os.path.join(self.dir, "sock"))
        os.symlink(fifo, os.path.join(self.dir, "link-to-fifo"))
        targets = [("fifo", stat.S_ISFIFO), ("sock", stat.S_ISSOCK), ("link-to-fifo", stat.S_ISLNK)]
        if os.geteuid() == 0:
            os.mknod(os.path.join(self.dir, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            targets.append(("null", stat.S_ISCHR))
        for name, kind in targets:
            with self.subTest(name=name):
                path = os.path.join(self.dir, name)
                res = harness.run_urna(["results", "-f", "html", "-o", path], cwd=self.dir, timeout=30)
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertEqual(res.stdout, b"")
                self.assertEqual(res.stderr.decode(), "urna results: cannot write %s: not an ordinary file "
                                 "(a directory, a FIFO or a device)\n" % path)
                self.assertTrue(kind(os.lstat(path).st_mode))
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["URNA!.QST"] + [t[0] for t in targets]))
        # A link to a regular file, or to nothing yet, is still replaced by the page.
        os.symlink(os.path.join(self.dir, "nowhere"), os.path.join(self.dir, "dangling"))
        res = harness.run_urna(["results", "-o", os.path.join(self.dir, "dangling")], cwd=self.dir, timeout=30)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "dangling")))


if __name__ == "__main__":
    harness.main()
