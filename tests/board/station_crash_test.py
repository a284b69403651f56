#!/usr/bin/python3
"""The station killed (SIGKILL) at random moments, again and again, over the same boards and
the same serial-number file: no number may ever be in two boards, the serial file must always
parse, and every line of the log must be whole.

  station_crash_test.py QUOBIN_FLASH QUOBIN_BOARD HEX [--runs N] [--seed S]

Each run starts a station on three quobin-board processes and kills it after a random time
within one run's length; its workers, orphaned, finish or give up on their own (a worker whose
parent has gone gets no number), and the next run starts once they have ended.
"""
import argparse
import csv
import ctypes
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BOARDS = 3
SERIAL_ADDRESS = 16
ERASED = 0xFFFF
KILL_WITHIN_S = 2.6   # about one run of the fast profile over counter.hex
GROUP_LIMIT_S = 30    # the orphaned workers end well within this
PR_SET_CHILD_SUBREAPER = 36


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def serial_in(dump):
    with open(dump, "rb") as f:
        data = f.read()
    return data[SERIAL_ADDRESS] | data[SERIAL_ADDRESS + 1] << 8


def wait_for_group(pgid):
    """Reaps the station's orphaned workers (this process is their subreaper) until none is left."""
    until = time.monotonic() + GROUP_LIMIT_S
    while time.monotonic() < until:
        try:
            pid, _ = os.waitpid(-pgid, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.02)
    fail("the station's workers did not end within %d s" % GROUP_LIMIT_S)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("flash")
    parser.add_argument("board")
    parser.add_argument("hex")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    a = parser.parse_args()
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print("seed %d" % seed)
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    folder = tempfile.mkdtemp(prefix="quobin_station_crash_")
    boards = []
    try:
        for i in range(1, BOARDS + 1):
            boards.append(subprocess.Popen(
                [a.board, "--headless", "--port", "COM%d" % i, "--dump-eeprom", "ee%d.bin" % i],
                cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
        ports = [os.path.join(folder, "COM%d" % i) for i in range(1, BOARDS + 1)]
        until = time.monotonic() + 10
        while not all(os.path.exists(p) for p in ports):
            if time.monotonic() > until:
                fail("the boards did not start")
            time.sleep(0.02)

        owner = {}     # number -> the board that holds it
        held = [ERASED] * BOARDS
        serial_file = os.path.join(folder, "serial.txt")
        log_file = os.path.join(folder, "log.csv")
        kills = []
        for run in range(a.runs):
            before = 1
            if os.path.exists(serial_file):
                before = int(open(serial_file).read())
            station = subprocess.Popen(
                [a.flash, "--ports", ",".join(ports), "--fast",
                 "--serial", "%d:1" % SERIAL_ADDRESS, "--serial-file", serial_file,
                 "--log", log_file, a.hex],
                cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            delay = rng.uniform(0, KILL_WITHIN_S)
            kills.append(delay)
            time.sleep(delay)
            os.kill(station.pid, signal.SIGKILL)
            station.wait()
            wait_for_group(station.pid)

            if os.path.exists(serial_file):
                text = open(serial_file).read()
                if not (text.endswith("\n") and text[:-1].isdigit()):
                    fail("run %d: the serial file holds %r" % (run, text))
            if os.path.exists(log_file):
                text = open(log_file, newline="").read()
                if text and not text.endswith("\n"):
                    fail("run %d: the log ends in the middle of a line: %r" % (run, text[-80:]))
                for row in csv.reader(io.StringIO(text, newline="")):
                    if len(row) != 10:
                        fail("run %d: a log line with %d fields: %r" % (run, len(row), row))
            for b in range(BOARDS):
                number = serial_in(os.path.join(folder, "ee%d.bin" % (b + 1)))
                if number == ERASED:
                    held[b] = number
                    continue
                if owner.get(number, b) != b:
                    fail("run %d: the number %d is in board %d and was in board %d"
                         % (run, number, b + 1, owner[number] + 1))
                if number != held[b] and number < before:
                    fail("run %d: board %d got %d, below the file's %d"
                         % (run, b + 1, number, before))
                owner[number] = b
                held[b] = number
        lines = 0
        if os.path.exists(log_file):
            lines = sum(1 for _ in open(log_file)) - 1
        print("%d runs killed after %.2f to %.2f s: %d numbers in boards, none twice; "
              "%d log lines, all whole; the serial file always parsed (now %s)"
              % (a.runs, min(kills), max(kills), len(owner), lines,
                 open(serial_file).read().strip() if os.path.exists(serial_file) else "absent"))
    finally:
        for b in boards:
            b.terminate()
        for b in boards:
            b.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
