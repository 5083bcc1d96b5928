#!/usr/bin/env python3
"""Synthesises stand-in factory impulse responses under the catalogue's installed names.

The recorded factory impulse responses are not part of the sources. So that the eleven factory
entries of the convolution reverb can be loaded on a development machine, this script writes
eleven synthetic responses of our own making (so their licence is the project's) as 16-bit
stereo FLAC files into the content folder's "Impulse Responses". Existing files are never
replaced, so real recordings placed there stay.

Usage: synthesise-stand-ins.py [--output FOLDER] [--only NAME ...] [--list]

Standard library only. The FLAC files use verbatim subframes: larger than a real encoder's,
but exact and readable by every decoder.
"""

import argparse
import math
import os
import random
import struct
import sys
import tempfile

SAMPLE_RATE = 44100
BLOCK_SIZE = 4096

# name, installed file, seconds, decay time to -60 dB, pre-delay ms, brightness 0..1, character
CATALOGUE = [
    ("Capricorn Cave", "QD_IR_CapricornCave.flac", 3.2, 2.8, 18, 0.45, "room"),
    ("Winter Forest", "QD_IR_WinterForest.flac", 2.6, 2.0, 35, 0.70, "sparse"),
    ("ST Cave", "QD_IR_STCave.flac", 4.0, 3.6, 24, 0.35, "room"),
    ("Little Bedroom", "QD_IR_LittleBedroom.flac", 0.9, 0.55, 3, 0.55, "room"),
    ("Liverpool Philharmonic Hall", "QD_IR_LiverpoolPhilharmonicHall.flac", 3.4, 2.6, 28, 0.60, "room"),
    ("Fostex Spring", "QD_IR_FostexSpring.flac", 2.6, 2.2, 2, 0.65, "spring"),
    ("Lush Spring", "QD_IR_LushSpring.flac", 3.2, 2.8, 2, 0.75, "spring"),
    ("Wine Tank Plate/Spring", "QD_IR_WineTankPlateSpring.flac", 4.0, 3.4, 1, 0.80, "plate"),
    ("Car Interior", "QD_IR_CarInterior.flac", 0.6, 0.25, 1, 0.50, "room"),
    ("Elemente Snow", "QD_IR_ElementeSnow.flac", 5.0, 4.2, 12, 0.30, "sparse"),
    # Longer than 15 s, so the reverb's long-tail engine has something to load.
    ("Spectral Reverb Tail", "QD_IR_SpectralReverbTail.flac", 18.0, 14.0, 40, 0.55, "spectral"),
]


def documents_folder():
    """The documents folder as JUCE finds it on Linux: XDG user dirs, else ~/Documents."""
    home = os.path.expanduser("~")
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
    try:
        with open(os.path.join(config, "user-dirs.dirs"), encoding="utf-8") as dirs:
            for line in dirs:
                line = line.strip()
                if line.startswith("XDG_DOCUMENTS_DIR"):
                    value = line.split("=", 1)[1].strip().strip('"').replace("$HOME", home)
                    if os.path.isdir(value):
                        return value
    except OSError:
        pass
    return os.path.join(home, "Documents")


# --- signal ---------------------------------------------------------------------------------

def synthesise(seconds, decay, predelay_ms, brightness, character, seed):
    """Two channels of decaying, filtered noise with early reflections, scaled to a 0.5 peak."""
    rng = random.Random(seed)
    frames = int(seconds * SAMPLE_RATE)
    predelay = int(predelay_ms * SAMPLE_RATE / 1000)
    rate = math.log(1000.0) / (decay * SAMPLE_RATE)  # amplitude falls 60 dB over the decay time
    fade = int(0.05 * SAMPLE_RATE)

    reflections = []
    if character in ("room", "sparse"):
        for _ in range(6 if character == "room" else 14):
            reflections.append((predelay + rng.randint(20, int(0.08 * SAMPLE_RATE)), rng.uniform(0.2, 0.7)))

    channels = []
    for ch in range(2):
        out = [0.0] * frames
        low = 0.0
        # Darker rooms lose their highs faster: the one-pole filter closes as the tail decays.
        for i in range(predelay, frames):
            t = i - predelay
            envelope = math.exp(-rate * t)
            coefficient = 0.05 + 0.9 * brightness * math.exp(-rate * t * (1.5 - brightness))
            low += coefficient * (rng.uniform(-1.0, 1.0) - low)
            value = low * envelope
            if character == "sparse" and rng.random() > 0.08:
                value *= 0.15
            out[i] = value

        if character in ("spring", "plate"):
            # A spring rings at a few modes that drip downwards in pitch.
            modes = [rng.uniform(180, 2600) for _ in range(5 if character == "spring" else 9)]
            for mode in modes:
                phase = rng.uniform(0, 2 * math.pi)
                fall = rng.uniform(0.15, 0.45)
                for i in range(predelay, frames):
                    t = (i - predelay) / SAMPLE_RATE
                    frequency = mode * (1.0 - fall * (1.0 - math.exp(-t * 3.0)))
                    phase += 2 * math.pi * frequency / SAMPLE_RATE
                    out[i] += 0.25 * math.sin(phase) * math.exp(-rate * (i - predelay) * 1.2)

        if character == "spectral":
            # A slow sweep of resonant partials gives the long tail its colour.
            for k in range(1, 7):
                phase = 0.0
                for i in range(predelay, frames):
                    t = (i - predelay) / SAMPLE_RATE
                    phase += 2 * math.pi * (110.0 * k * (1.0 + 0.08 * math.sin(0.3 * t + ch))) / SAMPLE_RATE
                    out[i] += (0.12 / k) * math.sin(phase) * math.exp(-rate * (i - predelay))

        out[predelay] += 1.0  # the direct sound
        for position, gain in reflections:
            if position < frames:
                out[position] += gain * (1 if rng.random() > 0.5 else -1)

        for i in range(max(0, frames - fade), frames):
            out[i] *= (frames - i) / fade
        channels.append(out)

    peak = max(max(abs(v) for v in c) for c in channels) or 1.0
    return [[v * 0.5 / peak for v in c] for c in channels]


