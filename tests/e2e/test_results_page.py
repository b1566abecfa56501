"""The results web page (`urna results --format html`) in a real browser.

A page of twelve questions (one closed, one closing later, texts that try
to be markup, an answer of 30 unbroken characters) is laid out by headless
Chromium at a phone's 375 px and a desktop's 1280 px, in the light and the
dark colour scheme. Measured in the browser: the document is never wider
than the window (no sideways scrolling), and every text is at least 4.5:1
against the background it is drawn on. The page names the BBS (door.cfg's
SystemName) in its title and heading, says when it was made with the time
zone (and every time on it with its zone), lists the questions with links when there are more than ten, and has
no script. Screenshots are left in the build tree (results-page/*.png) for
a reviewer.
"""

import json
import os
import re
import shutil
import tempfile
import unittest

import harness
from booth_files import question
from test_tools_results import find_browser, run_browser

# Added by the test only, to a copy of the page: measures the layout and
# the contrast of every text, and writes them into the DOM for --dump-dom.
MEASURE = r"""<script>
(function () {
  function rgb(text) {
    var m = text.match(/[\d.]+/g).map(Number);
    return {r: m[0], g: m[1], b: m[2], a: m.length > 3 ? m[3] : 1};
  }
  function lum(c) {
    function ch(v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); }
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  }
  function background(e) {
    for (; e; e = e.parentElement) {
      var c = rgb(getComputedStyle(e).backgroundColor);
      if (c.a > 0) return c;
    }
    return {r: 255, g: 255, b: 255, a: 1};
  }
  var worst = {ratio: 99, text: ""};
  document.querySelectorAll("body *").forEach(function (e) {
    var own = Array.prototype.some.call(e.childNodes, function (n) {
      return n.nodeType === 3 && n.textContent.trim() !== "";
    });
    if (!own) return;
    var a = lum(rgb(getComputedStyle(e).color)), b = lum(background(e));
    var ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < worst.ratio) worst = {ratio: ratio, text: e.tagName + ": " + e.textContent.slice(0, 40)};
  });
  var result = {scroll: document.documentElement.scrollWidth, window: window.innerWidth,
                bodyBackground: getComputedStyle(document.body).backgroundColor, worst: worst};
  var pre = document.createElement("pre");
  pre.id = "measured";
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
})();
</script>"""

DARK_QUERY = "@media (prefers-color-scheme: dark)"


def shots_dir():
    path = os.path.join(os.path.dirname(harness.urna_bin()), "results-page")
    os.makedirs(path, exist_ok=True)
    return path


@unittest.skipIf(find_browser() is None, "no headless browser (chromium-headless-shell) on PATH")
class ResultsPageTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-page-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        records = [question("Question number %d about the board?" % k, ["Yes", "No", "Maybe"],
                            votes=[k, 2, 1], created=1700000000 + k) for k in range(1, 10)]
        records.append(question("<script>alert(1)</script> & \"quoted\" " + "W" * 30,
                                ["X" * 30, "<i>Other</i>"], votes=[3, 1], created=1700000100))
        records.append(question("Closed already?", ["A", "B"], votes=[1, 1], created=1700000200))
        records.append(question("Closing later?", ["C"], votes=[5], created=1700000300))
        harness.write_file(self.dir, "URNA!.QST", b"".join(records))
        harness.write_cfg(self.dir, ["SysopName The Sysop", "SystemName The <Grey> Line ; a comment"])
        for args in (["close", "11"], ["close", "12", "--at", "2037-06-01T12:00"]):
            self.assertEqual(harness.run_urna(args, cwd=self.dir).returncode, 0)
        res = harness.run_urna(["results", "-f", "html"], cwd=self.dir, env={"TZ": "UTC"})
        self.assertEqual(res.returncode, 0, res.stderr)
        self.page = res.stdout.decode("utf-8")

    def browser(self, *args):
        return run_browser(self, "--hide-scrollbars", *args)

    def variant(self, scheme, measure):
        """A copy of the page forced into one colour scheme, maybe measuring itself."""
        page = self.page.replace(DARK_QUERY, "@media all" if scheme == "dark" else "@media not all")
        if measure:
            page = page.replace("</body>", MEASURE + "</body>")
        path = os.path.join(self.dir, "%s-%s.html" % (scheme, "measure" if measure else "shot"))
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        return "file://" + path

    def test_what_the_page_says(self):
        page = self.page
        self.assertNotIn("<script", page.lower())
        self.assertIn(DARK_QUERY, page)
        self.assertIn("<title>The &lt;Grey&gt; Line: Urna! results</title>", page)
        self.assertIn("<h1>The &lt;Grey&gt; Line: Urna! results</h1>", page)
        self.assertRegex(page, r"<p class=\"updated\">Updated \d{4}-\d\d-\d\d \d\d:\d\d UTC \(UTC\+0000\)</p>")
        links = re.findall(r'<li value="(\d+)"><a href="#q(\d+)">', page)
        self.assertEqual([int(a) for a, b in links], list(range(1, 13)))
        self.assertTrue(all(a == b for a, b in links))
        for n in range(1, 13):
            self.assertIn('id="q%d"' % n, page)
        self.assertIn("Closed already? <span class=\"closed\">(closed)</span></h2>", page)
        self.assertIn("<p class=\"closes\">Voting closes on Mon Jun  1 12:00:00 2037 UTC</p>", page)
        self.assertIn("Question created by Maker on Tue Nov 14 22:13:21 2023 UTC</p>", page)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;quoted&quot;", page)
        self.assertIn("75% <small>(75.0)</small>", page)
        self.assertIn("33% <small>(33.3)</small>", page)  # question 3: 2 of 6 votes
        # Ten questions or fewer: no index.
        few = harness.run_urna(["results", "-f", "html", "-q", "3"], cwd=self.dir).stdout.decode("utf-8")
        self.assertNotIn("<nav", few)

    def test_no_sideways_scrolling_and_contrast_in_both_schemes(self):
        for width in (375, 1280):
            for scheme in ("light", "dark"):
                with self.subTest(width=width, scheme=scheme):
                    dom = self.browser("--window-size=%d,900" % width, "--dump-dom", self.variant(scheme, True))
                    measured = json.loads(dom.split('<pre id="measured">')[1].split("</pre>")[0])
                    self.assertEqual(measured["window"], width, measured)
                    self.assertLessEqual(measured["scroll"], width, measured)
                    self.assertGreaterEqual(measured["worst"]["ratio"], 4.5, measured)
                    dark_background = measured["bodyBackground"] == "rgb(16, 16, 16)"
                    self.assertEqual(dark_background, scheme == "dark", measured)
                shot = os.path.join(shots_dir(), "results-%d-%s.png" % (width, scheme))
                self.browser("--window-size=%d,900" % width, "--screenshot=" + shot, self.variant(scheme, False))
                with open(shot, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    harness.main()
