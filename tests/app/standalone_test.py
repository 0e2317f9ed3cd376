#!/usr/bin/env python3
"""End-to-end checks of the standalone application, run as a user would: under a private X server,
HOME and JACK server (the dummy driver), with the real binary, the mouse and the settings file.

usage: standalone_test.py SURLA_STANDALONE GROUP

Groups:
  Window          the window appears at the editor's size with the title "Surla" and the editor
                  painted in it, plays through the JACK server, closes with its close button, and
                  the settings file then holds the application's and the window's keys
  SecondInstance  under a window manager, with another window in front: a second launch brings
                  the running window to the front with the keyboard focus, ends by itself and opens
                  no second window
  StateSurvives   a slider dragged with the mouse, then the close button: "filterState" holds the
                  new value, and the next launch shows the slider where it was left; a quit by an
                  interrupt (Ctrl+C) keeps the sound as well
  DamagedSettings a truncated, non-XML or empty Surla.settings does not stop the start, and the
                  next clean close writes a readable file again

Exits 77 (ctest's skip code) only when no X server can be started. Prints the start-up time and
the idle CPU load it measures. With SURLA_PNG_DIR set, screenshots of the running window are
written there as PNG files.
"""
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
import zlib

SKIP = 77
TITLE = "Surla"
START_TIMEOUT_S = 30.0
EXIT_TIMEOUT_S = 15.0
REPAINT_TIMEOUT_S = 5.0

# The editor's fixed size, and the frame the framework's window draws around it: a one-pixel
# border and a title bar above the editor.
EDITOR_WIDTH, EDITOR_HEIGHT = 1140, 661
BORDER = 1
TITLE_BAR_HEIGHT = 26

# Colours the editor paints (SurlaColour): the sidebar panel on the left, the page background.
SIDEBAR_RGB = (0x86, 0x7D, 0x95)
PAGE_RGB = (0xF2, 0xF0, 0xEC)

# The first row of the Oscillators page, "Wave A", in editor coordinates: the content column
# starts at x 316, the page at y 197, and the row's slider spans x 456 to 1004 around y 217.
WAVE_A_ROW = (316, 201, 786, 33)
WAVE_A_SLIDER_Y = 217
WAVE_A_SLIDER_LEFT, WAVE_A_SLIDER_RIGHT = 456, 1004
# A place with no control under it, where the pointer rests so that no hover effect shows.
RESTING_POINT = (1120, 640)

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


def require(program):
    path = shutil.which(program)
    check(path is not None, "%s is not installed: run scripts/setup.sh" % program)
    return path


