# Copyright (c) 2026 The KV Zazo developers
# SPDX-License-Identifier: MIT
"""Writes the two placeholder loader images (deterministic, recognisable contents)."""
import struct
import sys
from pathlib import Path

# name, words, title, tag in the two high bytes of each pattern word
IMAGES = [
    ("nor_loader_placeholder.bin", 1224, b"KV5120 NOR LOADER PLACEHOLDER", 0x4E4F),
    ("nand_loader_placeholder.bin", 1208, b"KV5120 NAND LOADER PLACEHOLDER", 0x4E41),
]
TITLE_BYTES = 32


def image(words, title, tag):
    head = title.ljust(TITLE_BYTES, b"\0")
    body = b"".join(struct.pack("<I", (tag << 16) | i) for i in range(TITLE_BYTES // 4, words))
    return head + body


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    for name, words, title, tag in IMAGES:
        data = image(words, title, tag)
        assert len(data) == words * 4
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
