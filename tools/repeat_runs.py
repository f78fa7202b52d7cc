#!/usr/bin/env python3
"""Runs three headless sessions on the virtual clock many times and checks that every run gives
byte-identical screenshots, sound captures, saved data (record stores) and exit status, and that
the captures hold samples.

  demo    the demo package played from demo/autoplay.txt (the screens `make run` saves)
  net     the script_net_program fixture: plays a sound, fetches JSON from a loopback server here
  random  the random_date_program fixture: draws random numbers and reads the date, keeps them in
          a record store and plays a sound; its runs start at least a second apart, so a clock
          that the virtual one does not drive would show

Usage (from the source folder, after a build that made BUILD/corvello, BUILD/demo and
BUILD/fixtures, e.g. build/release-test):
  tools/repeat_runs.py --build build/release-test --runs 20
Exit status 0 when every session was the same on every run.
"""

import argparse
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

DEMO_SHOTS = [20, 45, 80, 230, 350, 490, 720, 805]

NET_BODY = b'{"Name":"CHAOS","score":1234,"extra":[1,2]}'
NET_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + str(len(NET_BODY)).encode() + b"\r\n\r\n")


class LoopbackServer:
    """Answers every request on 127.0.0.1 with the JSON reply in two writes, 30 ms apart."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            with connection:
                # Minutes: a loaded machine's run may be slow to send its request.
                connection.settimeout(120)
                request = b""
                try:
                    while b"\r\n\r\n" not in request:
                        chunk = connection.recv(4096)
                        if not chunk:
                            break
                        request += chunk
                    reply = NET_HEAD + NET_BODY
                    connection.sendall(reply[:len(NET_HEAD) + 10])
                    time.sleep(0.03)
                    connection.sendall(reply[len(NET_HEAD) + 10:])
                except OSError:
                    pass

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.listener.close()


def net_package(fixture, folder, port):
    """A copy of the fixture whose first text line names the server's port instead of PORT."""
    package = os.path.join(folder, "package")
    shutil.copytree(fixture, package)
    path = os.path.join(package, "text.txt")
    with open(path, "rb") as f:
        table = bytearray(f.read())
    old = b"http://127.0.0.1:PORT/hiscore|"
    new = b"http://127.0.0.1:%d/hiscore|" % port
    at = table.find(old)
    if at < 0:
        sys.exit("repeat_runs: no PORT line in " + path)
    # The line has room behind its '|': the longer text takes some of the zero bytes.
    table[at:at + len(old)] = bytes(len(old))
    table[at:at + len(new)] = new
    with open(path, "wb") as f:
        f.write(table)
    return package


def wave_samples(data):
    """The byte count of a WAVE file's data chunk (0 when there is none)."""
    at = 12
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"data":
            return min(size, len(data) - at - 8)
        at += 8 + size + (size & 1)
    return 0


def run_once(corvello, folder, args, shots):
    """One run: its exit status, the digest of every screenshot, capture and saved file, and the
    size of every capture."""
    for name in ("data", "sound", "shots"):
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    command = [corvello, "--headless", "--virtual-clock", "--data", os.path.join(folder, "data"),
               "--audio-capture", os.path.join(folder, "sound")]
    for frame in shots:
        command += ["--screenshot", "%d:%s" % (frame, os.path.join(folder, "shots", "%03d.png" % frame))]
    result = subprocess.run(command + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=600, check=False)
    files = {}
    samples = []
    for kind in ("shots", "sound", "data"):
        for name in sorted(os.listdir(os.path.join(folder, kind))):
            with open(os.path.join(folder, kind, name), "rb") as f:
                data = f.read()
            files[kind + "/" + name] = hashlib.sha256(data).hexdigest()
            if kind == "sound":
                samples.append(wave_samples(data))
    return result.returncode, files, samples


def repeat(label, runs, once):
    first = None
    for n in range(runs):
        outcome = once(n)
        if first is None:
            first = outcome
            status, files, samples = outcome
            if not samples or min(samples) == 0:
                print("%s: run 1 captured no samples (%s)" % (label, samples))
                return False
            continue
        if outcome != first:
            status, files, _ = outcome
            changed = sorted(k for k in set(files) | set(first[1]) if files.get(k) != first[1].get(k))
            print("%s: run %d differs from run 1: status %d/%d, files %s"
                  % (label, n + 1, status, first[0], changed))
            return False
    status, files, samples = first
    shots = sum(1 for k in files if k.startswith("shots/"))
    print("%s: %d runs identical: status %d, %d screenshots, %d captures with %s sample bytes"
          % (label, runs, status, shots, len(samples), samples))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release-test", help="folder with corvello, demo and fixtures")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--session", choices=["demo", "net", "random", "all"], default="all")
    options = parser.parse_args()
    corvello = os.path.join(options.build, "corvello")
    ok = True
    with tempfile.TemporaryDirectory(prefix="corvello-repeat-") as scratch:
        if options.session in ("demo", "all"):
            def demo(n):
                folder = os.path.join(scratch, "demo-%02d" % n)
                return run_once(corvello, folder, ["--input", "demo/autoplay.txt", os.path.join(options.build, "demo")],
                                DEMO_SHOTS)
            ok = repeat("demo", options.runs, demo) and ok
        if options.session in ("net", "all"):
            server = LoopbackServer()
            try:
                def net(n):
                    folder = os.path.join(scratch, "net-%02d" % n)
                    os.makedirs(folder)
                    package = net_package(os.path.join(options.build, "fixtures", "script_net_program"), folder,
                                          server.port)
                    script = os.path.join(folder, "input.txt")
                    with open(script, "w") as f:
                        f.write("50 down ENTER\n51 up ENTER\n52 screenshot %s\n" % os.path.join(folder, "shots",
                                                                                             "leaving.png"))
                    return run_once(corvello, folder, ["--frames", "100", "--input", script, package], [20])
                ok = repeat("script_net_program", options.runs, net) and ok
            finally:
                server.stop()
        if options.session in ("random", "all"):
            def random_date(n):
                if n > 0:
                    # The system's seconds move between runs; the virtual clock's do not.
                    time.sleep(1.1)
                folder = os.path.join(scratch, "random-%02d" % n)
                package = os.path.join(options.build, "fixtures", "random_date_program")
                return run_once(corvello, folder, ["--frames", "30", package], [10, 30])
            ok = repeat("random_date_program", options.runs, random_date) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
