#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""End-to-end checks of the standalone application, run as a user would: under a private X server,
HOME and JACK server (the dummy driver), with the real binary, the mouse, the keyboard and the
settings file.

usage: standalone_test.py SURLA_STANDALONE GROUP [SURLA_SNAPSHOT]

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
  Keys            under a window manager: five keys held play five voices (the VOICES readout),
                  however long the keys auto-repeat, and their release brings it back to 0, also
                  when they are let go while the audio device is held up for a second; X
                  moves the octave up and ends the notes of keys still held; the octave and the
                  velocity (V, C) show for a moment in the title
  KeysFocus       notes held end when another window takes the focus, when the window is
                  minimised and when a menu opens over it; keys pressed while the audio settings
                  dialog is open play nothing, and Escape still closes the dialog
  QuitWithDialog  with the audio settings dialog open, a close by the window manager, an
                  interrupt (SIGINT) and a request to end (SIGTERM) each end the application with
                  status 0, and "filterState" holds the sound as it was left
  CommandLine     beside a running copy: --help and --version answer with or without a display,
                  and touch neither the running copy, the files in HOME nor the audio device; a
                  launch without a display (DISPLAY unset or empty, or no server answering it) and
                  an unknown argument end at once with one line on stderr

The keyboard groups read the VOICES readout from the screen and compare it with the readout that
SURLA_SNAPSHOT paints for no voices and for its five-note chord.

