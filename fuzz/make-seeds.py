#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (committed; run again only to change them).

FLAC and Ogg seeds need the command-line encoders `flac` and `oggenc` (Debian packages flac and
vorbis-tools); the MP3 seed is the test fixture.
"""
import math
import os
import struct
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def write(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- saved states -----------------------------------------------------------------------------
def state_block(xml, length=None):
    text = xml.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(text) if length is None else length) + text + b"\0"


declaration = '<?xml version="1.0" encoding="UTF-8"?> '
fresh = (declaration + '<Nolvar><PARAM id="a4" value="446.0"/><PARAM id="level" value="0.0"/>'
         '<PARAM id="refLevel" value="-6.0"/><PARAM id="room" value="0.3"/></Nolvar>')
write("state", "fresh", state_block(fresh))
write("state", "spectrum-hidden", state_block(fresh.replace("<Nolvar>", '<Nolvar spectrumVisible="0">')))
write("state", "nan-a4", state_block(fresh.replace('"446.0"', '"nan"')))
write("state", "lowercase-tag", state_block(fresh.replace("Nolvar", "nolvar")))
write("state", "missing-value", state_block(declaration + '<Nolvar><PARAM id="room"/></Nolvar>'))
write("state", "length-beyond-data", state_block(fresh, length=4096))
write("state", "invalid-utf8-lead", bytes.fromhex("56433221040000003c613eff00"))
write("state", "cut-header", bytes.fromhex("5643322104"))
# Performance controls and a tuning on the root, as a project saves them (newlines as &#10;).
session = ('<Nolvar modWheel="0.8" vibratoAmount="0.6" vibratoSpeed="1.4" trillSpeed="0.7" '
           'articulationType="1" vibratoOn="0" vibratoFast="1" trillMode="2" trillContinuous="0" '
           'tuningScale="quarter tones&#10;4&#10;50.0&#10;100.0&#10;150.0&#10;2/1&#10;" tuningScaleName="q" '
           'tuningMapping="4&#10;0&#10;127&#10;60&#10;69&#10;415.0&#10;0&#10;0&#10;1&#10;x&#10;3&#10;" '
           'tuningMappingName="m">')
write("state", "controls-and-tuning", state_block(fresh.replace("<Nolvar>", session)))
write("state", "broken-tuning", state_block(fresh.replace("<Nolvar>", '<Nolvar tuningScale="x&#10;9&#10;1/0" modWheel="inf">')))
# A fitted timbre on the root, and one whose values no longer read.
profile = "&#10;".join(["name: oboe", "envBase: " + " 1.5" * 22, "envSlopeB: " + " -0.5" * 22,
                        "lowBase: " + " 2" * 6, "lowSlopeB: " + " 0" * 6, "lowSlopeS: " + " 1" * 6,
                        "noiseBase: " + " -3" * 17])
write("state", "timbre-profile", state_block(fresh.replace("<Nolvar>", '<Nolvar timbreProfile="%s">' % profile)))
# The same with a recorded articulation, played as the attack type "Recorded".
articulated = profile + "&#10;" + "&#10;".join([
    "attackRegisters: 36 60 40 0 61 96 300 -0.5", "scoop: -8 900", "onsetNoise: 0.5",
    "release: 180 0.1 0.8", "legatoDip: 0.4", "vibrato: 4.7 9 120 400 0.3", "brightnessOnset: 100 50",
    "releaseCurve:" + "".join(" %d" % (-4 * k) for k in range(16))])
write("state", "recorded-articulation",
      state_block(fresh.replace("<Nolvar>", '<Nolvar articulationType="3" timbreProfile="%s">' % articulated)))
write("state", "broken-timbre", state_block(fresh.replace("<Nolvar>", '<Nolvar timbreProfile="envBase: nan 1e99">')))

# Preset files: the state's text itself, as the player's preset folder holds it.
preset = fresh.replace("<Nolvar>", session.replace('tuningMappingName="m">',
                       'tuningMappingName="m" breathSource="polyAftertouch" mpe="1" presetName="Evening Solo">'))
preset = preset.replace('<PARAM id="a4"', '<PARAM id="brightness" value="-0.4"/><PARAM id="a4"')
write("state", "preset-file", preset.encode("utf-8"))
write("state", "preset-cut-short", preset[: len(preset) // 2].encode("utf-8"))
write("state", "preset-unknown-source", fresh.replace("<Nolvar>", '<Nolvar breathSource="elbow" mpe="yes">').encode("utf-8"))

# --- host streams (opcodes as FuzzHost reads them) ----------------------------------------------
def block(n, events):
    data = bytes([0]) + struct.pack(">H", n) + struct.pack(">H", len(events))
    for status, d1, d2, size, position in events:
        data += bytes([status & 0x7F, d1, d2]) + struct.pack(">H", size - 1) + struct.pack(">H", position + 8)
    return data


note_on = (0x90, 60, 100, 3, 0)
write("host", "note-and-blocks", block(512, [note_on]) + block(512, []) + block(64, [(0x80, 60, 0, 3, 10)]))
write("host", "keyswitches-and-wheel",
      block(256, [(0x90, 31, 127, 3, 0), (0x90, 64, 90, 3, 5), (0xE0, 0, 127, 3, 100), (0xB0, 1, 127, 3, 200)])
      + block(4096, []))
write("host", "nan-parameter", bytes([1]) + struct.pack(">H", 2) + struct.pack(">f", float("nan")) + block(512, [note_on]))
write("host", "reprepare", bytes([2]) + struct.pack(">H", 11) + struct.pack(">H", 4096) + block(4096, [note_on])
      + bytes([2]) + struct.pack(">H", 0) + struct.pack(">H", 7) + block(7, []))
write("host", "editor-writes", bytes([4, 1]) + struct.pack(">f", float("inf")) + bytes([4, 9]) + struct.pack(">H", 1)
      + block(512, [note_on]) * 3)

# --- MIDI files ---------------------------------------------------------------------------------
def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def track(events):
    body = b"".join(varlen(delta) + message for delta, message in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def midi_file(kind, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, kind, len(tracks), division) + b"".join(tracks)


tempo = b"\xff\x51\x03\x07\xa1\x20"
melody = [(0, b"\x90\x3c\x64"), (480, b"\x80\x3c\x00"), (0, b"\x90\x1f\x7f"), (0, b"\x90\x40\x50"),
          (240, b"\xe0\x00\x50"), (240, b"\x80\x40\x00")]
write("midifile", "type0", midi_file(0, 480, [track([(0, tempo)] + melody)]))
write("midifile", "type1-tempo-map", midi_file(1, 96, [track([(0, tempo), (96, b"\xff\x51\x03\x03\xd0\x90")]),
                                                         track(melody)]))
write("midifile", "smpte", midi_file(0, 0xE728, [track(melody)]))
write("midifile", "type2", midi_file(2, 480, [track(melody)]))
write("midifile", "not-midi", b"RIFF\x00\x00\x00\x00WAVE")

# --- reference files (first byte: 0 wav, 1 aif, 2 flac, 3 ogg, 4 mp3) ----------------------------
rate, seconds = 8000, 0.1
samples = [int(12000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(int(rate * seconds))]
pcm = struct.pack("<%dh" % len(samples), *samples)
wav = (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
       + b"data" + struct.pack("<I", len(pcm)) + pcm)
write("reference", "tone-wav", b"\x00" + wav)


def extended80(value):
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value / 2 ** exponent * 2 ** 63)
    return struct.pack(">HQ", exponent + 16383, mantissa)


pcm_be = struct.pack(">%dh" % len(samples), *samples)
comm = b"COMM" + struct.pack(">IhIh", 18, 1, len(samples), 16) + extended80(rate)
ssnd = b"SSND" + struct.pack(">III", 8 + len(pcm_be), 0, 0) + pcm_be
write("reference", "tone-aif", b"\x01" + b"FORM" + struct.pack(">I", 4 + len(comm) + len(ssnd)) + b"AIFF" + comm + ssnd)

with tempfile.TemporaryDirectory() as scratch:
    source = os.path.join(scratch, "tone.wav")
    with open(source, "wb") as f:
        f.write(wav)
    subprocess.run(["flac", "-s", "-f", "-o", os.path.join(scratch, "tone.flac"), source], check=True)
    subprocess.run(["oggenc", "-Q", "-o", os.path.join(scratch, "tone.ogg"), source], check=True)
    for index, name in ((2, "flac"), (3, "ogg")):
        with open(os.path.join(scratch, "tone." + name), "rb") as f:
            write("reference", "tone-" + name, bytes([index]) + f.read())

with open(os.path.join(here, "..", "tests", "fixtures", "tone-1k-mono.mp3"), "rb") as f:
    write("reference", "tone-mp3", b"\x04" + f.read())
write("reference", "wav-header-only", b"\x00" + wav[:44])
