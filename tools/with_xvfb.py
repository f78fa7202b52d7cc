#!/usr/bin/env python3
"""Runs a command under a virtual X server of its own and answers the command's exit status.

    with_xvfb.py [--xvfb PATH] [--screen WxHxD] [--rounds N] [--timeout S] -- COMMAND ARGS...

The server picks a free display itself and tells its number (Xvfb -displayfd), so servers that
start at the same moment, as the tests of a parallel run do, never try the same display; a guess
at a free number followed by a start (xvfb-run -a) can race there. The server never resets: by
default an X server resets when its last client leaves and refuses connections meanwhile, so a
window that opens just as the one before it closed would find no display.

--rounds N runs the command N times one after another under the one server and stops at the
first round that fails, naming it; CORVELLO_XVFB_ROUNDS=N in the environment overrides it, for a
longer look at tests that ctest runs (make test-xvfb-rounds). --timeout S ends a round that takes
longer than S seconds and fails it with status 124. The command and the server end with this
script however it ends (SIGTERM, SIGINT and SIGHUP end the command, then the server; the status
is then 128 + the signal's number).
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

# How long the server may take to say which display it took: minutes, which a loaded machine
# never needs.
START_LIMIT_S = 120
# How long a command or the server may take to end after SIGTERM before it gets SIGKILL.
STOP_LIMIT_S = 5
TIMED_OUT = 124  # as timeout(1) answers
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def die_with(parent):
    """Run in the child before exec: it gets SIGTERM when this script goes, even by SIGKILL."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
    if os.getppid() != parent:  # the script went before the request took hold
        os._exit(1)


def start(argv, **popen_args):
    parent = os.getpid()
    return subprocess.Popen(argv, preexec_fn=lambda: die_with(parent), **popen_args)


class Signals:
    """The stop signals that came, and a pipe that select wakes on when one comes or a child ends.

    The handlers only take note, so a signal never cuts into the script's own work; the loops that
    wait look at the note each time they wake."""

    def __init__(self):
        self.stopped = None
        self.wake, wake_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
        for number in STOP_SIGNALS:
            signal.signal(number, self.on_stop)
        signal.signal(signal.SIGCHLD, lambda _number, _frame: None)  # only to write to the pipe

    def on_stop(self, number, _frame):
        if self.stopped is None:
            self.stopped = number

    def pause(self, fds=(), timeout=None):
        """Waits for a signal or for one of fds; answers the fds that are ready."""
        ready, _, _ = select.select([self.wake, *fds], [], [], timeout)
        if self.wake in ready:
            try:
                while os.read(self.wake, 64):
                    pass
            except BlockingIOError:
                pass
        return [fd for fd in ready if fd != self.wake]

    def wait(self, process, limit_s=None):
        """The process's exit status, or None while it runs when a stop signal came or limit_s
        seconds went by."""
        deadline = None if limit_s is None else time.monotonic() + limit_s
        while self.stopped is None:
            if process.poll() is not None:
                return exit_status(process.returncode)
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                break
            self.pause(timeout=left)
        return None


def exit_status(returncode):
    # Popen answers -N for a process that signal N ended; a shell says 128 + N.
    return 128 - returncode if returncode < 0 else returncode


def read_display(fd, server, signals):
    """The display number the server wrote to fd, or None when it ended, said nothing in time or
    a stop signal came."""
    text = b''
    deadline = time.monotonic() + START_LIMIT_S
    while not text.endswith(b'\n'):
        left = deadline - time.monotonic()
        if left <= 0 or server.poll() is not None or signals.stopped is not None:
            return None
        if signals.pause([fd], min(left, 0.5)):
            chunk = os.read(fd, 64)
            if not chunk:
                return None
            text += chunk
    number = text.strip()
    return number.decode() if number.isdigit() else None


def stop(process):
    """Ends process (SIGTERM, then SIGKILL) and reaps it."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=STOP_LIMIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def server_log(log):
    log.seek(0)
    return log.read().decode(errors='replace')


def run_rounds(command, env, rounds, limit_s, server, log, signals):
    """The first failing round's status, 0 when every round passed, or None when a stop signal
    came (the command it cut off is ended here)."""
    for number in range(1, rounds + 1):
        try:
            child = start(command, env=env)
        except OSError as error:
            sys.stderr.write(f'with_xvfb: cannot run {command[0]}: {error}\n')
            return 127
        status = signals.wait(child, limit_s)
        if status is None:
            stop(child)
            if signals.stopped is not None:
                return None
            sys.stderr.write(f'with_xvfb: {command[0]} did not end within {limit_s:g} s\n')
            status = TIMED_OUT
        if status != 0:
            if rounds > 1:
                sys.stderr.write(f'with_xvfb: round {number} of {rounds} failed with status {status}\n')
            if server.poll() is not None:
                sys.stderr.write(f'with_xvfb: the X server ended with status {server.returncode}\n' +
                                 server_log(log))
            return status
    return 0


def run(args, command, signals):
    """The command's status under a server of its own, or None when a stop signal came."""
    read_end, write_end = os.pipe()
    with tempfile.TemporaryFile() as log:
        try:
            server = start([args.xvfb, '-displayfd', str(write_end), '-screen', '0', args.screen,
                            '-nolisten', 'tcp', '-noreset'],
                           pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        except OSError as error:
            sys.stderr.write(f'with_xvfb: cannot start the X server {args.xvfb}: {error}\n')
            return 1
        finally:
            os.close(write_end)
        try:
            display = read_display(read_end, server, signals)
            if display is None:
                if signals.stopped is not None:
                    return None
                sys.stderr.write('with_xvfb: the X server did not start\n' + server_log(log))
                return 1
            env = dict(os.environ, DISPLAY=':' + display)
            env.pop('XAUTHORITY', None)
            return run_rounds(command, env, args.rounds, args.timeout, server, log, signals)
        finally:
            stop(server)
            os.close(read_end)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--xvfb', default='Xvfb', help='the X server program')
    parser.add_argument('--screen', default='1024x768x24', help='screen 0 as WIDTHxHEIGHTxDEPTH')
    parser.add_argument('--rounds', type=int, default=1, metavar='N',
                        help='run the command N times under the one server, up to the first failure')
    parser.add_argument('--timeout', type=float, metavar='S', help='the most seconds a round may take')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if not command:
        parser.error('no command')
    rounds = os.environ.get('CORVELLO_XVFB_ROUNDS')
    if rounds:
        if not rounds.isdigit():
            parser.error(f'CORVELLO_XVFB_ROUNDS={rounds} is not a number')
        args.rounds = int(rounds)
    if args.rounds < 1:
        parser.error('--rounds must be at least 1')
    if args.timeout is not None and args.timeout <= 0:
        parser.error('--timeout must be above 0')
    signals = Signals()
    status = run(args, command, signals)
    return status if status is not None else 128 + signals.stopped


if __name__ == '__main__':
    sys.exit(main())