Exits 77 (ctest's skip code) only when no X server can be started. Prints the start-up time and
the idle CPU load it measures. With SURLA_PNG_DIR set, screenshots of the running window are
written there as PNG files.
"""
import contextlib
import ctypes
import ctypes.util
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree
import zlib

SKIP = 77
TITLE = "Surla"
START_TIMEOUT_S = 30.0
EXIT_TIMEOUT_S = 60.0
REPAINT_TIMEOUT_S = 20.0
# How long the application may take to answer a key, a click or a request, at most: a wait that
# only catches a hang, long enough for a machine busy with builds.
REACTION_TIMEOUT_S = 20.0

# Between one key's release and the next press, as a quick player leaves at least.
KEY_GAP_S = 0.1

# The size of the test's screen.
SCREEN = (1600, 1000)

# The editor's fixed size, and the frame the framework's window draws around it: a one-pixel
# border and a title bar above the editor.
EDITOR_WIDTH, EDITOR_HEIGHT = 1140, 661
BORDER = 1
TITLE_BAR_HEIGHT = 26
WINDOW_WIDTH, WINDOW_HEIGHT = EDITOR_WIDTH + 2 * BORDER, EDITOR_HEIGHT + TITLE_BAR_HEIGHT + 2 * BORDER
# The middles of the title bar's buttons, in pixels from its right end: close, then minimise.
CLOSE_BUTTON_FROM_RIGHT = 14
MINIMISE_BUTTON_FROM_RIGHT = 48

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

# The VOICES readout of the status strip, in editor coordinates.
VOICES_READOUT = (874, 49, 104, 24)
# Five keys of the computer keyboard's home row: C, D, E, F and G, as surla-snapshot's chord has
# five notes. xdotool's names for them.
FIVE_KEYS = ("a", "s", "d", "f", "g")
# A voice frees itself when its release has faded out; a few seconds at the default release time.
RELEASE_TIMEOUT_S = 20.0
# How long keys are held to see that auto-repeat changes nothing: the X server starts repeating
# a held key after 660 ms, 25 times a second.
HOLD_S = 2.5
# The framework's audio settings dialog and its title.
SETTINGS_DIALOG = "Audio/MIDI Settings"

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

    def __init__(self, command, env=None, log=None):
        output = subprocess.DEVNULL if log is None else open(log, "ab")
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=output, stderr=output)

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
            self.server = Process([xvfb, self.display, "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp",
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
    ports, private to this run. Clients find it through JACK_DEFAULT_SERVER. With a log file, the
    server writes there every client that opens it."""

    def __init__(self, name="surla-test", log=None):
        self.name, self.log = "%s-%d" % (name, os.getpid()), log

    def __enter__(self):
        jackd = require("jackd")
        require("jack_lsp")
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1",
                        JACK_NO_AUDIO_RESERVATION="1")
        verbose = [] if self.log is None else ["--verbose"]
        self.server = Process([jackd, "--no-realtime"] + verbose + ["-n", self.name,
                               "-d", "dummy", "-r", "48000", "-p", "256"], env=self.env, log=self.log)
        if not wait_until(lambda: not self.server.running() or "system:playback_1" in self.ports(), 15.0):
            self.server.stop()
            raise Failure("the JACK server with the dummy driver did not start")
        check(self.server.running(), "the JACK server with the dummy driver ended at start")
        return self

    def ports(self):
        """jack_lsp -c: each port name, followed by the ports it is connected to, indented."""
        return subprocess.run(["jack_lsp", "-c"], env=self.env, capture_output=True, text=True).stdout

    def clients_opened(self):
        """The names of the clients that have opened the server so far, in order, as its log tells
        them; jack_lsp's own visits ("lsp") left out."""
        with open(self.log, errors="replace") as f:
            names = re.findall(r"ClientExternalOpen: .*name = (\S+)", f.read())
        return [name for name in names if name != "lsp"]

    @contextlib.contextmanager
    def stalled(self, seconds):
        """Holds the server still for the given time, from the start of the with-block: no audio
        block is asked for, as when a busy machine keeps the audio thread from running."""
        os.kill(self.server.proc.pid, signal.SIGSTOP)
        began = time.monotonic()
        try:
            yield
            time.sleep(max(0.0, seconds - (time.monotonic() - began)))
        finally:
            os.kill(self.server.proc.pid, signal.SIGCONT)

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

    def __init__(self, binary, xserver, jack, home, snapshot=None):
        self.binary = binary
        self.snapshot = snapshot
        self.display = xserver.display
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

    def windows(self, title=TITLE):
        """Ids of the viewable windows with exactly this title, wherever a window manager put them."""
        tree = self.x("xwininfo", "-root", "-tree")
        ids = re.findall(r'^\s+(0x[0-9a-f]+) "' + re.escape(title) + r'":', tree, re.MULTILINE)
        return [w for w in ids if "IsViewable" in self.x("xwininfo", "-id", w)]

    def start_window_manager(self):
        """A window manager of the kind a desktop runs: it raises and focuses a window asked to come
        forward, and passes on a request to close one. Stopped when the run ends."""
        rc = os.path.join(self.home, "jwmrc")
        with open(rc, "w") as f:
            f.write('<?xml version="1.0"?>\n<JWM><FocusModel>click</FocusModel></JWM>\n')
        manager = self.helper(require("jwm"), "-f", rc)
        check(wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x("xprop", "-root"), START_TIMEOUT_S),
              "the window manager did not start")
        return manager

    def keys(self, action, *names):
        """Holds down (keydown), lets go of (keyup) or presses and releases (key) the named keys, in
        the window that has the keyboard focus."""
        self.x("xdotool", action, *names)

    def voices(self, window):
        """The VOICES readout as it is on the screen now."""
        return self.editor_image(window).crop(*VOICES_READOUT)

    def menu(self):
        """The position and size of the open popup menu, if there is one."""
        for menu in self.windows("menu"):
            return self.geometry(menu)
        return None

    def open_audio_settings(self, window):
        """Chooses "Audio/MIDI Settings..." in the window's Options menu; returns the dialog's window."""
        self.click_options(window)
        menu = wait_until(self.menu, REACTION_TIMEOUT_S)
        check(menu is not None, "the Options button opened no menu")
        x, y, width, _ = menu
        # The menu's first item, "Audio/MIDI Settings...", is its top row. The menu reads the mouse
        # button on a timer of its own, takes no click in its first moments and misses a click too
        # short for its timer: the button is held a while, and pressed again until the menu reacts.
        self.mouse("mousemove", x + width // 2, y + 12)

        def chosen():
            if not self.windows(SETTINGS_DIALOG) and self.menu() is not None:
                self.mouse("mousedown", 1)
                time.sleep(0.3)
                self.mouse("mouseup", 1)
            return self.windows(SETTINGS_DIALOG)
        dialogs = wait_until(chosen, START_TIMEOUT_S, 0.5)
        if not dialogs:
            save_screenshot(self.screen(), "standalone-no-settings-dialog")
        check(dialogs, "choosing %r in the Options menu opened no dialog" % SETTINGS_DIALOG)
        return dialogs[0]

    def click_options(self, window):
        """Clicks the Options button at the left of the drawn title bar."""
        x, y, _, _ = self.geometry(window)
        self.mouse("mousemove", x + BORDER + 30, y + BORDER + TITLE_BAR_HEIGHT // 2, "click", 1)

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
        """Launches the application and waits for its window, which must first be seen at the
        editor's frame; returns the process, the window and the seconds from launch to a viewable
        window. The frames the window was seen in are in self.frames."""
        wait_for_instance_lock()
        began = time.monotonic()
        recorder = FrameRecorder(X11(self.display))
        try:
            proc = self.launch()
            found = wait_until(lambda: (self.windows() and recorder.frames()) or proc.poll() is not None,
                               START_TIMEOUT_S)
        finally:
            recorder.stop()
        elapsed = time.monotonic() - began
        windows = self.windows()
        self.frames = recorder.frames()
        try:
            check(proc.poll() is None, "the application ended during start-up with status %s" % proc.poll())
            if not found:
                save_screenshot(self.screen(), "standalone-no-window")
            check(found, "no viewable window titled %r within %.0f s (viewable now: %d; frames the recorder saw: %s%s)"
                  % (TITLE, START_TIMEOUT_S, len(windows), self.frames,
                     "" if recorder.error is None else "; the recorder failed: %s" % recorder.error))
            check(len(windows) == 1, "expected one window titled %r, found %d" % (TITLE, len(windows)))
            check(self.frames[0][:2] == (WINDOW_WIDTH, WINDOW_HEIGHT),
                  "the window was first viewable at %dx%d, not at the editor's frame of %dx%d (frames since the "
                  "launch: %s)" % (self.frames[0][0], self.frames[0][1], WINDOW_WIDTH, WINDOW_HEIGHT, self.frames))
        except Failure:
            stop(proc)
            raise
        return proc, windows[0], elapsed

    def close(self, proc, window):
        """Presses the window's own close button and waits for the process to end by itself."""
        self.click_title_bar_button(window, CLOSE_BUTTON_FROM_RIGHT)
        wait_for_exit(proc, "after its close button")

    def click_title_bar_button(self, window, from_right):
        x, y, width, _ = self.geometry(window)
        self.mouse("mousemove", x + width - BORDER - from_right, y + BORDER + TITLE_BAR_HEIGHT // 2, "click", 1)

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


class X11:
    """The few Xlib calls the command-line tools do not offer, through ctypes."""

    CLIENT_MESSAGE = 33
    SUBSTRUCTURE_NOTIFY_AND_REDIRECT = (1 << 19) | (1 << 20)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class KeyboardState(ctypes.Structure):
        _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                    ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint), ("led_mask", ctypes.c_ulong),
                    ("global_auto_repeat", ctypes.c_int), ("auto_repeats", ctypes.c_char * 32)]

    def __init__(self, display):
        library = ctypes.util.find_library("X11")
        check(library is not None, "libX11 is not installed")
        self.lib = ctypes.CDLL(library)
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XGetKeyboardControl.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.lib.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.display = display

    def _session(self, action):
        connection = self.lib.XOpenDisplay(self.display.encode())
        check(connection, "cannot open the X display %s" % self.display)
        try:
            return action(connection)
        finally:
            self.lib.XCloseDisplay(connection)

    def auto_repeat(self):
        """Whether the server repeats held keys."""
        state = X11.KeyboardState()
        self._session(lambda d: self.lib.XGetKeyboardControl(d, ctypes.byref(state)))
        return state.global_auto_repeat == 1

    def titles(self, window):
        """A TitleRecorder for the window: what its title has been since, in order."""
        return TitleRecorder(self, window)

    def close_window(self, window):
        """Asks the window manager to close the window, as its close button or a task bar does."""
        def send(d):
            event = X11.ClientMessage(type=X11.CLIENT_MESSAGE, window=window, format=32,
                                      message_type=self.lib.XInternAtom(d, b"_NET_CLOSE_WINDOW", 0))
            event.data[1] = 2  # the request comes from the user's desktop tools
            padded = (ctypes.c_long * 24)()  # the size of any X event
            ctypes.memmove(padded, ctypes.byref(event), ctypes.sizeof(event))
            sent = self.lib.XSendEvent(d, self.lib.XDefaultRootWindow(d), 0,
                                       X11.SUBSTRUCTURE_NOTIFY_AND_REDIRECT, padded)
            self.lib.XFlush(d)
            return sent
        check(self._session(send) != 0, "the close request could not be sent")


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_void_p), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                ("nitems", ctypes.c_ulong)]


