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


# fuzz_plugin_events: a set-up byte, then operations (0-2 an event list,
# 3-5 a block, 7 settings). List entries: a kind byte (type in bits 0-2, raw
# status in bit 3, offset form in bits 4-5), an offset, then the body.
def ev_midi(status, d1, d2, offset=None):
    if offset is None:
        return [0x00, status, d1, d2]
    return [0x10] + list(struct.pack("<H", offset)) + [status, d1, d2]


def ev_sysex(body):
    return [0x0B, len(body) + 2, 0xF0] + list(body) + [0xF7]


def ev_param(index, value_key):
    return [0x04, index + 1, value_key]


def ev_list(*entries):
    return [0x00, len(entries)] + sum(entries, []) + [0x00]


def block(frames=None, single=False):
    if frames is None:
        return [0x03, 0x03 | (0x08 if single else 0)]
    return [0x03, 0x01 | (0x08 if single else 0)] + list(struct.pack("<H", frames))


events = {
    "timed_notes": [0x01] + ev_list(ev_midi(0x90, 60, 100, 0), ev_midi(0x90, 64, 100, 100),
                                    [0x20, 0xFB, 0xFF, 0xB0, 7, 100])
    + block() + block(single=True) + block(300) + ev_list(ev_midi(0x80, 60, 0, 10)) + block(256),
    "immediate_sysex_params": [0x11] + ev_list(ev_sysex([0x7E, 0x7F, 0x09, 0x01]), ev_param(0, 3), [0x05],
                                               ev_midi(0x99, 38, 100, 500)) + block() + block(single=True),
    "transposed_drums": [0x21, 200] + ev_list(ev_midi(0x99, 36, 100, 0), ev_midi(0x90, 120, 90, 3))
    + block(128) + block(64, True),
    "bypass_and_sizes": [0x00] + ev_list(ev_midi(0x90, 60, 100, 0)) + [0x27] + block() + ev_list(ev_midi(0x91, 62, 100, 0))
    + [0x07] + block() + [0x17 | 1 << 5] + block(100) + [0x0F | 0 << 5] + block(),
    "parameter_changes": [0x41, 100] + ev_list(ev_midi(0x90, 60, 100, 0)) + [0x1F, 3] + block() + [0x7F, 2] + block(),
}
for name, data in events.items():
    write("fuzz_plugin_events", name, data)


# fuzz_plugin_chunk: per round a flag byte (bit 0 forces the size field to 64,
# bit 1 a claimed byte count follows the record), the length and the record.
def record(name=b"Default", volume=1.0, display=0.0, transpose=0.5, push=1.0, bypass=0, channels=None,
           freeze=0, hide=0, size=64):
    channels = channels or [1] * 16
    body = struct.pack("<i", size) + name.ljust(24, b"\0")[:24] + struct.pack("<4f", volume, display, transpose, push)
    body += bytes([bypass]) + bytes(channels) + bytes([freeze, hide, 0])
    return list(body)


def chunk_round(rec, flags=0, claimed=None):
    data = [flags, len(rec)] + rec
    if claimed is not None:
        data += list(struct.pack("<i", claimed))
    return data


disabled3 = [1] * 16
disabled3[3] = 0
chunks = {
    "default": chunk_round(record()),
    "bypassed_channel3_off": chunk_round(record(b"Soak", 0.5, 1.0, 1.0, 0.0, 1, disabled3, 1, 1))
    + chunk_round(record(bypass=0)),
    "short_and_foreign": chunk_round(record()[:32], 1) + chunk_round(record(size=65)) + chunk_round([], 0),
    "claimed_fewer": chunk_round(record(), 2, 10) + chunk_round(record(), 2, -1),
    "odd_values": chunk_round(record(volume=10.0, transpose=-3.0, push=0.49)) + chunk_round(record(volume=float("inf")))
    + chunk_round(record(display=float("nan"))),
    "long_record": chunk_round(record() + [0x55] * 136),
}
for name, data in chunks.items():
    write("fuzz_plugin_chunk", name, data)


# fuzz_plugin_dispatch: a host byte, then requests (a request byte, an index
# byte, a null-pointer byte, then what the request reads). One seed per request.
for request in range(64):
    write("fuzz_plugin_dispatch", "request_%02d" % request,
          [0x01, request, 0x02, 0xFF] + [0x00] * 40 + [63, 0x03])
for k in range(12):
    write("fuzz_plugin_dispatch", "vendor_%02d" % k,
          [0x01, 31, 0x00, 0xFF, k, 0xFF, 0x02, 0x03] + [0x41, 0x00] * 8 + [63, 0x03])


# fuzz_smf: small Standard MIDI Files.
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return out


def track(events):
    body = []
    for delta, data in events:
        body += vlq(delta) + list(data)
    return list(b"MTrk") + list(struct.pack(">I", len(body))) + body


def smf_file(fmt, division, tracks):
    return list(b"MThd") + list(struct.pack(">IHHH", 6, fmt, len(tracks), division)) + sum(tracks, [])


END = [0xFF, 0x2F, 0x00]
notes = track([(0, [0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20]), (0, [0xC0, 5]), (0, [0x90, 60, 100]), (96, [60, 0]),
               (0, [0x90, 64, 90]), (96, [0x80, 64, 0]), (0, [0xE0, 0, 0x40]), (0, END)])
sysex = track([(0, [0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7]), (10, [0xF7, 0x02, 0xF0, 0xF7]),
               (0, [0xFF, 0x01, 0x04] + list(b"text")), (5, [0xB9, 7, 100]), (0, [0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40]),
               (0, END)])
