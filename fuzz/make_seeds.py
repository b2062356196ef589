#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

The fuzzers add what they find to the same folders; this script only
(re)creates the named seeds below. Each seed speaks the little command
language that its target's source describes."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed_" + name), "wb") as f:
        f.write(bytes(data))


# fuzz_synth: one command byte (low three bits) and its arguments.
def render(frames):
    return [0x10, frames & 0xFF, frames >> 8] if frames > 255 else [0x00, frames]


def midi(status, d1, d2):
    return [0x01, status, d1, d2]


def packed(port, word):
    return [0x02, port] + list(struct.pack("<I", word))


def sysex(msg):
    return [0x03, len(msg)] + list(msg)


def stream(data):
    return [0x05, len(data)] + list(data)


def device(which):
    return [0x06 | which << 3]


def rate(index):
    return [0x07 | index << 3]


synth = {
    "note_on_off": midi(0x90, 60, 100) + render(200) + midi(0x80, 60, 64) + render(255) * 4,
    "running_status": stream([0xC0, 5, 0x90, 60, 100, 64, 90, 67, 80, 0xE0, 0, 0x40, 0xB0, 64, 127, 0xF8, 1, 7])
    + render(256) + stream([0x90, 60, 0, 64, 0, 67, 0]) + render(1024),
    "drums": midi(0x99, 36, 100) + midi(0x99, 38, 127) + midi(0x99, 42, 90) + render(512)
    + sysex([0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x00, 0xF7]) + midi(0x92, 40, 100) + render(300),
    "system_messages": sum(([0x04 | k << 5, i] + [0] * (2 * k) + midi(0x90 | i, 60 + i, 100) + render(64)
                            for i, k in zip(range(10), [0, 1, 2, 0, 1, 2, 0, 1, 2, 0])), []),
    "packed": packed(0, 0x7F3C90) + packed(5, 0xFFBCBC90) + render(128) + packed(0, 0x403C80) + render(128),
    "tuning_stream": stream([0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x4C, 0xF7, 0x90, 72, 100]) + render(256)
    + stream([0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7]) + render(256),
    "pedals_reset": midi(0xB0, 64, 127) + sum((midi(0x90, k, 100) + midi(0x80, k, 0) for k in range(40, 80, 3)), [])
    + render(600) + midi(0xB0, 66, 127) + midi(0xB0, 69, 127) + render(100) + device(0) + render(64),
    "controllers": midi(0xB0, 101, 0) + midi(0xB0, 100, 0) + midi(0xB0, 6, 12) + midi(0xE0, 0x7F, 0x7F)
    + midi(0xB0, 1, 127) + midi(0xD0, 100, 0) + midi(0xB0, 126, 1) + midi(0x90, 50, 100) + midi(0x90, 55, 100)
    + render(2000) + midi(0xB0, 0, 120) + midi(0xC0, 10, 0) + midi(0x90, 60, 100) + render(300)
    + midi(0xA0, 60, 50) + midi(0xB0, 120, 0) + midi(0xB0, 121, 0) + render(100),
    "rates_modes": rate(0) + midi(0x90, 60, 100) + render(100) + rate(7) + render(100) + device(5) + render(64)
    + device(1) + render(64) + device(7) + midi(0x90, 61, 100) + render(64),
    "truncated_sysex": stream([0xF0, 0x7E, 0x7F, 0x09, 0x90, 60, 100]) + sysex([0xF0]) + sysex([]) + render(64),
}
for name, data in synth.items():
    write("fuzz_synth", name, data)