class TitleRecorder:
    """Notes every title a window shows, from a thread that asks the X server on its own connection
    every few milliseconds: a title shown for a moment is seen even while a loaded machine slows
    the tools the test runs between its checks."""

    PERIOD_S = 0.01

    # Xlib's own handler ends the process on an error, as when the window goes while being asked.
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)

    def __init__(self, x11, window):
        self.x11, self.window = x11, int(window, 16)
        x11.lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x11.lib.XSetErrorHandler(ctypes.cast(TitleRecorder.ERROR_HANDLER, ctypes.c_void_p))
        self.seen, self.lock = [], threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        lib = self.x11.lib
        connection = lib.XOpenDisplay(self.x11.display.encode())
        check(connection, "cannot open the X display %s" % self.x11.display)
        try:
            while not self.stopping.is_set():
                name = TextProperty()
                if lib.XGetWMName(connection, self.window, ctypes.byref(name)) and name.value:
                    title = ctypes.string_at(name.value, name.nitems).decode("utf-8", "replace")
                    lib.XFree(name.value)
                    with self.lock:
                        if not self.seen or self.seen[-1] != title:
                            self.seen.append(title)
                time.sleep(TitleRecorder.PERIOD_S)
        finally:
            lib.XCloseDisplay(connection)

    def wait_for(self, title, timeout_s):
        """Waits until the window has shown this title since the last wait; True if it did."""
        def shown():
            with self.lock:
                if title in self.seen:
                    del self.seen[:self.seen.index(title)]
                    return True
                return False
        return wait_until(shown, timeout_s)

    def last(self):
        with self.lock:
            return self.seen[-1] if self.seen else None

    def stop(self):
        if self.thread.is_alive():
            self.stopping.set()
            self.thread.join()


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class FrameRecorder:
    """Notes every frame (width, height, x, y on the screen) in which a window titled TITLE has
    been viewable, in order, from a thread that walks the X server's window tree on its own
    connection every few milliseconds: started before the launch, it sees a frame that shows for
    a moment only, as a frame the window manager placed the window by."""

    PERIOD_S = 0.005
    IS_VIEWABLE = 2
    # Top-level windows, and those a window manager has put in frames of its own.
    DEPTH = 3

    def __init__(self, x11):
        self.x11 = x11
        lib = x11.lib
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler(ctypes.cast(TitleRecorder.ERROR_HANDLER, ctypes.c_void_p))
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong)]
        self.seen, self.lock = [], threading.Lock()
        self.error = None
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _titled(self, connection, window, depth):
        """The windows titled TITLE below window, depth levels down at most."""
        lib, found = self.x11.lib, []
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not lib.XQueryTree(connection, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                              ctypes.byref(count)):
            return found
        ids = [children[i] for i in range(count.value)]
        if children:
            lib.XFree(children)
        for child in ids:
            name = TextProperty()
            if lib.XGetWMName(connection, child, ctypes.byref(name)) and name.value:
                title = ctypes.string_at(name.value, name.nitems).decode("utf-8", "replace")
                lib.XFree(name.value)
                if title == TITLE:
                    found.append(child)
                    continue
            if depth > 1:
                found += self._titled(connection, child, depth - 1)
        return found

    def _run(self):
        lib = self.x11.lib
        connection = lib.XOpenDisplay(self.x11.display.encode())
        if not connection:
            self.error = "cannot open the X display %s" % self.x11.display
            return
        root = lib.XDefaultRootWindow(connection)
        try:
            while not self.stopping.is_set():
                for window in self._titled(connection, root, FrameRecorder.DEPTH):
                    attributes = WindowAttributes()
                    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
                    if lib.XGetWindowAttributes(connection, window, ctypes.byref(attributes)) and \
                            attributes.map_state == FrameRecorder.IS_VIEWABLE and \
                            lib.XTranslateCoordinates(connection, window, root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                                      ctypes.byref(child)):
                        frame = (attributes.width, attributes.height, x.value, y.value)
                        with self.lock:
                            if not self.seen or self.seen[-1] != frame:
                                self.seen.append(frame)
                time.sleep(FrameRecorder.PERIOD_S)
        finally:
            lib.XCloseDisplay(connection)

    def frames(self):
        with self.lock:
            return list(self.seen)

    def stop(self):
        if self.thread.is_alive():
            self.stopping.set()
            self.thread.join()


