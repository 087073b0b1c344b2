# SPDX-License-Identifier: Apache-2.0
"""A pseudo-terminal between quorflash-cli and quorsim that damages one chosen byte of the
MCU flasher protocol, for the targeted cases of scripts/soak.

After the erase and blank-check commands (38 aa aa aa 48 aa aa aa, aa = flash start) the tool
only sends page commands (08 + 3 address bytes, least significant first) and page data
(512 bytes + CRC-16), strictly alternating, so a byte's role follows from its position."""

import os
import select
import threading
import tty


class McuRelay:
    PAGE_BYTES = 512 + 2

    def __init__(self, board_path, link, flash_start, page_command, offset, xor):
        """Damages byte `offset` (0: command, 1-3: address) of page command number
        `page_command` (1-based) by XOR with `xor`."""
        start = flash_start.to_bytes(3, "little")
        self.marker = b"\x38" + start + b"\x48" + start
        self.page_command, self.offset, self.xor = page_command, offset, xor
        self.seen = b""
        self.pos = -1  # position after the marker; -1 before it
        self.damaged = None
        self.board = os.open(board_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.board)
        self.master, self.slave = os.openpty()  # the slave stays open: no hang-up on reopen
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.ttyname(self.slave), link)
        self.link = link
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def tool_bytes(self, data):
        out = bytearray(data)
        for i, b in enumerate(data):
            if self.pos < 0:
                self.seen = (self.seen + bytes([b]))[-len(self.marker):]
                if self.seen == self.marker:
                    self.pos = 0
                continue
            cycle = 4 + self.PAGE_BYTES
            number, at = self.pos // cycle + 1, self.pos % cycle
            if number == self.page_command and at == self.offset:
                out[i] = b ^ self.xor
                self.damaged = (b, out[i])
            self.pos += 1
        return bytes(out)

    def loop(self):
        while self.running:
            r, _, _ = select.select([self.master, self.board], [], [], 0.05)
            for fd in r:
                try:
                    data = os.read(fd, 4096)
                except (BlockingIOError, OSError):
                    continue
                if fd == self.master:
                    self.write(self.board, self.tool_bytes(data))
                else:
                    self.write(self.master, data)

    @staticmethod
    def write(fd, data):
        while data:
            try:
                n = os.write(fd, data)
                data = data[n:]
            except BlockingIOError:
                select.select([], [fd], [], 0.05)

    def close(self):
        self.running = False
        self.thread.join()
        for fd in (self.board, self.master, self.slave):
            os.close(fd)
        if os.path.lexists(self.link):
            os.remove(self.link)
