#!/usr/bin/python3
"""The operator window under the screen reader Orca, keys only, against the simulated controller.

Usage: orca_session.py PROGRAM SIMULATOR PASSWORD

Starts, in a scratch home: Xvfb, a session bus, the AT-SPI bus, the window manager openbox,
Orca (its speech server speaking to ALSA's null device), dbus-monitor on the AT-SPI bus
recording every event signal, the simulator on loopback and the program.
Then it types the simulator's loopback address and port into the window's boxes (checking them
over AT-SPI before any command), tabs through the three boxes (each heard whole with its
caption), types into the password box (Orca says no letter, and no event carries one), presses
Space on Connect, on a relay box and on OPEN, stops the simulator and presses Space on Refresh,
and checks that Orca spoke each outcome and what it changed: every string Orca speaks is a
"SPEECH OUTPUT:" line of its debug output. It also asks Orca for the window's title and status
bar, and reviews the temperature's value. It fails when Orca does not start. At the end it ends
every process it started, Orca's detached speech server included; it runs in a PID namespace
of its own where it can, so that nothing outlives it and no other Orca on the machine is in its
way.
"""

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

# Each wait ends when what it waits for has come, and has a deadline far beyond what an idle
# machine needs (the whole session takes about 20 s there): on a loaded machine Orca may run
# many seconds behind the keys.
START_TIMEOUT = 30.0
SPEECH_TIMEOUT = 30.0
GRACE = 3.0

ESTABLISHED = "Connection Established."
FAILED = "Error connecting to server. Check IP/Port/Password fields again!"

# Every process started here carries this mark in its environment, the speech server that
# detaches from Orca's process group too, so that the end finds them all.
MARK = "LUMENO_ORCA_SESSION"


# Where the machine's own /tmp stays reachable once the session has a /tmp of its own.
HOST_TMP = "/tmp/host"


def in_own_pid_namespace(argv):
    """Runs this script again as the first process of a new PID namespace, when it may.

    There it also has a /tmp of its own: X servers find a free display by their lock files in
    /tmp, and would take as stale the lock of one whose process they cannot see. The machine's
    /tmp stays reachable below HOST_TMP, so that a program built under /tmp still runs. Returns
    the arguments with every path below /tmp moved there."""
    if os.getpid() == 1:
        # A handle on the machine's /tmp, taken before the new one hides it; the mounts stay in
        # this process's own mount namespace.
        host = os.open("/tmp", os.O_RDONLY | os.O_DIRECTORY)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
        os.mkdir(HOST_TMP, 0o755)
        # Not canonicalised: the handle's path would name the new /tmp.
        subprocess.run(["mount", "--no-canonicalize", "--bind", "/proc/self/fd/%d" % host,
                        HOST_TMP], check=True, pass_fds=(host,))
        os.close(host)
        try:
            os.chdir(under_host_tmp(os.environ.get("PWD", "/")))
        except OSError:
            os.chdir("/")
        if "LUMENO_ORCA_KEEP" in os.environ:
            os.environ["LUMENO_ORCA_KEEP"] = under_host_tmp(os.environ["LUMENO_ORCA_KEEP"])
        return [under_host_tmp(a) for a in argv]
    if os.environ.get("LUMENO_ORCA_NO_PIDNS") or not shutil.which("unshare"):
        return argv
    probe = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    if probe.returncode != 0:
        print("note: no PID namespace here; running in the machine's own", flush=True)
        return argv
    # Real paths, so that one through a link into /tmp is found there too.
    argv = [os.path.realpath(a) if os.path.exists(a) else a for a in argv]
    os.environ["PWD"] = os.getcwd()
    if "LUMENO_ORCA_KEEP" in os.environ:
        os.environ["LUMENO_ORCA_KEEP"] = os.path.realpath(os.environ["LUMENO_ORCA_KEEP"])
    os.execvp("unshare", ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                          sys.executable, *argv])


