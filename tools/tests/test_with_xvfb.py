import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WITH_XVFB = os.path.join(TOOLS, "with_xvfb.py")

# A bare X client: connects to $DISPLAY and interns an atom, which lives as long as the server
# does not reset. Each round counts itself in the file named by its first argument.
CLIENT = textwrap.dedent("""
    import os, socket, struct, sys

    def read(s, n):
        data = b''
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                sys.exit('the server closed the connection')
            data += chunk
        return data

    def connect():
        number = os.environ['DISPLAY'].lstrip(':').split('.')[0]
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for path in ('\\0/tmp/.X11-unix/X' + number, '/tmp/.X11-unix/X' + number):
            try:
                s.connect(path)
                break
            except OSError:
                pass
        else:
            sys.exit('no display')
        s.sendall(struct.pack('<BxHHHHxx', ord('l'), 11, 0, 0, 0))
        head = read(s, 8)
        if head[0] != 1:
            sys.exit('connection refused by the server')
        read(s, struct.unpack('<H', head[6:8])[0] * 4)
        return s

    def intern(s, name, only_if_exists):
        data = name.encode() + b'\\0' * (-len(name) % 4)
        s.sendall(struct.pack('<BBHHxx', 16, only_if_exists, 2 + len(data) // 4, len(name)) + data)
        return struct.unpack('<I', read(s, 32)[8:12])[0]

    rounds = sys.argv[1]
    number = int(open(rounds).read()) + 1 if os.path.exists(rounds) else 1
    open(rounds, 'w').write(str(number))
""")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def display_answers(display):
    for path in ("\0/tmp/.X11-unix/X" + display, "/tmp/.X11-unix/X" + display):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(path)
                return True
            except OSError:
                pass
    return False


def until(condition, limit_s=120):
    deadline = time.monotonic() + limit_s
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb")
class WithXvfb(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.rounds = os.path.join(self.dir.name, "rounds")

    def tearDown(self):
        self.dir.cleanup()

    def command(self, body, rounds, options=()):
        return [sys.executable, WITH_XVFB, "--screen", "320x240x24", "--rounds", str(rounds), *options, "--",
                sys.executable, "-c", CLIENT + textwrap.dedent(body), self.rounds]

    @staticmethod
    def environment(env=None):
        # The tool's own rounds, as each case sets them: a test run that asks every window test for
        # more rounds (make test-release) does not reach these.
        base = {name: value for name, value in os.environ.items() if name != "CORVELLO_XVFB_ROUNDS"}
        return dict(base, **(env or {}))

    def run_rounds(self, body, rounds, options=(), env=None):
        return subprocess.run(self.command(body, rounds, options), capture_output=True, text=True, timeout=600,
                              env=self.environment(env))

    def rounds_run(self):
        with open(self.rounds) as f:
            return int(f.read())

    def test_the_server_does_not_reset_between_clients(self):
        # A reset when the first round's client leaves would forget its atom (and refuse the
        # connections made while it lasts).
        result = self.run_rounds("""
            s = connect()
            if number == 1:
                intern(s, 'WITH_XVFB_MARK', 0)
            elif intern(s, 'WITH_XVFB_MARK', 1) == 0:
                sys.exit('the server reset after round 1')
        """, 3)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rounds_run(), 3)

    def test_rounds_stop_at_the_first_failure_and_name_it(self):
        cases = [
            # label, the round's body, options, environment, status, message, rounds run
            ("ended by a signal", "if number == 3: os.kill(os.getpid(), 15)", (), {}, 143,
             "round 3 of 5 failed with status 143", 3),
            # The bound is far from what a round takes on a loaded machine; the hang, far past it.
            ("a hang", "if number == 2: import time; time.sleep(3600)", ("--timeout", "30"), {}, 124,
             "did not end within 30 s\nwith_xvfb: round 2 of 5 failed with status 124", 2),
            ("the environment's count wins", "if number == 7: sys.exit(3)", (), {"CORVELLO_XVFB_ROUNDS": "8"}, 3,
             "round 7 of 8 failed with status 3", 7),
        ]
        for label, body, options, env, status, message, rounds_run in cases:
            with self.subTest(label):
                if os.path.exists(self.rounds):
                    os.remove(self.rounds)
                result = self.run_rounds("connect()\n" + body, 5, options, env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.rounds_run(), rounds_run)

    def test_the_server_and_the_command_end_with_the_script(self):
        # However the script is stopped (ctest's timeout kills it), nothing it started lives on.
        for stop_signal in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal.Signals(stop_signal).name):
                started = os.path.join(self.dir.name, f"started-{stop_signal}")
                script = subprocess.Popen(self.command(f"""
                    connect()
                    open({started!r} + '.tmp', 'w').write(os.environ['DISPLAY'][1:] + ' ' + str(os.getpid()))
                    os.rename({started!r} + '.tmp', {started!r})
                    import time
                    time.sleep(3600)
                """, 1), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=self.environment())
                try:
                    self.assertTrue(until(lambda: os.path.exists(started)), "the command did not start")
                    with open(started) as f:
                        display, pid = f.read().split()
                    self.addCleanup(lambda pid=int(pid): alive(pid) and os.kill(pid, signal.SIGKILL))
                    self.assertTrue(display_answers(display))
                    script.send_signal(stop_signal)
                    status = script.wait(timeout=120)
                finally:
                    if script.poll() is None:
                        script.kill()
                        script.wait()
                    script.stderr.close()
                self.assertEqual(status, -stop_signal if stop_signal == signal.SIGKILL else 128 + stop_signal)
                self.assertTrue(until(lambda: not alive(pid)), "the command lives on")
                self.assertTrue(until(lambda: not display_answers(display)), "the X server lives on")


if __name__ == "__main__":
    unittest.main()
