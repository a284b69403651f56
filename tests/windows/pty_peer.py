#!/usr/bin/env python3
"""The far end of the pseudo-terminal behind a Wine COM port in the Windows tests.

    pty_peer.py LINK             the answering end
    pty_peer.py --pullable LINK  an adapter that can be pulled out

Opens a pty and links its slave side at LINK (the path the Wine registry maps the COM port
to). The answering end answers every byte b it receives with 255 - b, so a test sees both that
its bytes arrived unchanged and that bytes written on this side are read; it sends nothing
unasked, so a read with nothing sent times out.

The pullable end answers nothing: the first byte it receives pulls the adapter out. The pty is
closed at once, so the port's tty hangs up under whoever holds it, as a USB adapter's does when
it is unplugged; a fresh pty then takes LINK for the next open, and only after that does
LINK-pulls hold the number of pulls so far. A test waits for that number to grow. (Not
LINK.pulls: Windows takes "COM3.anything" for the device COM3 itself.)

Runs until killed.
"""
import os
import sys
import tty


def serve(link: str) -> tuple[int, int]:
    master, slave = os.openpty()
    # Raw and without echo before anyone opens it: an echo of the answers would come back
    # here and be answered again.
    tty.setraw(slave)
    replace_with_link(link, os.ttyname(slave))
    # The slave stays open here too, so the master never reads end-of-file between the
    # tests' opens and closes.
    return master, slave


def replace_with_link(path: str, target: str) -> None:
    tmp = path + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(target, tmp)
    os.replace(tmp, path)


def replace_with_text(path: str, text: str) -> None:
    tmp = path + ".new"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def read(master: int) -> bytes:
    try:
        return os.read(master, 4096)
    except OSError:
        return b""


def answer(link: str) -> None:
    master, _ = serve(link)
    while True:
        data = read(master)
        if not data:
            return
        os.write(master, bytes(255 - b for b in data))


def pullable(link: str) -> None:
    pulls = 0
    replace_with_text(link + "-pulls", "0")
    master, slave = serve(link)
    while True:
        if not read(master):
            return
        os.close(master)
        os.close(slave)
        master, slave = serve(link)
        pulls += 1
        replace_with_text(link + "-pulls", str(pulls))


def main() -> None:
    if len(sys.argv) == 3 and sys.argv[1] == "--pullable":
        pullable(sys.argv[2])
    else:
        answer(sys.argv[1])


if __name__ == "__main__":
    main()