def decode_png(data, rows=None):
    """An Image from an 8-bit RGB or RGBA PNG without interlacing, as the framework writes them;
    only its top rows if a number of rows is given."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file")
    position, compressed, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    height = min(height, rows or height)
    check(depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG format %d/%d/%d" % (depth, colour, interlace))
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(compressed)
    stride = width * step
    previous = bytearray(stride)
    rgb = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
        for i in range(0, stride, step):
            rgb += line[i:i + 3]
    return Image(width, height, bytes(rgb))


def snapshot_readouts(snapshot, home):
    """The VOICES readout as surla-snapshot paints it with no voices and with its five-note chord."""
    readouts = {}
    for voices, options in (("0", ["--idle"]), ("5", [])):
        folder = os.path.join(home, "snapshot-" + voices)
        subprocess.run([snapshot, folder] + options, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, "oscillators.png"), "rb") as f:
            top, height = VOICES_READOUT[1], VOICES_READOUT[3]
            readouts[voices] = decode_png(f.read(), top + height).crop(*VOICES_READOUT)
    check(not readouts["0"].looks_like(readouts["5"]), "the snapshot's readouts for 0 and 5 voices look alike")
    return readouts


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
    # A window manager places a new window by the frame it is first shown in.
    machine.start_window_manager()
    proc, window, elapsed = machine.start()
    try:
        print("start-up to a viewable window: %.2f s" % elapsed)
        machine.rest_pointer(window)
        image = machine.painted_editor(window)
        x, y, width, height = machine.geometry(window)
        check((width, height) == (WINDOW_WIDTH, WINDOW_HEIGHT),
              "the window is %dx%d, not the editor's %dx%d in a %d-pixel border below a %d-pixel title bar"
              % (width, height, EDITOR_WIDTH, EDITOR_HEIGHT, BORDER, TITLE_BAR_HEIGHT))
        check(machine.frames[0] == (width, height, x, y),
              "the window was first viewable at %dx%d+%d+%d, then painted at %dx%d+%d+%d"
              % (machine.frames[0] + (width, height, x, y)))
        # With no place kept from an earlier run, the window opens in the middle of the screen.
        middle = (SCREEN[0] // 2 - width // 2, SCREEN[1] // 2 - height // 2)
        check((x, y) == middle, "the first window opened at %d,%d, not in the middle of the screen at %d,%d"
              % ((x, y) + middle))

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
    manager = machine.start_window_manager()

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


def settled(grab, timeout_s=REPAINT_TIMEOUT_S, interval_s=0.3):
    """The picture grab() gives once two grabs interval_s apart look alike: the events a drag sent
    have all been handled and painted, however slowly the machine runs."""
    previous = grab()
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        time.sleep(interval_s)
        current = grab()
        if current.looks_like(previous):
            return current
        previous = current
    raise Failure("the picture did not settle within %.0f s" % timeout_s)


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
        dragged = settled(row)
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
        settled(row)
        proc.send_signal(signal.SIGINT)
        wait_for_exit(proc, "after an interrupt")
    finally:
        stop(proc)
    interrupted = state_values(machine.settings().get("filterState", ""))
    check(interrupted.get("waveA") == 0.0,
          "filterState holds waveA = %r after a drag and an interrupt, not 0.0" % interrupted.get("waveA"))


def start_with_focus(machine):
    """Launches the application under the window manager and waits for its window to have the
    keyboard focus, as a window a user has just opened does."""
    proc, window, _ = machine.start()
    try:
        check(wait_until(lambda: machine.focused_window() == int(window, 16), REACTION_TIMEOUT_S),
              "the window did not get the keyboard focus at start")
        machine.rest_pointer(window)
        machine.painted_editor(window)
    except Failure:
        stop(proc)
        raise
    return proc, window


class Voices:
    """The VOICES readout of one window, compared with surla-snapshot's readouts."""

    def __init__(self, machine, window):
        check(machine.snapshot is not None, "the keyboard groups need SURLA_SNAPSHOT")
        self.machine, self.window = machine, window
        self.readouts = snapshot_readouts(machine.snapshot, machine.home)

    def shows(self, voices):
        return self.machine.voices(self.window).looks_like(self.readouts[voices])

    def wait_for(self, voices, timeout_s, when):
        if not wait_until(lambda: self.shows(voices), timeout_s):
            save_screenshot(self.machine.window_image(self.window), "standalone-voices-not-" + voices)
            raise Failure("the VOICES readout does not show %s %s" % (voices, when))

    def stay(self, voices, seconds, when):
        """Looks at the readout for the given time: it shows the same count throughout."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.shows(voices):
                save_screenshot(self.machine.window_image(self.window), "standalone-voices-left-" + voices)
                raise Failure("the VOICES readout stopped showing %s %s" % (voices, when))
            time.sleep(0.1)


def group_keys(machine):
    check(X11(machine.display).auto_repeat(), "the X server does not repeat held keys, so holding them proves nothing")
    machine.start_window_manager()
    proc, window = start_with_focus(machine)
    titles = None
    try:
        voices = Voices(machine, window)
        voices.wait_for("0", REACTION_TIMEOUT_S, "at start, as surla-snapshot paints no voices")

        # Five keys held play five voices, and still five however long the keys repeat.
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with five keys held")
        save_screenshot(machine.window_image(window), "standalone-five-keys")
        voices.stay("5", HOLD_S, "while five keys were held and repeating")
        machine.keys("keyup", *FIVE_KEYS)
        voices.wait_for("0", RELEASE_TIMEOUT_S, "after the five keys were let go")

        # Let go while the audio device stands still for a second: the next block still ends the
        # notes (a second is far longer than the 32 block lengths the framework's collector keeps).
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with five keys held before the audio stalled")
        with machine.jack.stalled(1.0):
            machine.keys("keyup", *FIVE_KEYS)
        voices.wait_for("0", RELEASE_TIMEOUT_S, "after the five keys were let go while the audio stalled")

        # X while the keys are held: the octave goes up, the title says so, and their notes end.
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with five keys held again")
        titles = X11(machine.display).titles(window)
        machine.keys("key", "x")
        shown = TITLE + " - octave +1 (A = C5), velocity 100"
        check(titles.wait_for(shown, REACTION_TIMEOUT_S),
              "after X the title is %r, not %r" % (titles.last(), shown))
        save_screenshot(machine.window_image(window), "standalone-octave-up")
        voices.wait_for("0", RELEASE_TIMEOUT_S, "with the keys still held after X changed the octave")
        machine.keys("keyup", *FIVE_KEYS)
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with the five keys pressed again after the octave change")
        machine.keys("keyup", *FIVE_KEYS)
        voices.wait_for("0", RELEASE_TIMEOUT_S, "after the five keys were let go again")

        # V and C step the velocity; the title shows it, then goes back to the application's name.
        for key, velocity in (("v", 120), ("c", 100), ("c", 80)):
            time.sleep(KEY_GAP_S)
            machine.keys("key", key)
            shown = TITLE + " - octave +1 (A = C5), velocity %d" % velocity
            check(titles.wait_for(shown, REACTION_TIMEOUT_S),
                  "after %s the title is %r, not %r" % (key.upper(), titles.last(), shown))
        check(titles.wait_for(TITLE, REACTION_TIMEOUT_S),
              "the title stays %r instead of going back to %r" % (titles.last(), TITLE))
        titles.stop()
        machine.close(proc, window)
    finally:
        if titles is not None:
            titles.stop()
        stop(proc)


def group_keys_focus(machine):
    machine.start_window_manager()
    proc, window = start_with_focus(machine)
    try:
        voices = Voices(machine, window)
        voices.wait_for("0", REACTION_TIMEOUT_S, "at start")
        has_focus = lambda w: machine.focused_window() == int(w, 16)

        # Another program's window takes the focus while the keys are held: their notes end.
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with five keys held")
        left, top = machine.editor_point(window, 20, 560)
        other = machine.helper(require("xmessage"), "-fn", "fixed", "-geometry", "240x80+%d+%d" % (left, top),
                               "another program")
        check(wait_until(lambda: not has_focus(window), REACTION_TIMEOUT_S), "the other window did not take the focus")
        voices.wait_for("0", RELEASE_TIMEOUT_S, "with the keys still held after another window took the focus")
        machine.keys("keyup", *FIVE_KEYS)
        other.stop()
        machine.mouse("mousemove", *machine.editor_point(window, *RESTING_POINT), "click", 1)
        check(wait_until(lambda: has_focus(window), REACTION_TIMEOUT_S), "a click did not give the window the focus back")

        # The window minimised while the keys are held; they are let go while it is away.
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with five keys held before minimising")
        machine.click_title_bar_button(window, MINIMISE_BUTTON_FROM_RIGHT)
        check(wait_until(lambda: window not in machine.windows(), REACTION_TIMEOUT_S),
              "the minimise button did not minimise the window")
        machine.keys("keyup", *FIVE_KEYS)
        machine.x("xdotool", "windowactivate", window)
        check(wait_until(lambda: window in machine.windows() and has_focus(window), REACTION_TIMEOUT_S),
              "the minimised window did not come back with the focus")
        machine.rest_pointer(window)
        voices.wait_for("0", RELEASE_TIMEOUT_S, "after the window was minimised with the keys held")

        # Keys pressed while the audio settings dialog is open go to the dialog, not the instrument.
        dialog = machine.open_audio_settings(window)
        check(wait_until(lambda: has_focus(dialog), REACTION_TIMEOUT_S), "the audio settings dialog has no focus")
        machine.keys("keydown", *FIVE_KEYS)
        voices.stay("0", HOLD_S, "while five keys were held in the audio settings dialog")
        machine.keys("keyup", *FIVE_KEYS)
        # The framework's own keys still work: Escape closes the dialog.
        machine.keys("key", "Escape")
        check(wait_until(lambda: not machine.windows(SETTINGS_DIALOG), REACTION_TIMEOUT_S),
              "Escape did not close the audio settings dialog")
        check(wait_until(lambda: has_focus(window), REACTION_TIMEOUT_S), "the window did not get the focus back")
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with five keys held after the dialog closed")
        machine.keys("keyup", *FIVE_KEYS)
        voices.wait_for("0", RELEASE_TIMEOUT_S, "after the keys were let go")

        # A menu opens over the window while keys are held. A menu takes no keyboard focus: the
        # window stays the active one, and only the menu tells that the keys are no longer its.
        # Before that, one menu opened and closed with Escape leaves the keys to the instrument.
        machine.click_options(window)
        check(wait_until(machine.menu, REACTION_TIMEOUT_S), "the Options button opened no menu")
        machine.keys("key", "Escape")
        check(wait_until(lambda: machine.menu() is None, REACTION_TIMEOUT_S), "Escape did not close the menu")
        machine.keys("keydown", *FIVE_KEYS)
        voices.wait_for("5", REACTION_TIMEOUT_S, "with five keys held after a menu was closed")
        machine.click_options(window)
        check(wait_until(machine.menu, REACTION_TIMEOUT_S), "the Options button opened no menu with keys held")
        voices.wait_for("0", RELEASE_TIMEOUT_S, "with the keys still held after a menu opened")
        machine.keys("keyup", *FIVE_KEYS)
        machine.keys("key", "Escape")
        check(wait_until(lambda: machine.menu() is None, REACTION_TIMEOUT_S), "Escape did not close the menu")
        machine.close(proc, window)
    finally:
        stop(proc)


# Ways to ask the running application to quit, each with where the Wave A slider is dragged first
# and the value "filterState" must then hold. Each value differs from the one before it, so a
# state that was not saved shows.
QUIT_REQUESTS = (
    ("a close by the window manager", lambda machine, proc, window: X11(machine.display).close_window(int(window, 16)),
     WAVE_A_SLIDER_RIGHT + 60, 1.0),
    ("an interrupt", lambda machine, proc, window: proc.send_signal(signal.SIGINT), WAVE_A_SLIDER_LEFT - 60, 0.0),
    ("a request to end", lambda machine, proc, window: proc.send_signal(signal.SIGTERM), WAVE_A_SLIDER_RIGHT + 60, 1.0),
)


def group_quit_with_dialog(machine):
    # Memory is overwritten when freed, so that an object used after it was deleted is more likely
    # to crash the application than to pass unnoticed.
    machine.env.update(MALLOC_PERTURB_="165", GLIBC_TUNABLES="glibc.malloc.tcache_count=0")
    machine.start_window_manager()
    for request, send, drag_to, wave_a in QUIT_REQUESTS:
        proc, window, _ = machine.start()
        try:
            machine.rest_pointer(window)
            row = lambda: machine.editor_image(window).crop(*WAVE_A_ROW)
            before = machine.painted_editor(window).crop(*WAVE_A_ROW)
            drag_wave_a(machine, window, drag_to)
            check(wait_until(lambda: not row().looks_like(before), REACTION_TIMEOUT_S),
                  "dragging the Wave A slider changed nothing before %s" % request)
            settled(row)
            machine.open_audio_settings(window)
            save_screenshot(machine.screen(), "standalone-quit-with-dialog")
            send(machine, proc, window)
            wait_for_exit(proc, "after %s with the audio settings dialog open" % request)
        finally:
            stop(proc)
        values = state_values(machine.settings().get("filterState", ""))
        check(values.get("waveA") == wave_a, "filterState holds waveA = %r after %s with the audio settings dialog "
              "open, not %r" % (values.get("waveA"), request, wave_a))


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
                # Closed once it has drawn itself, as a user sees it: a click on a window the
                # application has not taken up yet may go nowhere.
                machine.painted_editor(window)
                machine.close(proc, window)
            finally:
                stop(proc)
            check("windowX" in machine.settings(), "no window position was written")
        except Failure as failure:
            raise Failure("with a %s settings file: %s" % (name, failure))


# The README beside the tests, whose section on the computer keyboard --help names.
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
KEYS_SECTION = "Playing from the computer keyboard"


def unanswered_display():
    """A display name no X server on this machine answers."""
    number = next(n for n in range(900 + os.getpid() % 50, 1000) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
    return ":%d" % number


def help_text(out):
    """What is wrong with the text of --help: it gives the usage and both options, where the
    settings live and the README's section on the computer keyboard, however its lines wrap."""
    text = " ".join(out.split())
    wanted = ("Usage: surla [--help | --version]", "--help", "--version", "~/.%s/%s.settings" % (TITLE, TITLE),
              "README's section \"%s\"" % KEYS_SECTION)
    missing = [w for w in wanted if w not in text]
    if not out.startswith("Usage: surla "):
        return "it does not start with its usage"
    return "it lacks %s" % missing if missing else None


