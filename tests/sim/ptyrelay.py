#!/usr/bin/env python3
"""Serial or parallel line of a simulated printer.

Creates a pseudo-terminal in raw mode, links it as $WINEPREFIX/dosdevices/comN (or lptN) so that
a Windows program under Wine opens it as \\\\.\\COMN (or \\\\.\\LPTN), then connects to the
printer engine's TCP port on the loopback and relays bytes both ways until the engine closes the
connection. The relay keeps the slave side open itself: without it Wine's every close would hang
up the line.

Flow control is end to end: a direction is read only after everything read before has been
passed on, so a printer that stops reading makes the Windows side's writes block, as on a real
line.

Usage: ptyrelay.py (--com N | --lpt N) --host 127.0.0.X --port P [--prefix WINEPREFIX]
"""

import argparse
import errno
import os
import select
import signal
import socket
import sys
import tty

CHUNK = 4096


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    device = p.add_mutually_exclusive_group(required=True)
    device.add_argument("--com", type=int, help="COM port number (1..255)")
    device.add_argument("--lpt", type=int, help="LPT port number (1..9)")
    p.add_argument("--host", default="127.0.0.1", help="loopback address of the engine")
    p.add_argument("--port", type=int, required=True, help="TCP port of the engine")
    p.add_argument("--prefix", default=os.environ.get("WINEPREFIX", ""),
                   help="Wine prefix (default: $WINEPREFIX)")
    a = p.parse_args()
    if not a.prefix:
        p.error("no Wine prefix: give --prefix or set WINEPREFIX")
    if not a.host.startswith("127."):
        p.error("the engine must be on the loopback")
    return a


def link_pty(link, target):
    """Points link at target atomically and returns what it pointed at before (or None)."""
    try:
        previous = os.readlink(link)
    except OSError:
        previous = None
    tmp = "%s.relay%d" % (link, os.getpid())
    os.symlink(target, tmp)
    os.replace(tmp, link)
    return previous


def unlink_pty(link, target, previous):
    try:
        if os.readlink(link) != target:
            return  # someone else took the port over meanwhile
    except OSError:
        return
    if previous is not None:
        link_pty(link, previous)
    else:
        os.unlink(link)


def relay(master, sock):
    os.set_blocking(master, False)
    sock.setblocking(False)
    to_sock = b""
    to_master = b""
    while True:
        rd, wr = [], []
        if not to_sock:
            rd.append(master)
        else:
            wr.append(sock)
        if not to_master:
            rd.append(sock)
        else:
            wr.append(master)
        r, w, _ = select.select(rd, wr, [])
        if master in r:
            try:
                to_sock = os.read(master, CHUNK)
            except OSError as e:
                if e.errno not in (errno.EAGAIN, errno.EIO):
                    raise
        if sock in r:
            try:
                data = sock.recv(CHUNK)
            except BlockingIOError:
                data = None
            if data == b"":
                return  # the engine is done
            if data:
                to_master = data
        if sock in w and to_sock:
            try:
                n = sock.send(to_sock)
                to_sock = to_sock[n:]
            except BlockingIOError:
                pass
        if master in w and to_master:
            try:
                n = os.write(master, to_master)
                to_master = to_master[n:]
            except BlockingIOError:
                pass


def main():
    a = parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(0))
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    target = os.ttyname(slave)
    dosdevices = os.path.join(a.prefix, "dosdevices")
    name = "com%d" % a.com if a.com is not None else "lpt%d" % a.lpt
    link = os.path.join(dosdevices, name)
    previous = link_pty(link, target)
    try:
        sock = socket.create_connection((a.host, a.port), timeout=10)
        # Small buffers keep the back-pressure close to the line.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, CHUNK)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            relay(master, sock)
        finally:
            # Drop the link first, then tell the engine the line is gone.
            unlink_pty(link, target, previous)
            sock.close()
    finally:
        unlink_pty(link, target, previous)
        os.close(slave)
        os.close(master)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