fmt0 = smf_file(0, 96, [notes])
smf_seeds = {
    "format0": fmt0,
    "format1": smf_file(1, 480, [notes, sysex]),
    "smpte": smf_file(1, 0xE728, [notes, sysex]),
    "rmid": list(b"RIFF") + list(struct.pack("<I", 12 + len(fmt0))) + list(b"RMIDdata")
    + list(struct.pack("<I", len(fmt0))) + fmt0,
    "truncated": fmt0[:30],
    "long_delta": smf_file(0, 96, [track([(0x0FFFFFFF, [0x90, 60, 100]), (0x0FFFFFFF, END)])]),
}
for name, data in smf_seeds.items():
    write("fuzz_smf", name, data)


# fuzz_render_song: four setting bytes (rate, two block sizes, flags), then a
# MIDI file. Besides the small files above, three small songs of Debian's
# openttd-openmsx when it is installed. They are not ours: their copies here
# stay under the set's GPL-2.0-only, with its authors named in .reuse/dep5.
def render_settings(rate_index, block_a, block_b, double_b, effects=False):
    a, b = block_a - 1, block_b - 1
    return [rate_index, a >> 2, b >> 2, (a & 3) << 6 | (b & 3) << 4 | int(double_b) | (2 if effects else 0)]


# A song for the send effects: sends on two channels, and a GM2 reverb type
# and time, a GS chorus macro and an XG reverb type between its notes.
gm2_reverb = [0xF0, 0x7F, 0x7F, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x08, 0x01, 0x50, 0xF7]
gs_chorus = [0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x38, 0x05, 0x02, 0xF7]
xg_reverb = [0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x03, 0x00, 0xF7]
effects_song = smf_file(0, 96, [track([(0, [0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x03, 0xF7]), (0, [0xB0, 91, 127]),
                                       (0, [0xB0, 93, 100]), (0, [0xB1, 93, 127]), (0, [0x90, 60, 100]),
                                       (0, [0x91, 67, 100]), (24, [0xF0, len(gm2_reverb) - 1] + gm2_reverb[1:]),
                                       (24, [0x80, 60, 0]), (0, [0xF0, len(gs_chorus) - 1] + gs_chorus[1:]),
                                       (24, [0x90, 64, 110]), (0, [0xF0, len(xg_reverb) - 1] + xg_reverb[1:]),
                                       (48, [0x80, 64, 0]), (0, [0x81, 67, 0]), (0, END)])])


write("fuzz_render_song", "format1_blocks_512_100", render_settings(0, 512, 100, True) + smf_seeds["format1"])
write("fuzz_render_song", "smpte_blocks_1_1024", render_settings(1, 1, 1024, False) + smf_seeds["smpte"])
write("fuzz_render_song", "effects_blocks_7_300", render_settings(3, 7, 300, True, True) + effects_song)
SONGS = "/usr/share/games/openttd/baseset/openmsx"
for name, settings in [("train_filled_with_cash", render_settings(0, 512, 37, False)),
                       ("coconut_run2", render_settings(3, 64, 1000, True)),
                       ("ultimate_run", render_settings(2, 256, 17, False))]:
    path = os.path.join(SONGS, name + ".mid")
    if os.path.exists(path):
        with open(path, "rb") as f:
            write("fuzz_render_song", "openmsx_" + name, settings + list(f.read()))


# fuzz_plugin_threads: a split byte, then the audio thread's commands (a
# command byte, a 16-bit frame count, and with bit 0 an event list: a count,
# per MIDI event a 16-bit offset and three bytes, then a byte below 32 and an
# index for a System Exclusive message), then the settings thread's commands
# (a command byte, an index byte, then what the command reads).
def audio_block(frames, events=(), sysex_index=None, double=False):
    out = [(1 if events or sysex_index is not None else 0) | (2 if double else 0), frames & 0xFF, frames >> 8]
    if out[0] & 1:
        out.append(len(events))
        for offset, status, d1, d2 in events:
            out += [offset & 0xFF, offset >> 8, status & 0x7F, d1, d2]
        out += [0, sysex_index] if sysex_index is not None else [0xFF]
    return out


def threads_seed(audio, settings):
    split = (len(audio) * 255 + len(audio) + len(settings)) // (len(audio) + len(settings))
    return [min(255, split)] + audio + settings


chord = [(0, 0x90, 60, 100), (10, 0x90, 64, 100), (20, 0x90, 67, 100), (200, 0xB0, 64, 127)]
audio = audio_block(256, chord) + audio_block(512, double=True) + audio_block(128, [(5, 0x80, 60, 0)], 1) \
    + audio_block(1024) * 6
threads_seeds = {
    "parameters": [0, 0, 3] + [0, 3, 0] + [1, 0] + [0, 1, 1] + [1, 1] + [8, 0, 0] + [0, 0, 2] + [5, 0, 4, 1],
    "state": [3, 0] + [4, 0] + [0x84, 0, 1, 0] + [3, 0] + [4, 0],
    "reconfigure": [7, 0] + [0xC7, 0, 1, 2] + [6, 0, 1] + [6, 0, 0] + [0x47, 0, 6],
    "names_and_midi": [2, 0, 5] + list(b"Piano") + [10, 0, 1] + [9, 0] + [4, 0x90, 0, 0, 60, 100, 0, 0, 50, 64, 0]
    + [1, 0, 0, 0, 0, 72, 90, 0xFF] + [11, 0, 1],
}
for name, settings in threads_seeds.items():
    write("fuzz_plugin_threads", name, threads_seed(audio, settings))