class Process:
    """A helper program started by the test and stopped by its own process id."""

    def __init__(self, command, env=None):
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class XServer:
    """An Xvfb on a free display number.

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
            # No reset when the last client leaves: a server resetting refuses the next client (the
            # window manager, say) for a moment, and the test's tools come and go all the time.
            self.server = Process([xvfb, self.display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                   "-noreset"])
            if wait_until(lambda: not self.server.running() or self.answers(), 15.0) and self.answers():
                return self
            self.server.stop()
        print("SKIPPED: Xvfb did not start, so the standalone application cannot be shown")
        sys.exit(SKIP)

    def answers(self):
        return subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def __exit__(self, *exc):
        self.server.stop()


class JackServer:
    """A JACK server of its own name with the dummy driver: a real audio device with two playback
    ports, private to this run. Clients find it through JACK_DEFAULT_SERVER."""

    def __enter__(self):
        jackd = require("jackd")
        require("jack_lsp")
        self.env = dict(os.environ, JACK_DEFAULT_SERVER="surla-test-%d" % os.getpid(),
                        JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")
        self.server = Process([jackd, "--no-realtime", "-n", self.env["JACK_DEFAULT_SERVER"],
                               "-d", "dummy", "-r", "48000", "-p", "256"], env=self.env)
        if not wait_until(lambda: not self.server.running() or "system:playback_1" in self.ports(), 15.0):
            self.server.stop()
            raise Failure("the JACK server with the dummy driver did not start")
        check(self.server.running(), "the JACK server with the dummy driver ended at start")
        return self

    def ports(self):
        """jack_lsp -c: each port name, followed by the ports it is connected to, indented."""
        return subprocess.run(["jack_lsp", "-c"], env=self.env, capture_output=True, text=True).stdout

    def __exit__(self, *exc):
        self.server.stop()


class Image:
    """An RGB picture taken from the X server with xwd."""

    TOLERANCE = 32

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_xwd(data):
        fields = struct.unpack(">25I", data[:100])
        header_size, depth, width, height, byte_order = fields[0], fields[3], fields[4], fields[5], fields[7]
        bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
        check(depth == 24 and bits_per_pixel in (24, 32), "unexpected screenshot format %d/%d" % (depth, bits_per_pixel))
        pixels = data[header_size + 12 * ncolors:]
        # Pixels 0x(00)RRGGBB of three or four bytes, in the byte order the header gives (0 is least
        # significant first).
        step = bits_per_pixel // 8
        r, g, b = (2, 1, 0) if byte_order == 0 else (step - 3, step - 2, step - 1)
        rgb = bytearray(width * height * 3)
        for y in range(height):
            line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
            row = rgb[y * width * 3:(y + 1) * width * 3]
            row[0::3], row[1::3], row[2::3] = line[r::step], line[g::step], line[b::step]
            rgb[y * width * 3:(y + 1) * width * 3] = row
        return Image(width, height, bytes(rgb))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        return Image(width, height, b"".join(self.rgb[((y + row) * self.width + x) * 3:
                                                      ((y + row) * self.width + x + width) * 3]
                                             for row in range(height)))

    def looks_like(self, other):
        """Same size, and no colour channel of any pixel further than TOLERANCE from the other's:
        the same drawing, give or take the anti-aliasing of a repaint."""
        return (self.width, self.height) == (other.width, other.height) and \
            all(abs(a - b) <= self.TOLERANCE for a, b in zip(self.rgb, other.rgb))

    def save_png(self, path):
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        lines = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(lines)) + chunk(b"IEND", b""))


class Machine:
    """A private HOME, X display and JACK server in which the application is started."""

    def __init__(self, binary, xserver, jack, home):
        self.binary = binary
        self.home = home
        self.jack = jack
        self.env = {k: v for k, v in jack.env.items() if not k.startswith("XDG_")}
        self.env.update(HOME=home, DISPLAY=xserver.display)
        self.env.pop("XAUTHORITY", None)
        self.log = open(os.path.join(home, "app.log"), "ab")
        self.helpers = []
        # The device setup a user makes by choosing the JACK server in "Audio/MIDI Settings...", so
        # that the application plays there even on a machine with a sound card of its own.
        os.makedirs(os.path.dirname(self.settings_file))
        with open(self.settings_file, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
                    '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""/>\n'
                    '  </VALUE>\n</PROPERTIES>\n')

    @property
    def settings_file(self):
        return os.path.join(self.home, "." + TITLE, TITLE + ".settings")

    def launch(self):
        return subprocess.Popen([self.binary], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=self.log, stderr=self.log)

    def helper(self, *command):
        """Starts an X program beside the application; it is stopped when the run ends."""
        process = Process(list(command), env=self.env)
        self.helpers.append(process)
        return process

    def stop_helpers(self):
        for process in self.helpers:
            process.stop()

    def x(self, *command):
        return subprocess.run(list(command), env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        """Ids of the viewable windows titled exactly "Surla", wherever a window manager put them."""
        tree = self.x("xwininfo", "-root", "-tree")
        ids = re.findall(r'^\s+(0x[0-9a-f]+) "' + TITLE + r'":', tree, re.MULTILINE)
        return [w for w in ids if "IsViewable" in self.x("xwininfo", "-id", w)]

    def geometry(self, window):
        info = self.x("xwininfo", "-id", window)
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def focused_window(self):
        return int(self.x("xdotool", "getwindowfocus").strip() or "0")

    def screen(self):
        return Image.from_xwd(subprocess.run(["xwd", "-root", "-silent"], env=self.env,
                                             capture_output=True, check=True).stdout)

    def editor_image(self, window):
        """The editor as it is on the screen now: the window's area below its title bar."""
        x, y = self.editor_point(window, 0, 0)
        return self.screen().crop(x, y, EDITOR_WIDTH, EDITOR_HEIGHT)

    def window_image(self, window):
        x, y, width, height = self.geometry(window)
        return self.screen().crop(x, y, width, height)

    def painted_editor(self, window):
        """Waits for the editor to be painted (its sidebar at the top left) and returns its image."""
        def image():
            editor = self.editor_image(window)
            return editor if editor.pixel(4, 4) == SIDEBAR_RGB else None
        editor = wait_until(image, REPAINT_TIMEOUT_S)
        check(editor is not None, "the editor's sidebar is not painted at the window's top left")
        return editor

    def editor_point(self, window, ex, ey):
        """Screen coordinates of the editor's point (ex, ey)."""
        x, y, _, _ = self.geometry(window)
        return x + BORDER + ex, y + BORDER + TITLE_BAR_HEIGHT + ey

    def mouse(self, *actions):
        self.x("xdotool", *[str(a) for a in actions])

    def rest_pointer(self, window):
        self.mouse("mousemove", *self.editor_point(window, *RESTING_POINT))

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
        self.mouse("mousemove", x + width - BORDER - 14, y + BORDER + TITLE_BAR_HEIGHT // 2, "click", 1)
        wait_for_exit(proc, "after its close button")

    def settings(self):
        """The settings file as a name -> value map; fails if it is not the framework's XML. A value
        stored as an XML element comes back as that element."""
        check(os.path.isfile(self.settings_file), "no settings file at %s" % self.settings_file)
        try:
            root = ElementTree.parse(self.settings_file).getroot()
        except ElementTree.ParseError as error:
            raise Failure("the settings file is not XML: %s" % error)
        check(root.tag == "PROPERTIES", "the settings file's root is %r" % root.tag)
        return {v.get("name"): (v.get("val") if v.get("val") is not None else next(iter(v), ""))
                for v in root.findall("VALUE")}


def stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def wait_for_exit(proc, when):
    """Waits for the application to end by itself, with status 0."""
    try:
        status = proc.wait(EXIT_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        stop(proc)
        raise Failure("the application did not end %s within %.0f s" % (when, EXIT_TIMEOUT_S))
    check(status == 0, "the application ended with status %d %s" % (status, when))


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


def save_screenshot(image, name):
    folder = os.environ.get("SURLA_PNG_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        image.save_png(os.path.join(folder, name + ".png"))
        print("screenshot: %s" % os.path.join(folder, name + ".png"))


def decode_juce_base64(text):
    """The inverse of the framework's MemoryBlock::toBase64Encoding: "size.chars", where each char
    holds the next six bits of the data, least significant bits first."""
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size, _, chars = text.partition(".")
    bits = 0
    for i, c in enumerate(chars):
        bits |= alphabet.index(c) << (6 * i)
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def state_values(filter_state):
    """Parameter id -> value from "filterState": the framework's binary envelope (a magic number,
    the text's length, the XML text) around the "PARAMS" document."""
    data = decode_juce_base64(filter_state)
    magic, length = struct.unpack("<II", data[:8])
    check(magic == 0x21324356, "filterState is not the framework's XML envelope")
    document = ElementTree.fromstring(data[8:8 + length].rstrip(b"\0"))
    check(document.tag == "PARAMS", "filterState holds a %r document" % document.tag)
    return {p.get("id"): float(p.get("value")) for p in document.findall("PARAM")}


def group_window(machine):
    proc, window, elapsed = machine.start()
    try:
        print("start-up to a viewable window: %.2f s" % elapsed)
        x, y, width, height = machine.geometry(window)
        check((width, height) == (EDITOR_WIDTH + 2 * BORDER, EDITOR_HEIGHT + TITLE_BAR_HEIGHT + 2 * BORDER),
              "the window is %dx%d, not the editor's %dx%d in a %d-pixel border below a %d-pixel title bar"
              % (width, height, EDITOR_WIDTH, EDITOR_HEIGHT, BORDER, TITLE_BAR_HEIGHT))

        machine.rest_pointer(window)
        image = machine.painted_editor(window)
        check(image.pixel(EDITOR_WIDTH - 4, EDITOR_HEIGHT - 4) == PAGE_RGB,
              "the editor's page background is not painted at the window's bottom right")
        save_screenshot(machine.window_image(window), "standalone-window")

        # The holder opened the JACK server's device: the application's outputs feed its playback ports.
        ports = machine.jack.ports()
        check(re.search(r"^Surla:out_1\n(\s+\S+\n)*\s+system:playback_1$", ports, re.MULTILINE),
              "no output of the application is connected to system:playback_1; JACK ports:\n" + ports)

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
    setup = values["audioSetup"]
    check(getattr(setup, "tag", None) == "DEVICESETUP" and setup.get("deviceType") == "JACK",
          "the stored device setup is not the JACK device: %s"
          % (ElementTree.tostring(setup, encoding="unicode") if hasattr(setup, "tag") else repr(setup)))


def group_second_instance(machine):
    # A window manager of the kind a desktop runs: it raises and focuses a window asked to come forward.
    rc = os.path.join(machine.home, "jwmrc")
    with open(rc, "w") as f:
        f.write('<?xml version="1.0"?>\n<JWM><FocusModel>click</FocusModel></JWM>\n')
    manager = machine.helper(require("jwm"), "-f", rc)
    check(wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in machine.x("xprop", "-root"), 10.0),
          "the window manager did not start")

    proc, window, _ = machine.start()
    try:
        machine.rest_pointer(window)
        # Another program's window over the middle of the editor's first page, with the focus.
        cover = (420, 260, 400, 240)
        left, top = machine.editor_point(window, cover[0], cover[1])
        alone = machine.painted_editor(window)
        machine.helper(require("xmessage"), "-fn", "fixed", "-geometry", "%dx%d+%d+%d" % (cover[2], cover[3], left, top),
                       "another program")
        covered = lambda: not machine.editor_image(window).crop(*cover).looks_like(alone.crop(*cover))
        check(wait_until(covered, 10.0), "the other window did not appear over the editor")
        check(wait_until(lambda: machine.focused_window() != int(window, 16), 5.0),
              "the editor kept the focus when the other window appeared")

        wait_for_exit(machine.launch(), "as a second launch")
        check(proc.poll() is None, "the first instance ended when the second was launched")
        check(machine.windows() == [window], "a second launch changed the windows to %s" % machine.windows())

        in_front = lambda: machine.editor_image(window).crop(*cover).looks_like(alone.crop(*cover))
        check(wait_until(in_front, REPAINT_TIMEOUT_S), "the running window did not come in front of the other one")
        check(wait_until(lambda: machine.focused_window() == int(window, 16), REPAINT_TIMEOUT_S),
              "the running window did not get the keyboard focus")
        save_screenshot(machine.window_image(window), "standalone-after-second-launch")
        machine.close(proc, window)
    finally:
        stop(proc)
        manager.stop()


def drag_wave_a(machine, window, to_x):
    """Presses on the middle of the Wave A slider's track and drags, in ten steps, to the editor
    x coordinate to_x in this window; then rests the pointer."""
    y = machine.editor_point(window, 0, WAVE_A_SLIDER_Y)[1]
    start_x = machine.editor_point(window, (WAVE_A_SLIDER_LEFT + WAVE_A_SLIDER_RIGHT) // 2, 0)[0]
    end_x = machine.editor_point(window, to_x, 0)[0]
    machine.mouse("mousemove", start_x, y, "mousedown", 1)
    for step in range(1, 11):
        machine.mouse("mousemove", start_x + (end_x - start_x) * step // 10, y)
    machine.mouse("mouseup", 1)
    machine.rest_pointer(window)


def group_state_survives(machine):
    proc, window, _ = machine.start()
    try:
        machine.rest_pointer(window)
        row = lambda: machine.editor_image(window).crop(*WAVE_A_ROW)
        initial = row()

        # Drag past the slider's right end: the value goes to its maximum.
        drag_wave_a(machine, window, WAVE_A_SLIDER_RIGHT + 60)
        check(wait_until(lambda: not row().looks_like(initial), REPAINT_TIMEOUT_S),
              "dragging the Wave A slider changed nothing")
        time.sleep(0.5)
        dragged = row()
        save_screenshot(machine.editor_image(window), "standalone-dragged")
        machine.close(proc, window)
    finally:
        stop(proc)

    values = state_values(machine.settings().get("filterState", ""))
    check(values.get("waveA") == 1.0, "filterState holds waveA = %r after the drag, not 1.0" % values.get("waveA"))
    check(len(values) == 31, "filterState holds %d parameters, not 31" % len(values))

    proc, window, _ = machine.start()
    try:
        machine.rest_pointer(window)
        check(wait_until(lambda: row().looks_like(dragged), REPAINT_TIMEOUT_S),
              "the next launch does not show the Wave A row as it was left")
        machine.close(proc, window)
    finally:
        stop(proc)
    check(state_values(machine.settings()["filterState"]) == values,
          "the parameters the next launch saved differ from those it was given")

    # An interrupt from the terminal (Ctrl+C) quits without the close button; the sound is kept too.
    proc, window, _ = machine.start()
    try:
        machine.rest_pointer(window)
        check(wait_until(lambda: row().looks_like(dragged), REPAINT_TIMEOUT_S),
              "the third launch does not show the Wave A row as it was left")
        drag_wave_a(machine, window, WAVE_A_SLIDER_LEFT - 60)
        check(wait_until(lambda: not row().looks_like(dragged), REPAINT_TIMEOUT_S),
              "dragging the Wave A slider to the left changed nothing")
        proc.send_signal(signal.SIGINT)
        wait_for_exit(proc, "after an interrupt")
    finally:
        stop(proc)
    interrupted = state_values(machine.settings().get("filterState", ""))
    check(interrupted.get("waveA") == 0.0,
          "filterState holds waveA = %r after a drag and an interrupt, not 0.0" % interrupted.get("waveA"))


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
    "StateSurvives": group_state_survives,
    "DamagedSettings": group_damaged_settings,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in GROUPS:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    with XServer() as xserver, tempfile.TemporaryDirectory(prefix="surla-home-") as home:
        try:
            with JackServer() as jack:
                machine = Machine(binary, xserver, jack, home)
                try:
                    GROUPS[sys.argv[2]](machine)
                finally:
                    machine.stop_helpers()
        except Failure as failure:
            print("FAILED: %s" % failure)
            log = os.path.join(home, "app.log")
            tail = open(log, "rb").read()[-2000:].decode(errors="replace") if os.path.exists(log) else ""
            if tail:
                print("application output:\n" + tail)
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
