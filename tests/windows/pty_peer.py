#!/usr/bin/env python3
"""The far end of the pseudo-terminal behind a Wine COM port in the Windows tests.

Opens a pty, links its slave side at LINK (the path the Wine registry maps the COM port to),
and answers every byte b it receives with 255 - b, so a test sees both that its bytes arrived
unchanged and that bytes written on this side are read. It sends nothing unasked, so a read
with nothing sent times out. Runs until killed.
"""
import os
import sys
import tty


def main() -> None:
    link = sys.argv[1]
    master, slave = os.openpty()
    # Raw and without echo before anyone opens it: an echo of the answers would come back
    # here and be answered again.
    tty.setraw(slave)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(os.ttyname(slave), tmp)
    os.replace(tmp, link)
    # The slave stays open here too, so the master never reads end-of-file between the
    # tests' opens and closes.
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        if not data:
            return
        os.write(master, bytes(255 - b for b in data))


if __name__ == "__main__":
    main()