# Runs of the command that end at once, each with its arguments, the display it is given (None:
# DISPLAY unset; "own": the test's X server; "unanswered": a display with no server) and the status
# it ends with; then what its output holds (a pattern the whole of it matches, or a function that
# says what is wrong) and what it writes to stderr: nothing, or one line matching a pattern.
COMMAND_LINE_CASES = (
    (["--help"], "own", 0, help_text, None),
    (["--help"], "", 0, help_text, None),
    (["--version"], "own", 0, r"surla [0-9]+\.[0-9]+\.[0-9]+\n", None),
    (["--version"], None, 0, r"surla [0-9]+\.[0-9]+\.[0-9]+\n", None),
    (["--version", "--help"], "own", 0, r"surla [0-9]+\.[0-9]+\.[0-9]+\n", None),
    ([], "", 1, r"", r"surla: no X display: DISPLAY is not set.*"),
    ([], None, 1, r"", r"surla: no X display: DISPLAY is not set.*"),
    ([], "unanswered", 1, r"", r"surla: cannot open the X display '{display}'"),
    (["--bogus"], "own", 2, r"", r"surla: unknown argument '--bogus' \(see surla --help\)"),
)


def home_tree(home):
    """Every file below home with its bytes and time of change."""
    tree = {}
    for folder, _, names in os.walk(home):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, home)] = (f.read(), os.stat(path).st_mtime_ns)
    return tree


