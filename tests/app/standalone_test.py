#!/usr/bin/env python3
"""End-to-end checks of the standalone application, run under a private X server and HOME.

usage: standalone_test.py SURLA_STANDALONE GROUP

Groups:
  Window          the window appears with the title "Surla", closes with its close button, and
                  the settings file then holds the application's and the window's keys
  SecondInstance  a second launch ends by itself and opens no second window
  DamagedSettings a truncated, non-XML or empty Surla.settings does not stop the start, and the
                  next clean close writes a readable file again

Exits 77 (ctest's skip code) only when no X server can be started. Prints the start-up time and
the idle CPU load it measures.
"""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SKIP = 77
TITLE = "Surla"
START_TIMEOUT_S = 30.0
EXIT_TIMEOUT_S = 15.0

# The framework keeps the single-instance lock in a machine-wide file, not under HOME.
INSTANCE_LOCK = next(
    (os.path.join(d, "juceAppLock_" + TITLE) for d in ("/var/tmp", "/tmp") if os.path.isdir(d)), None)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout_s, interval_s=0.05):
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval_s)


class XServer:
    """An Xvfb on a free display number; stopped by its own process id.

    The number is picked here and the server is asked whether it answers: a server that cannot
    listen (its number taken by another one, or the socket of one just stopped still there) ends,
    and the next number is tried."""

    ATTEMPTS = 12

    def __enter__(self):
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            print("SKIPPED: Xvfb is not installed, so the standalone application cannot be shown")
            sys.exit(SKIP)
        first = 100 + os.getpid() % 400
        for number in range(first, first + self.ATTEMPTS):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
                continue
            self.display = ":%d" % number
            self.proc = subprocess.Popen(
                [xvfb, self.display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_until(lambda: self.proc.poll() is not None or self.answers(), 15.0) and self.answers():
                return self
            self.stop()
        print("SKIPPED: Xvfb did not start, so the standalone application cannot be shown")
        sys.exit(SKIP)

    def answers(self):
        return subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Machine:
    """A private HOME and X display in which the application is started."""

    def __init__(self, binary, xserver, home):
        self.binary = binary
        self.home = home
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=home, DISPLAY=xserver.display)
        self.env.pop("XAUTHORITY", None)
        self.log = open(os.path.join(home, "app.log"), "ab")

    @property
    def settings_file(self):
        return os.path.join(self.home, "." + TITLE, TITLE + ".settings")

    def launch(self):
        return subprocess.Popen([self.binary], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=self.log, stderr=self.log)

    def x(self, *command):
        return subprocess.run(list(command), env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        """Ids of the viewable top-level windows titled exactly "Surla"."""
        tree = self.x("xwininfo", "-root", "-children")
        ids = re.findall(r'^\s+(0x[0-9a-f]+) "' + TITLE + r'":', tree, re.MULTILINE)
        return [w for w in ids if "IsViewable" in self.x("xwininfo", "-id", w)]

    def geometry(self, window):
        info = self.x("xwininfo", "-id", window)
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def start(self):
        """Launches the application and waits for its window; returns the process, the window and
        the seconds from launch to a viewable window."""
        wait_for_instance_lock()
        began = time.monotonic()
        proc = self.launch()
        found = wait_until(lambda: self.windows() or proc.poll() is not None, START_TIMEOUT_S)
        elapsed = time.monotonic() - began
        windows = self.windows()
        try:
            check(proc.poll() is None, "the application ended during start-up with status %s" % proc.poll())
            check(found, "no viewable window titled %r within %.0f s" % (TITLE, START_TIMEOUT_S))
            check(len(windows) == 1, "expected one window titled %r, found %d" % (TITLE, len(windows)))
        except Failure:
            stop(proc)
            raise
        return proc, windows[0], elapsed

    def close(self, proc, window):
        """Presses the window's own close button and waits for the process to end by itself."""
        x, y, width, _ = self.geometry(window)
        # The close button is the rightmost button of the drawn title bar.
        self.x("xdotool", "mousemove", str(x + width - 14), str(y + 12), "click", "1")
        try:
            status = proc.wait(EXIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            stop(proc)
            raise Failure("the close button did not end the application within %.0f s" % EXIT_TIMEOUT_S)
        check(status == 0, "the application ended with status %d after its close button" % status)

    def settings(self):
        """The settings file as a name -> value map; fails if it is not the framework's XML."""
        check(os.path.isfile(self.settings_file), "no settings file at %s" % self.settings_file)
        try:
            root = ElementTree.parse(self.settings_file).getroot()
        except ElementTree.ParseError as error:
            raise Failure("the settings file is not XML: %s" % error)
        check(root.tag == "PROPERTIES", "the settings file's root is %r" % root.tag)
        return {v.get("name"): v.get("val", "") for v in root.findall("VALUE")}


def stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def wait_for_instance_lock():
    """Waits while another copy of the application on this machine holds the single-instance lock:
    a launch would then be taken for a second instance."""
    if INSTANCE_LOCK is None or not os.path.exists(INSTANCE_LOCK):
        return

    def free():
        with open(INSTANCE_LOCK, "a") as f:
            try:
                fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                return False
            fcntl.lockf(f, fcntl.LOCK_UN)
            return True

    check(wait_until(free, 60.0, 0.5), "another copy of %s on this machine holds %s" % (TITLE, INSTANCE_LOCK))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def group_window(machine):
    proc, window, elapsed = machine.start()
    try:
        print("start-up to a viewable window: %.2f s" % elapsed)
        x, y, width, height = machine.geometry(window)
        check(width >= 1140 and height >= 661, "the window is %dx%d, smaller than the editor" % (width, height))
        time.sleep(2.0)
        before = cpu_seconds(proc.pid)
        time.sleep(5.0)
        print("idle CPU over 5 s: %.1f %% of one core" % (100.0 * (cpu_seconds(proc.pid) - before) / 5.0))
        machine.close(proc, window)
    finally:
        stop(proc)

    values = machine.settings()
    for key in ("knownMidiInputs", "filterState", "audioSetup", "windowX", "windowY"):
        check(key in values, "the settings file lacks %r after a clean close (it has %s)" % (key, sorted(values)))
    check(values["windowX"] == str(x) and values["windowY"] == str(y),
          "the stored window position %s,%s is not where the window was (%d,%d)"
          % (values["windowX"], values["windowY"], x, y))


def group_second_instance(machine):
    proc, window, _ = machine.start()
    try:
        second = machine.launch()
        try:
            status = second.wait(EXIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            stop(second)
            raise Failure("the second launch was still running after %.0f s" % EXIT_TIMEOUT_S)
        check(status == 0, "the second launch ended with status %d" % status)
        check(proc.poll() is None, "the first instance ended when the second was launched")
        check(machine.windows() == [window], "a second launch changed the windows to %s" % machine.windows())
        machine.close(proc, window)
    finally:
        stop(proc)


DAMAGED_SETTINGS = {
    "truncated": b'<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="knownMidiInputs" val="24-0&#10;2',
    "not XML": bytes(range(256)) * 4,
    "empty": b"",
}


def group_damaged_settings(machine):
    for name, content in DAMAGED_SETTINGS.items():
        os.makedirs(os.path.dirname(machine.settings_file), exist_ok=True)
        with open(machine.settings_file, "wb") as f:
            f.write(content)
        try:
            proc, window, _ = machine.start()
            try:
                machine.close(proc, window)
            finally:
                stop(proc)
            check("windowX" in machine.settings(), "no window position was written")
        except Failure as failure:
            raise Failure("with a %s settings file: %s" % (name, failure))


GROUPS = {
    "Window": group_window,
    "SecondInstance": group_second_instance,
    "DamagedSettings": group_damaged_settings,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in GROUPS:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    with XServer() as xserver, tempfile.TemporaryDirectory(prefix="surla-home-") as home:
        machine = Machine(binary, xserver, home)
        try:
            GROUPS[sys.argv[2]](machine)
        except Failure as failure:
            print("FAILED: %s" % failure)
            with open(os.path.join(home, "app.log"), "rb") as log:
                tail = log.read()[-2000:].decode(errors="replace")
            if tail:
                print("application output:\n" + tail)
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
