"""The sample door directory works as the README says: its question file
(as committed) is exactly what tests/tools/make_sample writes, its door.cfg
uses only keywords the door knows and lets the caller page the sysop, and
the door started in a copy of it shows the sample questions, takes the
door.cfg's names, and creates only the files the sample's .gitignore
lists. The README's quick start (scripts/try_door.sh) runs the door in a
directory of its own and leaves sample/ as it was.

None of this reads sample/URNA!.QST as the working copy has it: a sysop
who tried the door inside sample/ may have voted there.
"""

import os
import re
import shutil
import stat
import subprocess

import harness
from booth_files import QREC

SAMPLE = os.path.join(harness.REPO, "sample")

# The door's configuration keywords and the booth's two.
KNOWN_KEYWORDS = {k.upper() for k in """
    Node BBSDir DoorDir LogFileName DisableLogging SundayPagingHours MondayPagingHours
    TuesdayPagingHours WednesdayPagingHours ThursdayPagingHours FridayPagingHours
    SaturdayPagingHours MaximumDoorTime SysopName SystemName SwappingDisable SwappingDir
    SwappingNoEMS LockedBPS SerialPort CustomFileName CustomFileLine InactivityTimeout
    PageDuration ChatUserColour ChatSysopColour FileListTitleColour FileListNameColour
    FileListSizeColour FileListDescriptionColour FileListOfflineColour Personality NoFossil
    PortAddress PortIRQ ReceiveBuffer TransmitBuffer PagePromptColour LocalMode
    PopupMenuTitleColour PopupMenuBorderColour PopupMenuTextColour PopupMenuKeyColour
    PopupMenuHighlightColour PopupMenuHighKeyColour NoFIFO FIFOTriggerSize
    ViewUnanswered AllowAdd""".split()}

TRY_DOOR = os.path.join(harness.REPO, "scripts", "try_door.sh")

SAMPLE_QUESTIONS = [
    "Which BBS software do you run at home?",
    "How do you usually connect to this board?",
    "Should we start a monthly door-game tournament?",
]


