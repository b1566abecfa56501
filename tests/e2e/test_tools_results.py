"""`urna results` against the booth's own results screen, and its forms.

The same question file is shown twice: by the door in tmux (the sysop
views each question's results) and by `urna results`. Plain text must give
the screen's rows character for character; ANSI (read back through the
harness's SGR reader) the same characters and the same colours. CSV and
JSON are read with Python's own parsers, the HTML page in a real headless
browser, which also measures its bars.
"""

import csv
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from booth_files import question, voter
from test_booth_voting import BoothCase

ENTER_PROMPT = "Press [ENTER] to continue."

# Vote counts whose rows show the rounding and the bar lengths at their edges.
CASES = [
    ("Best season?", ["Summer", "Winter", "Spring"], [2, 1, 0]),
    ("Thirds", ["One", "Two", "Three"], [1, 1, 1]),
    ("Everything for one", ["All", "None"], [4, 0]),
    ("Seven in ten", ["X" * 30, "Other"], [700, 300]),
    ("Big counts", ["Many", "Few", "Fewer"], [65000, 300, 235]),
    # As many answers as the 23 rows of the caller's window hold with the Enter prompt.
    ("Thirteen answers", ["Answer %d" % i for i in range(1, 14)], list(range(1, 14))),
    # A creator's name that makes the line under the question 83 and 80 characters long.
    ("Long creator", ["A", "B"], [1, 1], "C" * 35),
    ("Creator filling the row", ["A", "B"], [3, 1], "D" * 32),
]


def results(directory, *args, expect=0):
    """Run `urna results ARGS` in directory; returns stdout (bytes)."""
    res = harness.run_urna(["results"] + list(args), cwd=directory)
    if res.returncode != expect:
        raise AssertionError("urna results %s: exit %d, stderr %r" % (" ".join(args), res.returncode, res.stderr))
    return res.stdout


def screen_rows(text):
    """The rows of a text or ANSI output, without line ends and trailing blanks."""
    return [line.rstrip() for line in text.split("\r\n")]


class AgainstTheBoothTest(BoothCase):
    """The door's results screen and `urna results` for the same file."""

    def booth_tables(self, count):
        """The sysop views each question's results; returns (rows, cells) per question."""
        self.start(cfg=["ViewUnanswered Yes"])
        tables = []
        for i in range(count):
            self.key("r")
            self.door.wait_for_text("[Page 1]")
            self.key(str(i + 1) if i < 9 else chr(ord("A") + i - 9))
            self.door.wait_for_text(ENTER_PROMPT)
            self.door.wait_stable(quiet=0.2)
            cells = self.door.screen_cells()
            rows = [line.rstrip() for line in self.door.screen_text()]
            end = rows.index(ENTER_PROMPT)
            tables.append((rows[:end], cells[:end]))
            self.enter()
            self.door.wait_for_text("[Page 1]")
            self.key("q")
            self.door.wait_for_text("Select Command")
        return tables

    def test_text_and_ansi_rows_are_the_screens(self):
        self.write_questions([question(c[0], c[1], votes=c[2], creator=(c[3:] or ["Ann Author"])[0]) for c in CASES])
        self.write("URNA!.USR", voter("Sysop", voted=range(len(CASES))))
        tables = self.booth_tables(len(CASES))
        text = results(self.dir).decode("utf-8")
        ansi = results(self.dir, "--format", "ansi", "--utf8").decode("utf-8")
        text_blocks = self.blocks(text.split("\n")[:-1])
        self.assertEqual(len(text_blocks), len(CASES))
        ansi_cells = harness.parse_capture(ansi.replace("\r\n", "\n"), rows=10000)
        row = 0
        for (screen, cells), plain in zip(tables, text_blocks):
            self.assertTrue(all(len(line) <= 80 for line in plain), plain)
            with self.subTest(question=screen[0]):
                # Plain text: the screen's characters with hyphens and "=" bars.
                expected = [r.replace("\u2500", "-").replace("\u2584", "=") for r in screen]
                self.assertEqual(plain, expected)
                # ANSI: the same characters and colours as the booth's screen.
                for r, screen_row in enumerate(cells):
                    got = ansi_cells[row + r]
                    width = len(screen[r])
                    self.assertEqual("".join(c for c, _ in got[:width]), screen[r])
                    self.assertEqual([a for _, a in got[:width]], [a for _, a in screen_row[:width]],
                                     "colours of row %d" % (r + 1))
                row += len(cells)

    def blocks(self, rows):
        """The output split into one list of rows per question (blank line after TOTAL)."""
        out, current = [], []
        for line in rows:
            if not current and line == "" and out:
                out[-1].append(line)
                continue
            current.append(line)
            if line.lstrip().startswith("TOTAL:"):
                out.append(current)
                current = []
        return out


class FormsTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-results-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, records):
        harness.write_file(self.dir, "URNA!.QST", b"".join(records))

    def test_csv_and_json_give_one_record_per_answer(self):
        self.write([question('Say "hi", or not', ["Yes, please", "Na\u00efve \u00bd"], votes=[2, 1], creator="Ann"),
                    question("Gone", ["A"], votes=[5], deleted=1),
                    question("Third", ["Only"], votes=[0], can_add=0)])
        rows = list(csv.DictReader(io.StringIO(results(self.dir, "-f", "csv").decode("utf-8"), newline="")))
        self.assertEqual([(r["question_number"], r["answer_number"]) for r in rows],
                         [("1", "1"), ("1", "2"), ("3", "1")])
        self.assertEqual(rows[0]["question"], 'Say "hi", or not')
        self.assertEqual(rows[1]["answer"], "Na\u00efve \u00bd")
        self.assertEqual((rows[0]["votes"], rows[0]["percent"], rows[0]["bar"], rows[0]["total"]),
                         ("2", "66", "20", "3"))
        self.assertEqual((rows[2]["percent"], rows[2]["bar"], rows[2]["can_add_answers"]), ("0", "0", "0"))
        data = json.loads(results(self.dir, "-f", "json", "--include-deleted"))
        self.assertEqual([(d["question_number"], d["answer_number"]) for d in data], [(1, 1), (1, 2), (2, 1), (3, 1)])
        gone = data[2]
        self.assertEqual((gone["question"], gone["deleted"], gone["percent"], gone["bar"]),
                         ("Gone", True, 100, 31))
        self.assertEqual((data[0]["creator"], data[0]["created"], data[0]["created_utc"]),
                         ("Ann", 1700000000, "2023-11-14T22:13:20Z"))
        self.assertEqual(json.loads(results(self.dir, "-f", "json", "--question", "3"))[0]["answer"], "Only")

    def test_text_follows_the_locale_and_ansi_stays_the_bulletin(self):
        """Text: UTF-8 in a UTF-8 locale, the locale's own set elsewhere (ISO-8859-1
        keeps the e acute, ASCII gets "?"), the PC set with --cp437; plain line ends
        and no blanks at a line's end. ANSI: the PC set and CR LF whatever the locale."""
        self.write([question("Caf\u00e9 \u2591", ["Oui \u00e9", "Non"], votes=[2, 0])])
        utf8 = results(self.dir).decode("utf-8")
        self.assertTrue(utf8.startswith("Caf\u00e9 \u2591\nQuestion created by"), utf8)
        self.assertNotIn("\r", utf8)
        for line in utf8.split("\n"):
            self.assertEqual(line, line.rstrip(" "))
        self.assertIn("\nNon                             0        0%\n", utf8)
        self.assertEqual(results(self.dir, "--cp437"), utf8.encode("cp437"))
        self.assertEqual(results(self.dir, "--utf8"), utf8.encode("utf-8"))
        ascii_text = harness.run_urna(["results"], cwd=self.dir, env={"LANG": "C", "LC_ALL": "C"}).stdout
        self.assertTrue(ascii_text.startswith(b"Caf? ?\nQuestion"), ascii_text[:40])
        locales = os.path.join(self.dir, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", os.path.join(locales, "latin1")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if os.path.isdir(os.path.join(locales, "latin1")) and made.returncode in (0, 1):
            latin1 = harness.run_urna(["results"], cwd=self.dir,
                                      env={"LOCPATH": locales, "LANG": "latin1", "LC_ALL": None}).stdout
            self.assertTrue(latin1.startswith("Caf\u00e9 ?\nQuestion".encode("latin-1")), latin1[:40])
        ansi = results(self.dir, "-f", "ansi")
        self.assertEqual(ansi, harness.run_urna(["results", "-f", "ansi"], cwd=self.dir, env={"LANG": "C"}).stdout)
        self.assertIn(b"Caf\x82 \xb0\r\n", ansi)
        self.assertIn(b"0%     \x1b[0;1;37;40m\r\n", ansi)  # the screen's row, blanks and all

    def test_text_in_a_smaller_set_keeps_one_column_per_character(self):
        """The C locale of a cron job: a character the set lacks stands for one
        column, so the table keeps its columns and its 80-column rows (a
        transliteration of several letters, " 1/2 " or "ss", becomes "?")."""
        self.write([question("\u00bd or \u00bc? \u00df", ["\u00bd" * 30, "\u00ab\u00df\u00bb", "Plain"],
                             votes=[1, 1, 1])])
        text = harness.run_urna(["results"], cwd=self.dir, env={"LANG": "C", "LC_ALL": "C"}).stdout
        self.assertTrue(text.startswith(b"? or ?? ?\nQuestion"), text[:40])
        lines = text.split(b"\n")
        self.assertEqual(max(len(line) for line in lines), 79)
        rows = [line for line in lines if line.endswith(b"==========")]
        self.assertEqual(rows, [b"?" * 30 + b"  1       33%     ==========",
                                b"???" + b" " * 27 + b"  1       33%     ==========",
                                b"Plain" + b" " * 25 + b"  1       33%     =========="])

    def test_filters_and_their_refusals(self):
        self.write([question("First", ["A"], votes=[1]), question("Hidden", ["B"], votes=[1], deleted=1),
                    question("Broken", ["C"], n=0)])
        text = results(self.dir).decode("cp437")
        self.assertIn("First", text)
        self.assertNotIn("Hidden", text)
        self.assertNotIn("Broken", text)
        self.assertIn("Hidden (deleted)", results(self.dir, "--include-deleted").decode("cp437"))
        only = results(self.dir, "-q", "1").decode("cp437")
        self.assertTrue(only.startswith("First\n"), only)
        for args, code in ((["-q", "2"], 1), (["-q", "3"], 1), (["-q", "9"], 1), (["-q", "0"], 64),
                           (["-q", "x"], 64), (["-f", "pdf"], 64), (["--bogus"], 64), (["extra"], 64)):
            with self.subTest(args=args):
                res = harness.run_urna(["results"] + args, cwd=self.dir)
                self.assertEqual(res.returncode, code, res.stderr)
                self.assertEqual(res.stdout, b"")
                self.assertTrue(res.stderr.startswith(b"urna results: "), res.stderr)

    def test_no_questions(self):
        self.write([])
        self.assertEqual(results(self.dir), b"There are no questions.\n")
        self.assertEqual(json.loads(results(self.dir, "-f", "json")), [])
        self.assertEqual(results(self.dir, "-f", "csv").count(b"\r\n"), 1)
        self.assertEqual(os.listdir(self.dir), ["URNA!.QST"])

    def test_output_file_is_replaced_whole(self):
        self.write([question("Bulletin", ["A", "B"], votes=[3, 1])])
        target = os.path.join(self.dir, "bulletins", "urna.ans")
        os.mkdir(os.path.dirname(target))
        harness.write_file(os.path.dirname(target), "urna.ans", b"old bulletin")
        before = os.stat(target).st_ino
        self.assertEqual(results(self.dir, "-f", "ansi", "-o", "bulletins/urna.ans"), b"")
        self.assertEqual(harness.read_bytes(target), results(self.dir, "-f", "ansi"))
        self.assertNotEqual(os.stat(target).st_ino, before)  # a new file, renamed into place
        self.assertEqual(os.listdir(os.path.dirname(target)), ["urna.ans"])
        self.assertEqual(results(self.dir, "-f", "ansi", "-o", "-"), harness.read_bytes(target))
        # From elsewhere, with the door directory named.
        out = os.path.join(self.dir, "page.html")
        res = harness.run_urna(["results", "--dir", self.dir, "-f", "html", "-o", out], cwd="/")
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn(b"Bulletin", harness.read_bytes(out))
        res = harness.run_urna(["results", "-o", os.path.join(self.dir, "missing", "x.txt")], cwd=self.dir)
        self.assertEqual(res.returncode, 1)

    def test_output_cut_short_leaves_no_file_behind(self):
        """Over the file-size limit, or told to stop by a signal while writing: a
        message and exit 1 for the first, the old bulletin or the whole new one
        for the second, and never a temporary file left beside it."""
        import resource
        import signal
        self.write([question("Q%d" % k, ["Answer %d" % j for j in range(15)], votes=list(range(15)))
                    for k in range(20)])
        out_dir = os.path.join(self.dir, "www")
        os.mkdir(out_dir)
        harness.write_file(out_dir, "polls.html", b"old page")

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        res = subprocess.run([harness.urna_bin(), "results", "-f", "html", "-o", "www/polls.html"], cwd=self.dir,
                             capture_output=True, preexec_fn=small_files, timeout=30)
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertIn(b"cannot write", res.stderr)
        self.assertEqual(os.listdir(out_dir), ["polls.html"])
        self.assertEqual(harness.read_bytes(os.path.join(out_dir, "polls.html")), b"old page")
        # A SIGTERM arriving while the page is written (sent from inside its flush to disk).
        if not shutil.which("cc"):
            self.skipTest("no C compiler for the signal shim")
        source = os.path.join(self.dir, "term.c")
        with open(source, "w") as f:
            f.write("#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <signal.h>\n"
                    "int fsync(int fd) { raise(SIGTERM);"
                    " return ((int (*)(int))dlsym(RTLD_NEXT, \"fsync\"))(fd); }\n")
        shim = os.path.join(self.dir, "term.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source, "-ldl"], check=True)
        env = {"LD_PRELOAD": shim,
               "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")}
        res = harness.run_urna(["results", "-f", "html", "-o", "www/polls.html"], cwd=self.dir, env=env)
        self.assertEqual(res.returncode, -signal.SIGTERM)
        self.assertEqual(os.listdir(out_dir), ["polls.html"])
        self.assertEqual(harness.read_bytes(os.path.join(out_dir, "polls.html")), results(self.dir, "-f", "html"))

    def test_waits_for_a_door_holding_the_file(self):
        import time
        self.write([question("Held", ["A"], votes=[1])])
        fd = os.open(os.path.join(self.dir, "URNA!.QST"), os.O_RDWR)
        harness.ofd_lock(fd)
        proc = subprocess.Popen([harness.urna_bin(), "results"], cwd=self.dir, stdout=subprocess.PIPE)
        time.sleep(1.0)
        self.assertIsNone(proc.poll())  # still waiting for the lock
        os.close(fd)
        out, _ = proc.communicate(timeout=15)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"Held", out)


