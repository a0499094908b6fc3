#!/usr/bin/env python3
"""Writes the benchmarks' note: keyswitches Fast vibrato, Trill +1 and Continuous, then E4 held.

    trill-midi.py OUT.mid SECONDS

Type 0, 480 ticks a quarter at 120 bpm.
"""
import struct
import sys


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def main():
    path, seconds = sys.argv[1], float(sys.argv[2])
    events = [(0, b"\x90\x1b\x7f"), (0, b"\x90\x1e\x7f"), (0, b"\x90\x21\x7f"), (0, b"\x90\x40\x64"),
              (int(seconds * 960), b"\x80\x40\x00")]
    body = b"".join(varlen(delta) + message for delta, message in events) + b"\x00\xff\x2f\x00"
    with open(path, "wb") as midi:
        midi.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(body)) + body)


if __name__ == "__main__":
    main()