def committed_sample_questions():
    """sample/URNA!.QST as git has it (staged or committed), or None outside
    a git checkout."""
    try:
        res = subprocess.run(["git", "-C", harness.REPO, "show", ":sample/URNA!.QST"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    except OSError:
        return None
    return res.stdout if res.returncode == 0 else None


def sample_snapshot():
    """Every file of sample/ with its bytes and modification time."""
    snapshot = {}
    for name in sorted(os.listdir(SAMPLE)):
        path = os.path.join(SAMPLE, name)
        snapshot[name] = (harness.read_bytes(path), os.stat(path).st_mtime_ns)
    return snapshot


class SampleDirectoryTest(harness.DoorTestCase):
    def make_questions(self, directory):
        """The sample questions written afresh by make_sample; their bytes."""
        out = os.path.join(directory, "URNA!.QST")
        subprocess.run([os.path.join(harness.tools_dir(), "make_sample"), out], check=True, timeout=30)
        return harness.read_bytes(out)

    def test_question_file_is_what_make_sample_writes(self):
        made = self.make_questions(self.dir)
        self.assertEqual(len(made), QREC * len(SAMPLE_QUESTIONS))
        committed = committed_sample_questions()
        if committed is None:
            self.skipTest("not a git checkout: the committed sample cannot be told from a used one")
        self.assertEqual(made, committed)

    def test_door_cfg_uses_known_keywords_only(self):
        # Active lines and the commented-out examples (";Keyword value") alike.
        seen = []
        for line in harness.read_text(os.path.join(SAMPLE, "door.cfg")).splitlines():
            m = re.match(r"^;?([A-Za-z]+)(\s|$)", line)
            if m and not line.startswith("; "):
                seen.append(m.group(1))
        self.assertIn("ViewUnanswered", seen)
        self.assertIn("AllowAdd", seen)
        unknown = [k for k in seen if k.upper() not in KNOWN_KEYWORDS]
        self.assertEqual(unknown, [])

    def test_door_runs_in_a_copy_of_the_sample_and_creates_only_ignored_files(self):
        shutil.copy(os.path.join(SAMPLE, "door.cfg"), self.dir)
        questions = self.make_questions(self.dir)
        before = set(os.listdir(self.dir))
        door = self.open_door(args=["--local"])
        door.wait_for_text("Select Command", timeout=15)
        door.wait_for_text("Sysop of The Sample BBS at 0 BPS")
        door.send_text("v")
        door.wait_for_text("Vote On A Question")
        screen = "\n".join(door.screen_text())
        for label, question in zip("123", SAMPLE_QUESTIONS):
            self.assertIn("%s. %s" % (label, question), screen)
        door.send_text("q")
        door.wait_for_text("Select Command")
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        created = set(os.listdir(self.dir)) - before
        ignored = {line.strip() for line in harness.read_text(os.path.join(SAMPLE, ".gitignore")).splitlines()
                   if line.strip() and not line.startswith("#")}
        self.assertTrue(created, "the run created no voter file or log")
        self.assertLessEqual(created, ignored)
        self.assertEqual(harness.read_bytes(self.path("URNA!.QST")), questions,
                         "looking at the questions changed the question file")

    def test_the_sample_door_cfg_lets_the_caller_page_the_sysop(self):
        shutil.copy(os.path.join(SAMPLE, "door.cfg"), self.dir)
        door = self.open_door(args=["--local"])
        door.wait_for_text("Select Command", timeout=15)
        door.send_text("p")
        door.wait_for_text("Why would you like to chat? (Blank line to cancel)")
        self.assertNotIn("not available", "\n".join(door.screen_text()))
        door.send_key("Enter")  # a blank reason: no page after all
        door.wait_for_text("Select Command")
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)


class QuickStartTest(harness.DoorTestCase):
    def test_readme_quick_start_runs_the_door_outside_the_checkout(self):
        with open(os.path.join(harness.REPO, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        quick_start = readme[:readme.index("\n## ")]
        self.assertIn("scripts/try_door.sh", quick_start)
        self.assertNotIn("cd sample", quick_start)
        self.assertTrue(os.stat(TRY_DOOR).st_mode & stat.S_IXUSR)

    def vote_and_leave(self, door, total):
        """Vote for the first answer of the first question, then E."""
        door.wait_for_text("Select Command", timeout=15)
        door.send_text("v")
        door.wait_for_text("Vote On A Question")
        door.send_text("1")
        door.wait_for_text("Enter answer number")
        door.send_text("1")
        door.send_key("Enter")
        door.wait_for_text("TOTAL: %d" % total)
        door.send_key("Enter")
        door.wait_for_text("Vote On A Question")
        door.send_text("q")
        door.wait_for_text("Select Command")
        door.send_text("e")
        return door.wait_exit(15)

    def test_try_door_votes_in_a_directory_of_its_own_and_can_go_on_there(self):
        before = sample_snapshot()
        env = {"TMPDIR": self.dir, "URNA_BIN": harness.urna_bin()}
        door = self.open_door(args=[], binary=TRY_DOOR, env=env)
        self.assertEqual(self.vote_and_leave(door, 1), 0)
        door.wait_for_text("The door ran in")
        made = [d for d in os.listdir(self.dir) if d.startswith("urna-try.")]
        self.assertEqual(len(made), 1, os.listdir(self.dir))
        place = os.path.join(self.dir, made[0])
        self.assertIn("Sysop entering door", self.log_events_in(place))
        self.assertNotEqual(harness.read_bytes(os.path.join(place, "URNA!.QST")), before["URNA!.QST"][0],
                            "the vote is not in the scratch directory's question file")
        self.assertEqual(sample_snapshot(), before, "trying the door changed sample/")
        # The same directory again: the questions and the vote are still there.
        again = self.open_door(args=[place], binary=TRY_DOOR, env=env)
        again.wait_for_text("Select Command", timeout=15)
        again.send_text("r")
        again.wait_for_text("View Results")
        again.send_text("1")
        again.wait_for_text("TOTAL: 1")
        again.send_key("Enter")
        again.wait_for_text("View Results")
        again.send_text("q")
        again.wait_for_text("Select Command")
        again.send_text("e")
        self.assertEqual(again.wait_exit(15), 0)
        self.assertEqual(sample_snapshot(), before, "trying the door changed sample/")

    def log_events_in(self, directory):
        saved, self.dir = self.dir, directory
        try:
            return self.log_events()
        finally:
            self.dir = saved


if __name__ == "__main__":
    harness.main()
