"""The sample door directory works as the README says: its question file
is exactly what tests/tools/make_sample writes, its door.cfg uses only
keywords the door knows, and the door started there shows the sample
questions, takes the door.cfg's names, and creates only the files the
sample's .gitignore lists.
"""

import os
import re
import shutil
import subprocess

import harness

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

SAMPLE_QUESTIONS = [
    "Which BBS software do you run at home?",
    "How do you usually connect to this board?",
    "Should we start a monthly door-game tournament?",
]


class SampleDirectoryTest(harness.DoorTestCase):
    def test_question_file_is_what_make_sample_writes(self):
        tool = os.path.join(harness.tools_dir(), "make_sample")
        out = self.path("URNA!.QST")
        subprocess.run([tool, out], check=True, timeout=30)
        self.assertEqual(harness.read_bytes(out), harness.read_bytes(os.path.join(SAMPLE, "URNA!.QST")))
        self.assertEqual(len(harness.read_bytes(out)), 612 * len(SAMPLE_QUESTIONS))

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
        for name in ("door.cfg", "URNA!.QST"):
            shutil.copy(os.path.join(SAMPLE, name), self.dir)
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
        self.assertEqual(harness.read_bytes(self.path("URNA!.QST")),
                         harness.read_bytes(os.path.join(SAMPLE, "URNA!.QST")),
                         "looking at the questions changed the question file")


if __name__ == "__main__":
    harness.main()