# --- FLAC -----------------------------------------------------------------------------------

def _crc8_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
        table.append(crc)
    return table


def _crc16_table():
    table = []
    for byte in range(256):
        crc = byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
        table.append(crc)
    return table


CRC8, CRC16 = _crc8_table(), _crc16_table()


def crc8(data):
    crc = 0
    for byte in data:
        crc = CRC8[crc ^ byte]
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFF) ^ CRC16[(crc >> 8) ^ byte]
    return crc


def utf8_number(n):
    """FLAC's UTF-8-like coding of the frame number."""
    if n < 0x80:
        return bytes([n])
    payload = []
    while True:
        payload.insert(0, 0x80 | (n & 0x3F))
        n >>= 6
        lead_bits = 6 - len(payload)  # bits left in the leading byte
        if n < (1 << lead_bits):
            marker = (0xFF << (lead_bits + 1)) & 0xFF
            return bytes([marker | n] + payload)


def encode_flac(channels):
    frames = len(channels[0])
    count = len(channels)
    quantised = [[max(-32768, min(32767, int(round(v * 32767.0)))) for v in c] for c in channels]

    streaminfo = struct.pack(">HH", BLOCK_SIZE, BLOCK_SIZE) + b"\0\0\0" + b"\0\0\0"
    packed = (SAMPLE_RATE << 44) | ((count - 1) << 41) | ((16 - 1) << 36) | frames
    streaminfo += packed.to_bytes(8, "big") + bytes(16)
    out = bytearray(b"fLaC")
    out += bytes([0x80]) + len(streaminfo).to_bytes(3, "big") + streaminfo

    for number, start in enumerate(range(0, frames, BLOCK_SIZE)):
        size = min(BLOCK_SIZE, frames - start)
        header = bytearray([0xFF, 0xF8, 0x70, ((count - 1) << 4) | 0x08])
        header += utf8_number(number) + struct.pack(">H", size - 1)
        header.append(crc8(header))
        frame = bytearray(header)
        for c in quantised:
            frame.append(0x02)  # verbatim subframe, no wasted bits
            frame += struct.pack(">%dh" % size, *c[start:start + size])
        frame += struct.pack(">H", crc16(frame))
        out += frame
    return bytes(out)


def write_new(path, data):
    """Writes data to path only when nothing is there yet."""
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(prefix=".stand-in-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.link(temporary, path)  # refuses an existing name
        return True
    except FileExistsError:
        return False
    finally:
        os.unlink(temporary)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", help="folder to write into (default: the content folder's Impulse Responses)")
    parser.add_argument("--only", nargs="*", help="display names of the entries to write")
    parser.add_argument("--list", action="store_true", help="print the installed file names and stop")
    args = parser.parse_args()

    if args.list:
        for name, file_name, *_ in CATALOGUE:
            print(file_name + "\t" + name)
        return 0

    output = args.output or os.path.join(documents_folder(), "Talvenmirrowick Audio", "Quendral",
                                         "Impulse Responses")
    os.makedirs(output, exist_ok=True)

    for seed, (name, file_name, seconds, decay, predelay, brightness, character) in enumerate(CATALOGUE):
        if args.only and name not in args.only:
            continue
        path = os.path.join(output, file_name)
        if os.path.lexists(path):
            print("kept     " + path)
            continue
        data = encode_flac(synthesise(seconds, decay, predelay, brightness, character, seed + 1))
        print(("written  " if write_new(path, data) else "kept     ") + path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
