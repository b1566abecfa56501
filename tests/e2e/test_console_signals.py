"""Signals sent to the real door while the sysop watches it in tmux.

Those a sysop sends on purpose (INT, QUIT, USR1, USR2, ALRM) end the door
as SIGTERM does: errorlevel 1, the drop file written back and the log's
carrier-lost line. Every other signal that ends the process leaves the
sysop's terminal sane and off the alternate screen, and the process dies of
the signal, as the BBS should see it. A SIGTERM in the middle of start-up
(the door held in its open of door.cfg by strace) is handled as any other.
A file-size limit reached by the door's own write is an error the caller is
told about, not a crash.
"""

import os
import shutil
import signal
import stat
import subprocess
import time

import harness
from booth_files import QREC

MENU = "Select Command"
LOG_CARRIER = "Carrier lost, exiting door"

# Run in the pane in front of the door: no core files, and the file-size
# limit (512-byte blocks) given as the first argument, "-" for none.
LIMITS = """#!/bin/sh
ulimit -c 0
[ "$1" = - ] || ulimit -f "$1"
shift
exec "$@"
"""

SENT_ON_PURPOSE = [signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM]
ENDING_AT_ONCE = [signal.SIGXFSZ, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGSYS,
                  signal.SIGTRAP, signal.SIGIO, signal.SIGPWR, signal.SIGRTMIN + 2]


def signal_name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)


def fixture(name):
    return os.path.join(harness.fixtures_dir(), "dropfiles", name)


class SignalTestCase(harness.DoorTestCase):
    def start(self, args, file_size="-"):
        """The door behind the limits script, waiting at its menu."""
        script = harness.write_file(self.dir, "limits", LIMITS)
        os.chmod(script, stat.S_IRWXU)
        door = self.open_door(args=[file_size, harness.urna_bin()] + args, binary=script)
        door.wait_for_text(MENU, timeout=15)
        return door

    def assert_terminal_given_back(self, door):
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)
        self.assertFalse(door.alternate_on(), "the terminal was left on the alternate screen")


class SignalsEndingTheDoorTest(SignalTestCase):
    def test_signals_sent_on_purpose_end_the_door_like_sigterm(self):
        with open(fixture("CHAIN.TXT.expected"), "rb") as f:
            written_back = f.read()
        for sig in SENT_ON_PURPOSE:
            with self.subTest(signal=signal_name(sig)):
                self.fresh_dir()
                shutil.copy(fixture("CHAIN.TXT"), self.dir)
                door = self.start(["--console"])
                door.wait_for_text("Alice Cooper")
                door.kill(sig)
                self.assertEqual(door.wait_exit(15), 1)
                self.assert_terminal_given_back(door)
                self.assertEqual(self.log_events()[-1], LOG_CARRIER)
                self.assertEqual(harness.read_bytes(self.path("CHAIN.TXT")), written_back)

    def test_other_ending_signals_give_the_terminal_back_and_kill(self):
        for sig in ENDING_AT_ONCE:
            with self.subTest(signal=signal_name(sig)):
                self.fresh_dir()
                door = self.start(["--local"])
                self.assertTrue(door.alternate_on())
                door.kill(sig)
                self.assertEqual(door.wait_exit(15), 128 + sig)
                self.assert_terminal_given_back(door)


class StartUpSignalTest(SignalTestCase):
    def test_sigterm_while_the_door_starts_still_ends_it_in_order(self):
        # strace holds the door for a while in its open of door.cfg, in the
        # middle of start-up; SIGTERM comes then.
        if not harness.strace_works():
            self.skipTest("strace is missing or may not trace here")
        shutil.copy(fixture("CHAIN.TXT"), self.dir)
        harness.write_cfg(self.dir, ["SysopName Sysop"])
        trace = self.path("trace")
        door = self.open_door(
            args=["-f", "-o", trace, "-P", "door.cfg", "-e", "trace=openat",
                  "-e", "inject=openat:delay_enter=4000000", harness.urna_bin()],
            binary=shutil.which("strace"), env={"ASAN_OPTIONS": "detect_leaks=0:handle_segv=0"})
        tracer = door.pid()
        deadline = time.monotonic() + 15
        while not (os.path.exists(trace) and "door.cfg" in harness.read_text(trace)):
            self.assertLess(time.monotonic(), deadline, "the door never opened door.cfg")
            time.sleep(0.05)
        with open("/proc/%d/task/%d/children" % (tracer, tracer)) as f:
            urna = int(f.read().split()[0])
        os.kill(urna, signal.SIGTERM)
        self.assertEqual(door.wait_exit(20), 1)
        self.assert_terminal_given_back(door)
        self.assertEqual(self.log_events()[-1], LOG_CARRIER)
        with open(fixture("CHAIN.TXT.expected"), "rb") as f:
            self.assertEqual(harness.read_bytes(self.path("CHAIN.TXT")), f.read())