def group_command_line(machine):
    with open(README, encoding="utf-8") as f:
        check(re.search(r"^#+ %s$" % re.escape(KEYS_SECTION), f.read(), re.MULTILINE),
              "the README has no section %r for --help to name" % KEYS_SECTION)

    # A running copy, with another program's window in front of it and the focus.
    machine.start_window_manager()
    proc, window = start_with_focus(machine)
    try:
        left, top = machine.editor_point(window, 420, 260)
        other = machine.helper(require("xmessage"), "-fn", "fixed", "-geometry", "400x240+%d+%d" % (left, top),
                               "another program")
        check(wait_until(lambda: machine.focused_window() not in (0, int(window, 16)), REACTION_TIMEOUT_S),
              "the other window did not take the focus")
        focused = machine.focused_window()

        # The command's runs get a HOME of their own, whose settings pick a JACK server of their
        # own that notes every client: a run that opened the audio device would show there.
        home = os.path.join(machine.home, "command-line")
        os.makedirs(os.path.join(home, "." + TITLE))
        shutil.copy(machine.settings_file, os.path.join(home, "." + TITLE))
        with JackServer("surla-command-line", os.path.join(machine.home, "jackd-command-line.log")) as jack:
            for arguments, display, status, out, err in COMMAND_LINE_CASES:
                case = "surla %s with DISPLAY %s" % (" ".join(arguments), "unset" if display is None else repr(display))
                env = dict(jack.env, HOME=home)
                env.pop("DISPLAY", None)
                if display is not None:
                    env["DISPLAY"] = {"own": machine.display, "unanswered": unanswered_display()}.get(display, display)
                before = home_tree(home)
                try:
                    result = subprocess.run([machine.binary] + arguments, env=env, stdin=subprocess.DEVNULL,
                                            capture_output=True, text=True, timeout=EXIT_TIMEOUT_S)
                except subprocess.TimeoutExpired:
                    raise Failure("%s did not end within %.0f s" % (case, EXIT_TIMEOUT_S))
                check(result.returncode == status, "%s ended with status %d, not %d; it wrote:\n%s%s"
                      % (case, result.returncode, status, result.stdout, result.stderr))
                wrong = out(result.stdout) if callable(out) else \
                    None if re.fullmatch(out, result.stdout) else "it is not %r" % out
                check(wrong is None, "%s printed:\n%s\n%s" % (case, result.stdout, wrong))
                if err is None:
                    check(result.stderr == "", "%s wrote to stderr:\n%s" % (case, result.stderr))
                else:
                    pattern = err.format(display=re.escape(env.get("DISPLAY", "")))
                    check(re.fullmatch(pattern + r"\n", result.stderr),
                          "%s wrote to stderr %r, not one line like %r" % (case, result.stderr, pattern))
                check(home_tree(home) == before, "%s changed the files in its HOME" % case)
                check(not jack.clients_opened(), "%s opened the audio device: JACK clients %s"
                      % (case, jack.clients_opened()))
                check(proc.poll() is None, "the running copy ended after %s" % case)
                check(machine.windows() == [window], "%s changed the windows to %s" % (case, machine.windows()))
                check(machine.focused_window() == focused, "%s brought the running copy forward" % case)
        # A copy told of a launch comes forward within a moment (the SecondInstance group); after
        # a moment more, none of the runs above has told it.
        time.sleep(1.0)
        check(machine.focused_window() == focused, "the running copy came forward after the runs of the command")
        other.stop()
        machine.close(proc, window)
    finally:
        stop(proc)


GROUPS = {
    "Window": group_window,
    "SecondInstance": group_second_instance,
    "StateSurvives": group_state_survives,
    "DamagedSettings": group_damaged_settings,
    "Keys": group_keys,
    "KeysFocus": group_keys_focus,
    "QuitWithDialog": group_quit_with_dialog,
    "CommandLine": group_command_line,
}


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in GROUPS:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    snapshot = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None
    with XServer() as xserver, tempfile.TemporaryDirectory(prefix="surla-home-") as home:
        try:
            with JackServer() as jack:
                machine = Machine(binary, xserver, jack, home, snapshot)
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