def under_host_tmp(path):
    """`path` as the session reaches it: below HOST_TMP when it lies in the machine's /tmp."""
    if not os.path.isabs(path):
        return path
    path = os.path.normpath(path)
    if path == "/tmp" or path.startswith("/tmp/"):
        return HOST_TMP + path[len("/tmp"):]
    return path


class Session:
    def __init__(self, program, simulator, password):
        self.program = program
        self.simulator = simulator
        self.password = password
        self.token = uuid.uuid4().hex
        self.home = tempfile.mkdtemp(prefix="lumeno-orca-")
        self.procs = []
        self.speech = []  # (time, text) of every SPEECH OUTPUT line
        self.orca_events = []  # every EVENT MANAGER line of Orca's debug output
        self.speech_lock = threading.Lock()
        self.events = []  # every event the recording client received, as a dict
        self.events_lock = threading.Lock()
        self.env = self.scratch_environment()
        self.desktop_log = open(os.path.join(self.home, "desktop.log"), "wb")
        self.orca_wrote_at = time.monotonic()  # when Orca last wrote to its debug output
        self.program_log_tail = ""

    # --- the environment ---------------------------------------------------------------

    def scratch_environment(self):
        home = self.home
        run = os.path.join(home, "run")
        os.makedirs(run, mode=0o700)
        conf = os.path.join(home, ".config", "speech-dispatcher")
        os.makedirs(conf)
        with open(os.path.join(conf, "speechd.conf"), "w") as f:
            f.write('AudioOutputMethod "alsa"\nDefaultModule espeak-ng\n'
                    'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n')
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "TERM", "PYTHONPATH")}
        env.update({
            MARK: self.token,
            "HOME": home,
            "XDG_RUNTIME_DIR": run,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "GSETTINGS_BACKEND": "memory",
            "LANG": os.environ.get("LANG", "C.UTF-8"),
            "TERM": "xterm",
        })
        return env

    def start(self, args, **kw):
        """Starts a process of the session; the desktop's daemons write to desktop.log."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", self.desktop_log)
        kw.setdefault("stderr", self.desktop_log)
        kw.setdefault("env", self.env)
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    # --- the desktop ---------------------------------------------------------------------

    def start_display(self):
        r, w = os.pipe()
        self.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten",
                    "tcp", "-noreset"], pass_fds=(w,))
        os.close(w)
        number = read_line(r, START_TIMEOUT, "Xvfb did not report its display")
        os.close(r)
        self.env["DISPLAY"] = ":" + number.strip()

    def start_session_bus(self):
        address = "unix:path=" + os.path.join(self.home, "run", "bus")
        r, w = os.pipe()
        self.start(["dbus-daemon", "--session", "--nofork", "--address=" + address,
                    "--print-address=%d" % w], pass_fds=(w,))
        os.close(w)
        read_line(r, START_TIMEOUT, "the session bus did not start")
        os.close(r)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_accessibility_bus(self):
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for(lambda: self.bus_has("org.a11y.Bus"), START_TIMEOUT,
                 "the AT-SPI bus did not start")

    def bus_has(self, name):
        out = subprocess.run(["dbus-send", "--session", "--print-reply",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             env=self.env, capture_output=True, text=True, timeout=5)
        return "boolean true" in out.stdout

    def start_window_manager(self):
        self.start(["openbox", "--sm-disable"])

        def managed():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True, timeout=5)
            return "window id" in out.stdout
        wait_for(managed, START_TIMEOUT, "openbox did not start")

    # --- the screen reader -------------------------------------------------------------

    def start_orca(self):
        # Orca writes its debug output line by line only to a terminal: script gives it one.
        prefs = os.path.join(self.home, "orca")
        os.makedirs(prefs)
        command = "exec orca --debug-file=/dev/stdout --user-prefs=%s" % prefs
        p = self.start(["script", "--quiet", "--flush", "--return", "--command", command,
                        "/dev/null"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
        threading.Thread(target=self.read_orca, args=(p.stdout,), daemon=True).start()
        try:
            self.wait_spoken("Screen reader on.", 0, START_TIMEOUT)
        except AssertionError:
            raise AssertionError("Orca did not start: it never said \"Screen reader on.\"")

    def read_orca(self, stream):
        # The spoken text in quotes, then the voice it was spoken in: "{...}", after a blank
        # for a key's or character's echo ("'tab ' {...}", "'*' {...}"), in a list for a line
        # of flat review ("'...'[{...}]").
        line_re = re.compile(r"SPEECH OUTPUT: '(.*)'\s*(?:voice=\w+\s*)?\[?\{")
        log = open(os.path.join(self.home, "orca-debug.txt"), "wb")
        for raw in stream:
            self.orca_wrote_at = time.monotonic()
            log.write(raw)
            line = raw.decode("utf-8", "replace")
            # Its events, and (Orca 48) each key it handled in a password box.
            if "EVENT MANAGER: " in line or "PROCESS ATSPI_KEY_RELEASED_EVENT: (obscured)" in line:
                with self.speech_lock:
                    self.orca_events.append(line)
            m = line_re.search(line)
            if m:
                with self.speech_lock:
                    self.speech.append((time.monotonic(), m.group(1)))
        log.close()

    def mark(self):
        with self.speech_lock:
            return len(self.speech)

    def settle(self, quiet=1.0, timeout=30.0):
        """Waits until Orca has caught up: its debug output quiet for `quiet` seconds. On a
        busy machine Orca may run seconds behind the keys; what it says next belongs to the
        next key only once it has."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if time.monotonic() - self.orca_wrote_at >= quiet:
                return
            time.sleep(0.1)
        raise AssertionError("Orca did not settle within %.0f s" % timeout)

    def next_spoken(self, since, timeout=2.0):
        """The first string Orca speaks after the `since`-th one; empty when it says nothing."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.speech_lock:
                if len(self.speech) > since:
                    return self.speech[since][1]
            time.sleep(0.05)
        return ""

    def wait_spoken(self, text, since, timeout=SPEECH_TIMEOUT):
        """Waits until Orca has spoken a string holding `text` after the `since`-th one; `text`
        may be a tuple of the ways that Orca's versions say the same, any of which will do."""
        texts = (text,) if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.speech_lock:
                if any(t in said for _, said in self.speech[since:] for t in texts):
                    return
            time.sleep(0.05)
        with self.speech_lock:
            heard = [said for _, said in self.speech[since:]]
        raise AssertionError("Orca did not say %r; it said %r" % (text, heard))

    def orca_event_mark(self):
        with self.speech_lock:
            return len(self.orca_events)

    def wait_orca_event(self, pattern, since, timeout=SPEECH_TIMEOUT):
        """Waits until Orca has logged an event matching `pattern` after its `since`-th one:
        Orca has then seen it, and what it says of it follows."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            with self.speech_lock:
                if any(regex.search(line) for line in self.orca_events[since:]):
                    return
            time.sleep(0.05)
        raise AssertionError("Orca saw no event like %r" % pattern)

    # --- an accessibility client of the session's own -----------------------------------

    def start_event_monitor(self):
        """Starts dbus-monitor on the AT-SPI bus for every event signal the program sends, as
        any program on the session may read them, whether or not an AT-SPI client library would
        pass them on; each is kept as its member (TextChanged, PropertyChange, ...) and the
        strings it carries."""
        out = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                              "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                             env=self.env, capture_output=True, text=True, timeout=5)
        address = out.stdout.strip()
        if not address:
            raise AssertionError("the AT-SPI bus gave no address: %r" % out.stderr)
        p = self.start(["dbus-monitor", "--address", address,
                        "type='signal',interface='org.a11y.atspi.Event.Object'"],
                       stdout=subprocess.PIPE, text=True)
        ready = threading.Event()
        string_re = re.compile(r'string "(.*)"$')

        def read():
            event = None
            for line in p.stdout:
                if line.startswith("signal "):
                    if "member=NameAcquired" in line or "member=NameLost" in line:
                        ready.set()
                    m = re.search(r"member=(\w+)", line)
                    event = {"member": m.group(1) if m else "", "strings": []}
                    with self.events_lock:
                        self.events.append(event)
                elif event is not None:
                    m = string_re.search(line.strip())
                    if m:
                        with self.events_lock:
                            event["strings"].append(m.group(1))
        threading.Thread(target=read, daemon=True).start()
        # dbus-monitor names itself on the bus first; its own signal says it listens.
        if not ready.wait(START_TIMEOUT):
            raise AssertionError("dbus-monitor did not start on the AT-SPI bus")

    def events_since(self, since):
        with self.events_lock:
            return list(self.events[since:])

    def event_mark(self):
        with self.events_lock:
            return len(self.events)

    # --- the program and the controller ------------------------------------------------

    def start_simulator(self):
        self.sim = self.start([self.simulator, "--listen", "127.0.0.1", "--port", "0",
                               "--password", self.password], stdout=subprocess.PIPE, text=True)
        line = self.sim.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            raise AssertionError("the simulator did not start: %r" % line)
        threading.Thread(target=lambda: [None for _ in self.sim.stdout], daemon=True).start()
        return m.group(1)

    def start_program(self):
        env = dict(self.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        self.program_log = os.path.join(self.home, "program.log")
        with open(self.program_log, "wb") as log:
            self.start([self.program], env=env, stdout=log, stderr=subprocess.STDOUT)

    # --- the end -----------------------------------------------------------------------

    def marked_processes(self):
        mark = ("%s=%s" % (MARK, self.token)).encode()
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def end(self):
        """Ends every process started here: SIGTERM, then SIGKILL after the grace period.

        The last started first, so that the program does not outlive the buses it talks to;
        then whatever else carries the mark, such as the speech server Orca started."""
        for p in reversed(self.procs):
            if p.poll() is None:
                t = time.monotonic()
                p.terminate()
                try:
                    p.wait(timeout=GRACE)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=GRACE)
                print("ended %s in %.1f s" % (p.args[0], time.monotonic() - t))
        for sig, wait in ((signal.SIGTERM, GRACE), (signal.SIGKILL, GRACE)):
            pids = self.marked_processes()
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline:
                for p in self.procs:
                    p.poll()
                reap_children()
                if not self.marked_processes():
                    break
                time.sleep(0.05)
        left = self.marked_processes()
        self.desktop_log.close()
        try:
            with open(os.path.join(self.home, "program.log"), "rb") as f:
                self.program_log_tail = f.read()[-4000:].decode("utf-8", "replace")
        except OSError:
            pass
        keep = os.environ.get("LUMENO_ORCA_KEEP")
        if keep:
            shutil.copytree(self.home, os.path.join(keep, os.path.basename(self.home)),
                            ignore_dangling_symlinks=True,
                            ignore=shutil.ignore_patterns("run"))
        shutil.rmtree(self.home, ignore_errors=True)
        if left:
            raise AssertionError("processes outlived the session: %r" % left)


def read_line(fd, timeout, failure):
    result = queue.Queue()

    def reader():
        data = b""
        while not data.endswith(b"\n"):
            chunk = os.read(fd, 1)
            if not chunk:
                break
            data += chunk
        result.put(data.decode())
    threading.Thread(target=reader, daemon=True).start()
    try:
        line = result.get(timeout=timeout)
    except queue.Empty:
        line = ""
    if not line.strip():
        raise AssertionError(failure)
    return line


def wait_for(condition, timeout, failure):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError(failure)


def reap_children():
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


# --- the window over AT-SPI ----------------------------------------------------------------

class Window:
    """The program's window as the screen reader sees it, and the keys a user presses."""

    def __init__(self, session):
        os.environ.update({k: session.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        import pyatspi  # connects to the AT-SPI bus named in the environment
        self.pyatspi = pyatspi
        self.session = session
        self.frame = None
        wait_for(self.find_frame, START_TIMEOUT, "the window did not appear over AT-SPI")

    def find_frame(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for top in app:
                if top is not None and top.name == "Lumeno Opener HTTP":
                    self.frame = top
                    return True
        return False

    def control(self, name, role):
        found = self.pyatspi.findDescendant(
            self.frame, lambda a: a is not None and a.name == name and a.getRole() == role)
        if found is None:
            raise AssertionError("no %s named %r" % (role, name))
        return found

    def focus(self, accessible):
        accessible.queryComponent().grabFocus()
        wait_for(lambda: accessible.getState().contains(self.pyatspi.STATE_FOCUSED), 5,
                 "%r did not take the focus" % accessible.name)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.session.env,
                       check=True, timeout=10)

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.session.env,
                       check=True, timeout=10)

    def type_into(self, box, text):
        self.focus(box)
        self.key("ctrl+a", "BackSpace")
        self.type_text(text)
        wait_for(lambda: self.text_of(box) == text, 5,
                 "the box %r holds %r, not %r" % (box.name, self.text_of(box), text))

    @staticmethod
    def text_of(box):
        t = box.queryText()
        return t.getText(0, t.characterCount)

    def review_until(self, prefix, lines=6, words=16, timeout=60.0):
        """Walks Orca's flat review from the focus, line by line (KP_9) and word by word (KP_6;
        a value's name is several words), asking Orca for the object under review (Orca+KP_5)
        until it says `prefix`. Returns what Orca said. Each step waits for Orca to catch up,
        so that what it says is about the step just made."""
        deadline = time.monotonic() + timeout
        for _ in range(lines):
            self.key("KP_Prior")
            for _ in range(words):
                if time.monotonic() > deadline:
                    break
                self.session.settle(quiet=0.3)
                since = self.session.mark()
                self.key("Insert+KP_Begin")
                self.session.next_spoken(since)
                self.session.settle(quiet=0.3)
                with self.session.speech_lock:
                    said = [text for _, text in self.session.speech[since:]]
                for text in said:
                    if text.startswith(prefix):
                        return text
                self.key("KP_Right")
        raise AssertionError("Orca's review never reached %r" % prefix)

    def press(self, accessible, heard):
        """Space on `accessible`; Orca must then speak `heard`."""
        self.focus(accessible)
        since = self.session.mark()
        self.key("space")
        self.session.wait_spoken(heard, since)


def check_no_letter(session, since, events_since, typed, what, seen_since, last):
    """Waits until Orca has seen the insertion of the password box's character at offset
    `last` (after its `seen_since`-th event) and has then gone quiet, then checks that nothing
    Orca said since `since` is a letter of `typed` or holds it, that every text change sent
    since `events_since` carries stars only, and that no event carries the text whole."""
    # Qt 6.4 tells of the insertion (Orca 43 logs "[password text | Password]"). Qt 6.8 sends
    # no text change for a box without a text interface; there Orca 48 has seen the last key
    # once it has handled as many in the box as the text has characters.
    inserted = re.compile(r"object:text-changed:insert for \[password text(?: \| |: ')"
                          r"Password'?\].*\(%d, 1, " % last)
    released = "PROCESS ATSPI_KEY_RELEASED_EVENT: (obscured)"

    def seen():
        with session.speech_lock:
            lines = session.orca_events[seen_since:]
        return (any(inserted.search(line) for line in lines)
                or sum(released in line for line in lines) > last)
    wait_for(seen, SPEECH_TIMEOUT,
             "Orca saw neither the insertion at %d in the password box nor its keys" % last)
    session.settle(quiet=0.5)
    with session.speech_lock:
        said = [text for _, text in session.speech[since:]]
    letters = {c.lower() for c in typed if not c.isspace()}
    for text in said:
        words = {w.strip(".,").lower() for w in text.split()}
        if typed in text or words & letters:
            raise AssertionError("Orca said %r while %s" % (text, what))
    for event in session.events_since(events_since):
        carried = payload(event)
        if event["member"] == "TextChanged" and carried.strip("*") and any(
                c in carried for c in typed):
            raise AssertionError("a text change carried a letter while %s: %r" % (what, event))
        if typed in carried:
            raise AssertionError("an event carried the text while %s: %r" % (what, event))
    print("%s: Orca said %r" % (what, said), flush=True)


def payload(event):
    """The strings an event signal carries beyond its kind ("insert", "delete") and the bus
    names of its sender."""
    return "".join(text for text in event["strings"][1:] if not re.fullmatch(r":\d+\.\d+", text))


def orca_major():
    """Orca's major version: "43.1" (Orca 43) or "Orca version 48.1, ..." (Orca 48)."""
    out = subprocess.run(["orca", "--version"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, timeout=30).stdout
    m = re.search(r"(\d+)\.\d+", out)
    if not m:
        raise AssertionError("orca --version told no version: %r" % out)
    return int(m.group(1))


def check_heard_once(said, expected, what):
    """`said`, what Orca spoke after a key, is the key's echo and each of `expected` once, in
    that order, and nothing else."""
    words = [text for text in said if text.strip() not in ("tab", "")]
    if len(words) != len(expected) or any(e not in w for e, w in zip(expected, words)):
        raise AssertionError("Orca said %r for %s, not once each of %r" % (said, what, expected))


def run(session):
    session.start_display()
    session.start_session_bus()
    session.start_accessibility_bus()
    session.start_window_manager()
    session.start_orca()
    session.start_event_monitor()
    port = session.start_simulator()
    session.start_program()
    w = Window(session)
    roles = w.pyatspi

    # The window is a frame named by its title, its status line a status bar.
    if w.frame.getRole() != roles.ROLE_FRAME:
        raise AssertionError("the window's role is %s, not frame" % w.frame.getRoleName())
    status = w.pyatspi.findDescendant(w.frame, lambda a: a is not None
                                      and a.getRole() == roles.ROLE_STATUS_BAR)
    if status is None:
        raise AssertionError("the window has no status bar")

    # Nothing is pressed before the address box holds a loopback address.
    address = w.control("IP", roles.ROLE_TEXT)
    w.type_into(address, "127.0.0.1")
    if w.text_of(address) != "127.0.0.1":
        raise AssertionError("the address box does not hold the loopback address")
    w.type_into(w.control("Port", roles.ROLE_TEXT), port)
    # The monitor hears the window: the address typed came to it as text changes.
    wait_for(lambda: any(e["member"] == "TextChanged" and "." in e["strings"]
                         for e in session.events_since(0)), 5,
             "the event monitor saw no text change of the address box")

    # Each box is heard whole when Tab brings the focus to it, after its caption.
    connect = w.control("Connect", roles.ROLE_PUSH_BUTTON)
    w.focus(connect)
    session.settle()
    # Orca's words: "IP text." and "127.0.0.1 selected.", where a box whose text attributes
    # run over no characters gave "127.0.0. selected."; each once, and nothing as the focus
    # leaves the box before (Qt's line edit selecting its text as the focus came in made Orca
    # say it twice, and clearing it as the focus left "Text unselected."). The password box
    # tells its length in stars: "Password password text 5 star characters selected." (Orca 48
    # speaks no length for a password box: "Password password text.").
    stars = "%d star character" % len(session.password)
    if orca_major() >= 48:
        stars = "Password password text"
    for heard in (("IP text", "127.0.0.1 selected"), ("Port text", port + " selected"),
                  ("Password password text",)):
        since = session.mark()
        w.key("Tab")
        for text in heard:
            session.wait_spoken(text, since)
        session.wait_spoken(stars if heard[0].startswith("Password") else heard[-1], since)
        session.settle()
        with session.speech_lock:
            said = [text for _, text in session.speech[since:]]
        check_heard_once(said, heard, "Tab to %s" % heard[0])
    # Typing a password, and typing over it, is heard as stars and sent as stars.
    password = w.control("Password", roles.ROLE_PASSWORD_TEXT)
    since, events, seen = session.mark(), session.event_mark(), session.orca_event_mark()
    w.type_text("zqjwk")
    check_no_letter(session, since, events, "zqjwk", "typing a password", seen, 4)
    since, events, seen = session.mark(), session.event_mark(), session.orca_event_mark()
    w.key("ctrl+a", "BackSpace")
    w.type_text(session.password)
    check_no_letter(session, since, events, session.password + "zqjwk", "replacing it", seen,
                    len(session.password) - 1)
    if not password.getState().contains(roles.STATE_FOCUSED):
        raise AssertionError("the password box lost the focus")

    # The first status names the opener's state and the button's new caption.
    since = session.mark()
    w.press(connect, ESTABLISHED)
    session.wait_spoken("Main controlled device: Closed.", since)
    session.wait_spoken("The Connect button now reads Refresh.", since)
    # Orca's commands: the title (Orca+KP_Enter), the status bar (the same twice).
    since = session.mark()
    w.key("Insert+KP_Enter")
    session.wait_spoken("Lumeno Opener HTTP", since)
    # Orca quiet past its double-press time, so that the pair below is a new one.
    session.settle(quiet=0.6)
    since = session.mark()
    w.key("Insert+KP_Enter", "Insert+KP_Enter")
    # Orca 43 names the role "statusbar", Orca 48 "status bar".
    session.wait_spoken((ESTABLISHED + " statusbar", ESTABLISHED + " status bar"), since)
    # The same outcome again is spoken again, with what the command changed.
    since = session.mark()
    w.press(w.control("Relay 1", roles.ROLE_CHECK_BOX), ESTABLISHED)
    session.wait_spoken(ESTABLISHED + " Relay 1, Yard light: on.", since)
    since = session.mark()
    w.press(w.control("OPEN", roles.ROLE_PUSH_BUTTON), ESTABLISHED)
    session.wait_spoken("Main controlled device: Opening.", since)
    # A command to the opener that changes nothing still names its state: a second STOP.
    stop = w.control("STOP", roles.ROLE_PUSH_BUTTON)
    w.press(stop, ESTABLISHED)
    session.settle()
    since = session.mark()
    w.press(stop, ESTABLISHED)
    session.wait_spoken(", unchanged.", since)
    # A value reviewed tells which reading it is: its row and column, then the value.
    said = w.review_until("Temperature input, value")
    if not re.match(r"Temperature input, value, \d", said):
        raise AssertionError("Orca said %r for the temperature" % said)
    print("Orca reviews the temperature as %r" % said, flush=True)

    session.sim.terminate()
    session.sim.wait(timeout=GRACE)
    since = session.mark()
    w.press(w.control("Refresh", roles.ROLE_PUSH_BUTTON), FAILED)
    session.wait_spoken("The Refresh button now reads Connect.", since)
    print("Orca spoke every outcome.", flush=True)


def main():
    if len(sys.argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    sys.argv = in_own_pid_namespace(sys.argv)
    started = time.monotonic()
    session = Session(*sys.argv[1:])
    failure = None
    try:
        run(session)
    except Exception as e:  # every failure, also of a tool, ends in the same clean-up
        failure = "%s: %s" % (type(e).__name__, e) if not isinstance(e, AssertionError) else str(e)
    finally:
        try:
            session.end()
        except AssertionError as e:
            failure = failure or str(e)
    print("session took %.1f s" % (time.monotonic() - started), flush=True)
    if failure and session.program_log_tail:
        print("the program's last output:\n" + session.program_log_tail, flush=True)
    if failure:
        print("FAIL: " + failure, file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
