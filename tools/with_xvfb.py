#!/usr/bin/env python3
"""Runs a command under a virtual X server of its own and answers the command's exit status.

    with_xvfb.py [--xvfb PATH] [--screen WxHxD] -- COMMAND ARGS...

The server picks a free display itself and tells its number (Xvfb -displayfd), so servers that
start at the same moment, as the tests of a parallel run do, never try the same display; a guess
at a free number followed by a start (xvfb-run -a) can race there. The server ends with the
command, and with this script however it ends.
"""

import argparse
import ctypes
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

# How long the server may take to say which display it took.
START_LIMIT_S = 30


def die_with_parent():
    # Linux's PR_SET_PDEATHSIG: the server gets SIGTERM when this script goes, even by SIGKILL.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)


def read_display(fd, server):
    """The display number the server wrote to fd, or None when it ended or said nothing in time."""
    text = b''
    deadline = time.monotonic() + START_LIMIT_S
    while not text.endswith(b'\n'):
        left = deadline - time.monotonic()
        if left <= 0 or server.poll() is not None:
            return None
        ready, _, _ = select.select([fd], [], [], min(left, 0.5))
        if ready:
            chunk = os.read(fd, 64)
            if not chunk:
                return None
            text += chunk
    number = text.strip()
    return number.decode() if number.isdigit() else None


def stop(process):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--xvfb', default='Xvfb', help='the X server program')
    parser.add_argument('--screen', default='1024x768x24', help='screen 0 as WIDTHxHEIGHTxDEPTH')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if not command:
        parser.error('no command')

    # A stop of this script ends the command and the server too.
    def on_signal(number, _frame):
        raise SystemExit(128 + number)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    read_end, write_end = os.pipe()
    with tempfile.TemporaryFile() as log:
        server = subprocess.Popen(
            [args.xvfb, '-displayfd', str(write_end), '-screen', '0', args.screen, '-nolisten', 'tcp'],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            preexec_fn=die_with_parent)
        os.close(write_end)
        child = None
        try:
            display = read_display(read_end, server)
            if display is None:
                log.seek(0)
                sys.stderr.write('with_xvfb: the X server did not start\n' +
                                 log.read().decode(errors='replace'))
                return 1
            env = dict(os.environ, DISPLAY=':' + display)
            env.pop('XAUTHORITY', None)
            child = subprocess.Popen(command, env=env)
            return child.wait()
        finally:
            if child is not None:
                stop(child)
            stop(server)
            os.close(read_end)


if __name__ == '__main__':
    sys.exit(main())