def find_browser():
    for name in ("chromium-headless-shell", "chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


# Appended to a copy of the page by the test only, at the end of its body:
# lays the page out and writes the rendered widths of the bars into the DOM
# for --dump-dom (run while the page is parsed, so before the dump).
MEASURE = """<script>
(function () {
  var out = [];
  document.querySelectorAll("span.bar").forEach(function (b) {
    out.push(b.getAttribute("data-bar") + ":" + b.getBoundingClientRect().width);
  });
  var pre = document.createElement("pre");
  pre.id = "measured";
  pre.textContent = out.join(" ");
  document.body.appendChild(pre);
})();
</script>"""


def run_browser(test, *args):
    """Runs the headless browser with `args` in a profile of its own, a failure
    of `test` unless it succeeds; returns what it printed."""
    profile = tempfile.mkdtemp(prefix="urna-chromium-")
    test.addCleanup(shutil.rmtree, profile, True)
    cmd = [find_browser(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")
    res = subprocess.run(cmd + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, timeout=120)
    test.assertEqual(res.returncode, 0, res.stderr[-2000:])
    return res.stdout.decode("utf-8")


@unittest.skipIf(find_browser() is None, "no headless browser (chromium-headless-shell) on PATH")
class BrowserTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-html-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def browser(self, *args):
        return run_browser(self, *args)

    def test_page_renders_texts_and_bars(self):
        nasty = '<script>alert("x")</script> & \'q\''
        harness.write_file(self.dir, "URNA!.QST", b"".join([
            question(nasty, ["<b>bold</b>", "caf\u00e9 \u2591\u00bd", "Third & last"], votes=[6, 3, 1],
                     creator='Eve "<i>"'),
            question("Second", ["All"], votes=[9])]))
        page = results(self.dir, "-f", "html").decode("utf-8")
        self.assertNotIn("<script", page.lower())
        self.assertNotIn("src=", page)
        path = os.path.join(self.dir, "page.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        dom = self.browser("--dump-dom", "file://" + path)
        self.assertNotIn("<b>bold</b>", dom)
        self.assertNotIn("<i>", dom)
        self.assertIn("&lt;b&gt;bold&lt;/b&gt;", dom)
        self.assertIn("&lt;script&gt;alert(\"x\")&lt;/script&gt; &amp; 'q'", dom)
        self.assertIn("caf\u00e9 \u2591\u00bd", dom)
        self.assertIn("Eve \"&lt;i&gt;\"", dom)
        # The bars, measured by the browser: 60% -> 18, 30% -> 9, 10% -> 3, 100% -> 31 characters.
        measured_path = os.path.join(self.dir, "measured.html")
        with open(measured_path, "w", encoding="utf-8") as f:
            f.write(page.replace("</body>", MEASURE + "</body>"))
        dom = self.browser("--dump-dom", "file://" + measured_path)
        text = dom.split('<pre id="measured">')[1].split("</pre>")[0]
        bars = [(int(n), float(w)) for n, w in (pair.split(":") for pair in text.split())]
        self.assertEqual([n for n, _ in bars], [18, 9, 3, 31])
        unit = bars[3][1] / 31
        self.assertGreater(unit, 2)
        for n, width in bars:
            self.assertAlmostEqual(width / unit, n, delta=0.05)
        shot = os.path.join(self.dir, "shot.png")
        self.browser("--screenshot=" + shot, "--window-size=1000,700", "file://" + path)
        self.assertEqual(harness.read_bytes(shot)[:8], b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    harness.main()