class FileSizeLimitTest(SignalTestCase):
    def test_adding_a_question_over_the_file_size_limit_is_a_write_error(self):
        questions = self.path("URNA!.QST")
        subprocess.run([os.path.join(harness.tools_dir(), "make_sample"), questions],
                       check=True, timeout=30)
        before = harness.read_bytes(questions)
        # 4 blocks of 512 bytes: room for the three questions, not a fourth.
        self.assertLess(len(before), 2048)
        self.assertGreater(len(before) + QREC, 2048)
        door = self.start(["--local"], file_size="4")
        door.send_text("a")
        door.wait_for_text("Enter Your Question (blank line cancels)")
        for line in ("Will this one fit?", "Yes", "No", ""):
            door.send_text(line)
            door.send_key("Enter")
        door.wait_for_text("Should voters be able to add their own options? (Y/N)")
        door.send_text("n")
        door.wait_for_text("Do you wish to save this new question? (Y/N)")
        door.send_text("y")
        door.wait_for_text("Umable to write to question file.")
        door.wait_for_text("Press [ENTER] to continue.")
        self.assertFalse(door.exited(), "the door died of the file-size limit")
        door.send_key("Enter")
        door.wait_for_text(MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        self.assert_terminal_given_back(door)
        # The failed append leaves the file as it was: no torn record.
        self.assertEqual(harness.read_bytes(questions), before)
        self.assertNotIn("User adding questions: Will this one fit?", self.log_text())


# A shell's job control in the smallest form: the door runs as a job of its
# own in the terminal's foreground, and a stop of the job leaves this
# "shell" waiting for it, as an interactive shell would be.
JOB_SHELL = """import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
tty = os.open("/dev/tty", os.O_RDWR)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(tty, os.getpgrp())
    os.execv(sys.argv[1], sys.argv[1:])
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
os.tcsetpgrp(tty, os.getpgrp())
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
"""


class JobControlTest(SignalTestCase):
    def pane_modes(self, door):
        tty = door._tmux("display-message", "-p", "-t", "door", "#{pane_tty}").strip()
        return set(subprocess.run(["stty", "-a", "-F", tty], stdout=subprocess.PIPE, check=True,
                                  timeout=20).stdout.decode().split())

    def wait_state(self, pid, stopped):
        deadline = time.monotonic() + 15
        while True:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if (state == "T") == stopped:
                return
            self.assertLess(time.monotonic(), deadline, "the door never %s" % ("stopped" if stopped else "went on"))
            time.sleep(0.05)

    def test_a_stop_from_outside_gives_the_terminal_back_until_the_door_goes_on(self):
        shell = harness.write_file(self.dir, "job_shell.py", JOB_SHELL)
        door = self.open_door(args=[shell, harness.urna_bin(), "--local"], binary=shutil.which("python3"))
        door.wait_for_text(MENU, timeout=15)
        with open("/proc/%d/task/%d/children" % (door.pid(), door.pid())) as f:
            urna = int(f.read().split()[0])
        os.kill(urna, signal.SIGTSTP)
        self.wait_state(urna, stopped=True)
        modes = self.pane_modes(door)
        self.assertTrue({"icanon", "echo", "isig", "opost", "icrnl"} <= modes, "raw while stopped: %s" % modes)
        self.assertFalse(door.alternate_on(), "the stopped door kept the alternate screen")
        os.kill(urna, signal.SIGCONT)
        self.wait_state(urna, stopped=False)
        door._wait(door.alternate_on, 15, "the alternate screen again")
        door.wait_for_text(MENU)
        door.wait_for_text("[F9]=Help")
        self.assertTrue({"-icanon", "-echo", "-isig"} <= self.pane_modes(door))
        # The sysop's keys work again.
        door.send_key("F9")
        door.wait_for_text("[C]hat [H]angup")
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        self.assert_terminal_given_back(door)


if __name__ == "__main__":
    harness.main()
