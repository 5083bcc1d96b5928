#!/usr/bin/env python3
"""Synthesises Quendral's factory samples and factory impulse responses.

Every sound is made here from fixed seeds, so the script always writes the same files and their
licence is the project's own. Samples are 48 kHz WAV; impulse responses are 48 kHz 16-bit stereo
FLAC under the catalogue's installed names.

Usage: synthesise.py --output FOLDER [--stamp FILE] [--list]
  Writes FOLDER/Factory Samples/*.wav and FOLDER/Impulse Responses/*.flac, rewriting a file only
  when its content changes. The very long stress-test file is not written here: the installer
  makes it in place (write_stress_test), so it never sits in the build folder or the repository.
"""

import argparse
import hashlib
import math
import os
import struct
import sys
import tempfile
import wave

import numpy as np

RATE = 48000
TWO_PI = 2.0 * math.pi
LN_1000 = math.log(1000.0)  # amplitude falls 60 dB when exp(-LN_1000 * t / rt60) reaches t = rt60

SAMPLE_FOLDER = "Factory Samples"
IR_FOLDER = "Impulse Responses"
STRESS_TEST_NAME = "Very long stress-test file.wav"
STRESS_TEST_SECONDS = 360.0  # 33 of the loader's decoding chunks, about 130 MB once decoded

# Changed whenever the stress-test sound changes, so that the installer makes it again.
STRESS_TEST_RECIPE = "stress-test 1"


def generator(seed):
    return np.random.Generator(np.random.PCG64(seed))


def times(frames):
    return np.arange(frames, dtype=np.float64) / RATE


def frames_of(seconds):
    return int(round(seconds * RATE))


def fade(x, seconds_in, seconds_out):
    n = x.shape[-1]
    a, b = frames_of(seconds_in), frames_of(seconds_out)
    if a > 0:
        x[..., :a] *= 0.5 - 0.5 * np.cos(np.linspace(0.0, math.pi, a))
    if b > 0:
        x[..., n - b:] *= 0.5 + 0.5 * np.cos(np.linspace(0.0, math.pi, b))
    return x


def normalise(x, peak):
    top = float(np.max(np.abs(x))) or 1.0
    return x * (peak / top)


def fast_length(n):
    """The smallest length of at least n whose only prime factors are 2, 3 and 5."""
    best = 1 << int(math.ceil(math.log2(n)))
    p5 = 1
    while p5 < best:
        p35 = p5
        while p35 < best:
            size = p35
            while size < n:
                size *= 2
            best = min(best, size)
            p35 *= 3
        p5 *= 5
    return best


def shaped_noise(rng, frames, gain_at):
    """White noise given a spectral shape; periodic over its length, as any FFT-built signal."""
    spectrum = np.fft.rfft(rng.uniform(-1.0, 1.0, frames))
    freqs = np.fft.rfftfreq(frames, 1.0 / RATE)
    return np.fft.irfft(spectrum * gain_at(freqs), frames)


def band(lo, hi, edge=0.25):
    """A band-pass shape with raised-cosine edges a fraction of an octave wide."""
    def gain(f):
        with np.errstate(divide="ignore"):
            octave = np.log2(np.maximum(f, 1e-3))
        rise = np.clip((octave - math.log2(lo)) / edge + 0.5, 0.0, 1.0)
        fall = np.clip((math.log2(hi) - octave) / edge + 0.5, 0.0, 1.0)
        return np.sin(0.5 * math.pi * rise) * np.sin(0.5 * math.pi * fall)
    return gain


def wavetable(amplitudes, size=4096):
    """One band-limited period with the given harmonic amplitudes (index 0 is the fundamental)."""
    spectrum = np.zeros(size // 2 + 1, dtype=complex)
    spectrum[1:len(amplitudes) + 1] = np.asarray(amplitudes) * (size / 2) * -1j
    return np.fft.irfft(spectrum, size)


def play_table(table, phase):
    """Reads a period table at phase (in cycles), linearly interpolated."""
    size = len(table)
    position = np.mod(phase, 1.0) * size
    index = position.astype(np.int64)
    frac = position - index
    return table[index % size] * (1.0 - frac) + table[(index + 1) % size] * frac


def phase_of(frequency, start=0.0):
    """Cycles travelled by an oscillator whose frequency may vary per frame."""
    return start + np.cumsum(np.broadcast_to(frequency, frequency.shape) / RATE)


def pan(mono, position):
    """Equal-power pan, position -1 (left) to 1 (right)."""
    angle = (np.asarray(position) + 1.0) * math.pi / 4.0
    return np.stack([mono * np.cos(angle), mono * np.sin(angle)])


# --- factory samples ------------------------------------------------------------------------

C2, C3, C4 = 65.40639, 130.81278, 261.62557


def evolving_harmonic_texture():
    """A C chord of partials whose levels and brightness drift against each other."""
    rng = generator(101)
    frames = frames_of(10.0)
    t = times(frames)
    out = np.zeros((2, frames))
    brightness = 5.0 + 9.0 * (0.5 + 0.5 * np.sin(TWO_PI * 0.06 * t - 1.2))
    for root, count, level in ((C3, 14, 1.0), (C3 * 1.5, 8, 0.55), (C3 * 2.5198, 5, 0.35)):
        for k in range(1, count + 1):
            for ch in range(2):
                rate = rng.uniform(0.03, 0.22)
                drift = (0.5 + 0.5 * np.sin(TWO_PI * rate * t + rng.uniform(0, TWO_PI))) ** 2
                cents = rng.uniform(-4.0, 4.0)
                f = root * k * 2.0 ** (cents / 1200.0)
                if f > 12000.0:
                    continue
                tilt = level / k ** 0.9 * np.exp(-k / brightness)
                out[ch] += tilt * drift * np.sin(TWO_PI * f * t + rng.uniform(0, TWO_PI))
    return normalise(fade(out, 0.4, 0.6), 0.8), 16


def metallic_resonant_recording():
    """A struck metal bowl: inharmonic modes ringing out, struck three times, in a quiet room."""
    rng = generator(202)
    frames = frames_of(7.0)
    out = np.zeros((2, frames))
    ratios = [0.5, 1.0, 1.183, 1.506, 2.0, 2.514, 2.662, 3.011, 4.166, 5.433, 6.796, 8.215]
    for start, velocity in ((0.02, 1.0), (2.6, 0.55), (4.4, 0.8)):
        at = frames_of(start)
        n = frames - at
        tt = times(n)
        for ratio in ratios:
            f = C4 * ratio
            decay = 4.2 / ratio ** 0.75
            level = velocity / ratio ** 0.45 * rng.uniform(0.6, 1.0)
            onset = 1.0 - np.exp(-tt / 0.0008)
            for ch, beat in ((0, 1.0), (1, 1.0 + rng.uniform(0.0004, 0.0012))):
                out[ch, at:] += level * onset * np.exp(-tt / decay) * np.sin(TWO_PI * f * beat * tt + ch * 0.7)
        click = shaped_noise(rng, n, band(2500.0, 9000.0)) * np.exp(-tt / 0.012)
        out[:, at:] += click / (np.max(np.abs(click)) or 1.0) * 0.6 * velocity
    hiss = shaped_noise(rng, frames, lambda f: 1.0 / np.sqrt(np.maximum(f, 20.0)))
    out += hiss / np.max(np.abs(hiss)) * 0.002
    return normalise(fade(out, 0.0, 0.3), 0.8), 16


def noisy_field_recording():
    """Wind in gusts, a nearby stream, birds and a distant rumble."""
    rng = generator(303)
    frames = frames_of(12.0)
    t = times(frames)
    out = np.zeros((2, frames))
    gust = np.zeros(frames)
    for _ in range(4):
        gust += np.sin(TWO_PI * rng.uniform(0.06, 0.35) * t + rng.uniform(0, TWO_PI))
    gust = 0.35 + 0.65 * (0.5 + 0.125 * gust) ** 2
    for ch in range(2):
        wind = shaped_noise(rng, frames, lambda f: band(60.0, 900.0, 1.0)(f) / np.sqrt(np.maximum(f, 30.0)))
        water = shaped_noise(rng, frames, band(1200.0, 6500.0, 0.8))
        flutter = np.abs(shaped_noise(rng, frames, band(4.0, 30.0, 0.5)))
        rumble = shaped_noise(rng, frames, band(25.0, 80.0, 0.5))
        out[ch] = (wind / np.std(wind) * 0.30 * gust + water / np.std(water) * 0.09 * (0.4 + flutter / np.std(flutter))
                   + rumble / np.std(rumble) * 0.08)
    for _ in range(9):
        at = frames_of(rng.uniform(0.5, 11.0))
        n = frames_of(rng.uniform(0.07, 0.22))
        tt = times(n)
        f0 = rng.uniform(2600.0, 4200.0)
        f = f0 * (1.0 + 0.35 * tt / tt[-1]) * (1.0 + 0.04 * np.sin(TWO_PI * rng.uniform(25, 45) * tt))
        phase = phase_of(f)
        chirp = (np.sin(TWO_PI * phase) + 0.25 * np.sin(2 * TWO_PI * phase)) * np.hanning(n) * rng.uniform(0.08, 0.2)
        out[:, at:at + n] += pan(chirp, rng.uniform(-0.8, 0.8))[:, :frames - at]
    return normalise(fade(out, 0.05, 0.05), 0.7), 16


def percussive_sequence():
    """Two bars of a drum groove at 120 BPM; tails wrap round, so it loops on the beat."""
    rng = generator(404)
    step = frames_of(0.125)  # one sixteenth at 120 BPM
    frames = 32 * step
    out = np.zeros((2, frames))

    def hit(at_step, sound, position, level):
        mono = sound * level
        index = (at_step * step + np.arange(len(mono))) % frames
        stereo = pan(mono, position)
        np.add.at(out[0], index, stereo[0])
        np.add.at(out[1], index, stereo[1])

    def kick():
        tt = times(frames_of(0.45))
        f = 46.0 + 120.0 * np.exp(-tt / 0.028)
        body = np.sin(TWO_PI * phase_of(f)) * np.exp(-tt / 0.2)
        click = rng.uniform(-1, 1, len(tt)) * np.exp(-tt / 0.0015) * 0.4
        return body + click

    def snare():
        tt = times(frames_of(0.3))
        noise = shaped_noise(rng, len(tt), band(900.0, 9000.0, 1.0))
        noise /= np.max(np.abs(noise))
        tone = np.sin(TWO_PI * 186.0 * tt) + 0.6 * np.sin(TWO_PI * 332.0 * tt)
        return noise * np.exp(-tt / 0.065) * 0.8 + tone * np.exp(-tt / 0.045) * 0.45

    def hat(open_):
        tt = times(frames_of(0.35 if open_ else 0.08))
        noise = shaped_noise(rng, len(tt), band(6500.0, 16000.0, 0.7))
        return noise / np.max(np.abs(noise)) * np.exp(-tt / (0.11 if open_ else 0.016))

    def tom(f0):
        tt = times(frames_of(0.4))
        return np.sin(TWO_PI * phase_of(f0 * (1.0 + 0.3 * np.exp(-tt / 0.04)))) * np.exp(-tt / 0.16)

    for s in (0, 6, 8, 14, 16, 22, 24, 27):
        hit(s, kick(), 0.0, 1.0)
    for s, level in ((4, 0.85), (12, 0.85), (20, 0.85), (28, 0.9), (15, 0.25), (31, 0.3), (23, 0.2)):
        hit(s, snare(), 0.1, level)
    for s in range(32):
        if s in (14, 30):
            hit(s, hat(True), 0.45, 0.35)
        elif s % 2 == 0:
            hit(s, hat(False), 0.35, 0.4 if s % 4 == 0 else 0.3)
        else:
            hit(s, hat(False), 0.35, 0.14)
    hit(29, tom(120.0), -0.5, 0.55)
    hit(30, tom(92.0), -0.3, 0.6)
    return normalise(out, 0.85), 24


def seamless_stereo_loop():
    """Four bars at 120 BPM in which every part repeats a whole number of times, so the last
    frame leads into the first exactly as any frame into the next."""
    rng = generator(505)
    seconds = 8.0
    frames = frames_of(seconds)
    t = times(frames)

    def on_grid(f):
        return round(f * seconds) / seconds  # a whole number of cycles per loop

    out = np.zeros((2, frames))
    pulse = 0.45 + 0.55 * ((1.0 + np.cos(TWO_PI * 4.0 * t)) / 2.0) ** 2  # eighth notes
    sweep = 0.5 + 0.5 * np.sin(TWO_PI * t / seconds)                     # once per loop
    for note in (C3, C3 * 1.49831, C4 * 1.12246, C4 * 1.25992, C4 * 1.88775):
        for ch, spread in ((0, -0.125), (1, 0.125)):
            for k in range(1, 7):
                f = on_grid(note * k + spread * k)
                level = (0.5 + 0.5 * sweep * (k > 2)) / k ** 1.6
                out[ch] += level * np.sin(TWO_PI * f * t + rng.uniform(0, TWO_PI))
    out *= pulse
    bass_env = ((1.0 + np.cos(TWO_PI * 2.0 * t)) / 2.0) ** 3
    out += 0.9 * bass_env * np.sin(TWO_PI * on_grid(C2) * t)
    shaker_env = ((1.0 + np.cos(TWO_PI * 8.0 * (t - 0.0625))) / 2.0) ** 8
    for ch in range(2):
        shaker = shaped_noise(rng, frames, band(5000.0, 12000.0, 0.6))
        out[ch] += shaker / np.max(np.abs(shaker)) * 0.25 * shaker_env
    return normalise(out, 0.75), 16


def sustained_tonal_drone():
    """A C drone of detuned, softly filtered saws and a fifth, breathing slowly."""
    rng = generator(606)
    frames = frames_of(10.0)
    t = times(frames)
    saw = wavetable([1.0 / k * math.exp(-k / 28.0) for k in range(1, 90)])
    fifth = wavetable([1.0 / k ** 1.5 for k in range(1, 40)])
    out = np.zeros((2, frames))
    for ch in range(2):
        for cents in (0.0, 5.0 if ch else -5.0, 11.0 if ch else -9.0):
            f = C2 * 2.0 ** (cents / 1200.0) * (1.0 + 0.0008 * np.sin(TWO_PI * 0.13 * t + ch))
            out[ch] += play_table(saw, phase_of(f, rng.uniform()))
        out[ch] += 0.35 * play_table(fifth, phase_of(np.full(frames, C2 * 1.49831), rng.uniform()))
        out[ch] += 0.4 * np.sin(TWO_PI * C2 / 2.0 * t)
    out *= 1.0 + 0.18 * np.sin(TWO_PI * 0.1 * t)
    return normalise(fade(out, 0.5, 0.8), 0.8), 16


def voice_or_choir_like_material():
    """Eight singers on a C chord, their vowel moving from "ah" to "oo" to "ee" and back."""
    rng = generator(707)
    frames = frames_of(9.0)
    t = times(frames)
    vowels = {  # formant centre, bandwidth, level
        "ah": [(730, 90, 1.0), (1090, 110, 0.5), (2440, 160, 0.25), (3400, 250, 0.12)],
        "oo": [(300, 60, 1.0), (870, 90, 0.3), (2240, 150, 0.08), (3300, 250, 0.05)],
        "ee": [(270, 60, 0.8), (2290, 120, 0.45), (3010, 180, 0.3), (3700, 250, 0.15)],
    }
    # Smooth vowel weights over the phrase: ah, oo, ee, ah.
    x = t / t[-1]
    centres = {"ah": (0.0, 1.0), "oo": (0.33,), "ee": (0.66,)}
    raw = {name: sum(np.exp(-((x - c) / 0.16) ** 2) for c in spots) for name, spots in centres.items()}
    total = sum(raw.values())
    weights = {name: value / total for name, value in raw.items()}

    out = np.zeros((2, frames))
    singers = [(C3, -0.6), (C3 * 1.49831, 0.5), (C4, -0.2), (C4 * 1.25992, 0.3),
               (C3, 0.6), (C3 * 1.49831, -0.5), (C4, 0.2), (C4 * 1.49831, -0.3)]
    for index, (f0, position) in enumerate(singers):
        detune = 2.0 ** (rng.uniform(-8.0, 8.0) / 1200.0)
        vibrato = 1.0 + 0.006 * np.sin(TWO_PI * rng.uniform(4.6, 5.8) * t + rng.uniform(0, TWO_PI))
        wobble = 1.0 + 0.002 * shaped_noise(rng, frames, band(0.3, 3.0, 0.5)) * 30.0
        phase = phase_of(f0 * detune * vibrato * wobble, rng.uniform())
        voice = np.zeros(frames)
        for name, formants in vowels.items():
            amplitudes = []
            for k in range(1, int(7000.0 / f0)):
                fk = f0 * k
                envelope = sum(level / (1.0 + ((fk - centre) / bw) ** 2) for centre, bw, level in formants)
                amplitudes.append(envelope / k ** 0.6)
            voice += weights[name] * play_table(wavetable(amplitudes), phase)
        entry = 0.25 * (index % 4) + 0.1 * (index // 4)
        envelope = np.clip((t - entry) / 0.9, 0.0, 1.0) ** 2
        breath = shaped_noise(rng, frames, band(600.0, 3500.0, 1.0))
        voice = voice / (np.max(np.abs(voice)) or 1.0) + breath / np.max(np.abs(breath)) * 0.02
        out += pan(voice * envelope, position)
    return normalise(fade(out, 0.0, 1.2), 0.8), 16


FACTORY_SAMPLES = [
    ("Evolving harmonic texture.wav", evolving_harmonic_texture),
    ("Metallic resonant recording.wav", metallic_resonant_recording),
    ("Noisy field recording.wav", noisy_field_recording),
    ("Percussive sequence.wav", percussive_sequence),
    ("Seamless stereo loop.wav", seamless_stereo_loop),
    ("Sustained tonal drone.wav", sustained_tonal_drone),
    ("Voice or choir-like material.wav", voice_or_choir_like_material),
]

ALL_FACTORY_SAMPLE_NAMES = [name for name, _ in FACTORY_SAMPLES] + [STRESS_TEST_NAME]


def write_stress_test(path, seconds=STRESS_TEST_SECONDS):
    """A slow ambient piece long enough to make the loader decode in many chunks. Four chord
    pads are made once; the piece crossfades from one to the next every 20 s and is written
    pad by pad, so its making never holds more than a few pads of audio."""
    rng = generator(808)
    chords = [(C3, C3 * 1.25992, C3 * 1.49831), (C3 * 0.89090, C3 * 1.12246, C3 * 1.33484),
              (C3 * 0.84090, C3 * 1.05946, C3 * 1.25992), (C3 * 0.94387, C3 * 1.18921, C3 * 1.49831)]
    table = wavetable([1.0 / k ** 1.8 for k in range(1, 24)])
    hold = frames_of(min(20.0, seconds))
    overlap = hold // 5
    t = times(hold + overlap)
    pads = []
    for chord in chords:
        pad = np.zeros((2, len(t)))
        for voice, f in enumerate(chord):
            for ch in range(2):
                wobble = 0.002 * np.sin(TWO_PI * rng.uniform(0.1, 0.3) * t) / (TWO_PI * 0.2)
                level = 0.5 + 0.5 * np.sin(TWO_PI * rng.uniform(0.03, 0.08) * t + rng.uniform(0, TWO_PI))
                pad[ch] += play_table(table, f * (1.0 + 0.002 * ch) * t + wobble * f + rng.uniform()) * level
        pads.append(pad * 0.22)

    rise = np.sin(np.linspace(0.0, 0.5 * math.pi, overlap))  # equal-power crossfade
    total = frames_of(seconds)
    written = 0
    tail = None
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        index = 0
        while written < total:
            segment = pads[index % 4] * rng.uniform(0.8, 1.0)
            segment[:, :overlap] *= rise
            segment[:, hold:] *= rise[::-1]
            if tail is None:
                fade(segment, min(2.0, seconds / 4.0), 0.0)
            else:
                segment[:, :overlap] += tail
            block = segment[:, :min(hold, total - written)]
            tail = segment[:, hold:]
            if written + block.shape[1] >= total:
                fade(block, 0.0, min(2.0, block.shape[1] / RATE / 2.0))
            out.writeframes(pcm_bytes(block, 16))
            written += block.shape[1]
            index += 1


# --- impulse responses ----------------------------------------------------------------------

OCTAVE_CENTRES = np.array([63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0])


def decaying_noise(rng, frames, rt60, gain=None, build=0.01):
    """A diffuse tail: noise in which every frequency decays at its own rate (rt60 gives one time
    per octave centre, interpolated between them); gain shapes the spectrum. The noise is cut
    into half-overlapping Hann frames, which add back up to the noise itself, and each frame's
    spectrum is scaled for the moment it stands for."""
    size, hop = 1024, 512
    count = frames // hop + 2
    noise = rng.uniform(-1.0, 1.0, (count + 1) * hop)
    window = 0.5 - 0.5 * np.cos(TWO_PI * np.arange(size) / size)
    index = np.arange(count)[:, None] * hop + np.arange(size)[None, :]
    spectra = np.fft.rfft(noise[index] * window, axis=1)

    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    decay = np.interp(np.log2(np.maximum(freqs, 1.0)), np.log2(OCTAVE_CENTRES), rt60)
    moments = np.arange(count) * hop / RATE  # each frame's centre, once the first hop is dropped
    spectra *= np.exp(-LN_1000 * moments[:, None] / decay[None, :])
    if gain is not None:
        spectra *= gain(freqs)[None, :]

    pieces = np.fft.irfft(spectra, size, axis=1)
    halves = np.zeros((count + 1, hop))
    halves[:count] += pieces[:, :hop]
    halves[1:] += pieces[:, hop:]
    out = halves.reshape(-1)[hop:hop + frames]
    return out * (1.0 - np.exp(-times(frames) / build))


def reflections(rng, frames, out, count, first, last, level, decay_time):
    for _ in range(count):
        at = rng.uniform(first, last)
        i = frames_of(at)
        if i < frames:
            out[i] += level * math.exp(-LN_1000 * at / decay_time) * (1 if rng.random() < 0.5 else -1)


def room(seed, seconds, rt60, predelay, early=(0, 0.0, 0.0, 0.0), gain=None, direct=1.0, build=0.01,
         flutter=None):
    rng = generator(seed)
    frames = frames_of(seconds)
    skip = frames_of(predelay)
    out = np.zeros((2, frames))
    for ch in range(2):
        tail = decaying_noise(rng, frames - skip, rt60, gain, build)
        tail /= np.max(np.abs(tail))
        out[ch, skip:] = tail * 0.6
        count, first, last, level = early
        reflections(rng, frames - skip, out[ch, skip:], count, first, last, level, max(rt60))
        if flutter is not None:
            period, level, decay = flutter
            for n in range(1, int(decay / period * 3)):
                i = skip + frames_of(n * period * (1.0 + 0.01 * ch))
                if i < frames:
                    out[ch, i] += level * math.exp(-LN_1000 * n * period / decay)
        out[ch, skip] += direct
    return out


def spring(seed, seconds, springs, dispersion, loss, bandwidth, trips):
    """A spring tank built in the frequency domain: each round trip returns later and more
    dispersed (higher frequencies slower), so every echo is a rising chirp."""
    rng = generator(seed)
    frames = frames_of(seconds)
    size = 1 << int(math.ceil(math.log2(frames * 1.6)))
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    shape = band(*bandwidth, 0.6)(freqs)
    out = np.zeros((2, frames))
    for ch in range(2):
        spectrum = np.zeros(len(freqs), dtype=complex)
        for trip_time in springs[ch]:
            # One round trip: a loss that grows with frequency, a delay and the dispersion.
            trip = loss * np.exp(-freqs / 9000.0) * np.exp(
                -1j * TWO_PI * (trip_time * freqs + dispersion * freqs ** 2 / 2.0))
            echo = np.ones(len(freqs), dtype=complex)
            for _ in range(trips):
                echo *= trip
                spectrum += echo
        response = np.fft.irfft(spectrum * shape, size)[:frames]
        wash = decaying_noise(rng, frames, [2.6, 2.6, 2.4, 2.2, 1.8, 1.3, 0.8, 0.4, 0.2], band(*bandwidth))
        out[ch] = response / np.max(np.abs(response)) + wash / np.max(np.abs(wash)) * 0.08
    return out


def modes(seed, seconds, frequencies, decay, level):
    """Ringing resonances; decay is the time constant at 1 kHz, shorter above, longer below."""
    rng = generator(seed)
    t = times(frames_of(seconds))
    out = np.zeros((2, len(t)))
    for f in frequencies:
        for ch in range(2):
            out[ch] += level * np.exp(-t / decay * (f / 1000.0) ** 0.3) * np.sin(
                TWO_PI * f * (1.0 + 0.003 * ch) * t + rng.uniform(0, TWO_PI))
    return out


def lowpass(cutoff, slope=2.0):
    return lambda f: 1.0 / np.sqrt(1.0 + (f / cutoff) ** (2 * slope))


def capricorn_cave():
    # Long and dark: stone keeps the lows ringing while the highs die within a second.
    return room(11, 6.0, [5.2, 5.0, 4.6, 3.9, 3.0, 1.9, 1.0, 0.5, 0.3], 0.03, (14, 0.008, 0.12, 0.5),
                lowpass(1400.0), direct=0.7, build=0.05)


def winter_forest():
    # Open air among trees: no flutter, scattered reflections, a short, light tail over snow.
    return room(12, 2.6, [1.2, 1.3, 1.5, 1.6, 1.6, 1.4, 1.0, 0.6, 0.35], 0.02, (60, 0.01, 0.4, 0.45),
                band(150.0, 9000.0, 1.0), build=0.06)


def st_cave():
    # A narrower cave: parallel walls give a flutter echo inside the dark tail.
    return room(13, 4.6, [4.0, 3.8, 3.5, 3.0, 2.4, 1.6, 0.9, 0.45, 0.25], 0.018, (10, 0.005, 0.08, 0.45),
                lowpass(1800.0), direct=0.8, build=0.03, flutter=(0.037, 0.35, 1.2))


def little_bedroom():
    # Soft furnishings and close walls: dense early reflections, under half a second of tail.
    return room(14, 0.8, [0.5, 0.45, 0.4, 0.38, 0.35, 0.3, 0.25, 0.18, 0.12], 0.002, (30, 0.002, 0.02, 0.6),
                lowpass(6000.0, 1.0), build=0.004)


def liverpool_hall():
    # A concert hall: clear early reflections, then a smooth, warm tail of a little over two seconds.
    return room(15, 3.6, [2.6, 2.5, 2.3, 2.1, 2.0, 1.8, 1.4, 0.9, 0.5], 0.022, (24, 0.012, 0.07, 0.55),
                lowpass(5000.0, 1.0), direct=0.8, build=0.04)


def fostex_spring():
    return spring(16, 3.0, [[0.0331], [0.0367]], 4.0e-6, 0.86, (120.0, 5000.0), 45)


def lush_spring():
    # Three springs a side, longer and smoother than a single one.
    return spring(17, 3.8, [[0.029, 0.037, 0.043], [0.031, 0.039, 0.047]], 2.6e-6, 0.9, (90.0, 6000.0), 70)


def wine_tank():
    # A metal tank: a bright plate wash, ringing tank modes and one spring inside.
    plate = room(18, 4.2, [2.8, 2.9, 3.0, 3.1, 3.1, 2.9, 2.5, 1.8, 1.0], 0.001, gain=band(80.0, 14000.0, 1.0),
                 direct=0.3, build=0.002)
    tank = modes(18, 4.2, [412.0, 587.0, 733.0, 1021.0, 1308.0, 1777.0, 2290.0, 3150.0], 0.45, 0.08)
    coil = spring(19, 4.2, [[0.041], [0.044]], 3.0e-6, 0.8, (200.0, 4500.0), 30)
    return plate + tank + coil * 0.25


def car_interior():
    # A small boxy cabin: reflections within milliseconds, boomy low modes, dead highs.
    cabin = room(20, 0.4, [0.25, 0.22, 0.16, 0.12, 0.1, 0.08, 0.05, 0.03, 0.02], 0.0005,
                 (18, 0.0008, 0.006, 0.7), lowpass(3500.0), build=0.001)
    boom = modes(20, 0.4, [108.0, 171.0, 236.0], 0.02, 0.12)
    return fade(cabin + boom, 0.0, 0.05)


def elemente_snow():
    # Crystals: a sparkle of tiny high grains thinning out over a soft, dark wash.
    rng = generator(21)
    frames = frames_of(5.5)
    out = room(21, 5.5, [4.0, 3.8, 3.5, 3.2, 2.8, 2.0, 1.3, 0.8, 0.5], 0.012, gain=lowpass(2500.0),
               direct=0.4, build=0.2) * 0.5
    at = 0.012
    while at < 5.0:
        at += rng.exponential(1.0 / (500.0 * math.exp(-at / 1.1) + 12.0))
        length = frames_of(rng.uniform(0.002, 0.007))
        i = frames_of(at)
        if i + length >= frames:
            break
        grain = np.sin(TWO_PI * rng.uniform(3000.0, 12000.0) * times(length)) * np.hanning(length)
        level = 0.5 * math.exp(-LN_1000 * at / 4.2) * rng.uniform(0.3, 1.0)
        out[:, i:i + length] += pan(grain * level, rng.uniform(-1.0, 1.0))
    return out


def spectral_tail():
    # Longer than 15 s, for the reverb's long-tail engine: a bloom of gliding partials over a
    # very long diffuse wash.
    rng = generator(22)
    seconds = 18.0
    frames = frames_of(seconds)
    t = times(frames)
    out = room(22, seconds, [13.0, 12.5, 12.0, 11.0, 10.0, 8.5, 7.0, 5.0, 3.0], 0.04, (12, 0.01, 0.1, 0.4),
               lowpass(7000.0, 1.0), direct=0.5, build=0.4)
    skip = frames_of(0.04)
    bloom = (1.0 - np.exp(-t / 1.2)) * np.exp(-LN_1000 * t / 11.0)
    for k in range(1, 9):
        for ch in range(2):
            glide = 1.0 + 0.06 * np.sin(TWO_PI * rng.uniform(0.02, 0.08) * t + rng.uniform(0, TWO_PI))
            partial = np.sin(TWO_PI * phase_of(110.0 * k * glide * (1.0 + 0.004 * ch), rng.uniform()))
            out[ch, skip:] += (0.1 / k ** 0.7 * bloom * partial)[:frames - skip]
    return out


IMPULSE_RESPONSES = [  # catalogue id, installed file, display name
    ("quendral.factory.ir.capricorn_cave", "QD_IR_CapricornCave.flac", "Capricorn Cave", capricorn_cave),
    ("quendral.factory.ir.winter_forest", "QD_IR_WinterForest.flac", "Winter Forest", winter_forest),
    ("quendral.factory.ir.st_cave", "QD_IR_STCave.flac", "ST Cave", st_cave),
    ("quendral.factory.ir.little_bedroom", "QD_IR_LittleBedroom.flac", "Little Bedroom", little_bedroom),
    ("quendral.factory.ir.liverpool_hall", "QD_IR_LiverpoolPhilharmonicHall.flac", "Liverpool Philharmonic Hall",
     liverpool_hall),
    ("quendral.factory.ir.fostex_spring", "QD_IR_FostexSpring.flac", "Fostex Spring", fostex_spring),
    ("quendral.factory.ir.lush_spring", "QD_IR_LushSpring.flac", "Lush Spring", lush_spring),
    ("quendral.factory.ir.wine_tank", "QD_IR_WineTankPlateSpring.flac", "Wine Tank Plate/Spring", wine_tank),
    ("quendral.factory.ir.car_interior", "QD_IR_CarInterior.flac", "Car Interior", car_interior),
    ("quendral.factory.ir.elemente_snow", "QD_IR_ElementeSnow.flac", "Elemente Snow", elemente_snow),
    ("quendral.factory.ir.spectral_tail", "QD_IR_SpectralReverbTail.flac", "Spectral Reverb Tail", spectral_tail),
]


def finished_impulse_response(make):
    out = make()
    return normalise(fade(out, 0.0, 0.05), 0.7)


# --- files ----------------------------------------------------------------------------------

def pcm_bytes(audio, bits):
    """Interleaved little-endian PCM of a (channels, frames) array in -1..1."""
    scale = float((1 << (bits - 1)) - 1)
    ints = np.clip(np.round(audio.T * scale), -scale - 1, scale).astype("<i4")
    if bits == 16:
        return ints.astype("<i2").tobytes()
    raw = ints.reshape(-1).view(np.uint8).reshape(-1, 4)[:, :3]  # low three bytes of each
    return raw.tobytes()


def wav_bytes(audio, bits):
    import io
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as out:
        out.setnchannels(audio.shape[0])
        out.setsampwidth(bits // 8)
        out.setframerate(RATE)
        out.writeframes(pcm_bytes(audio, bits))
    return buffer.getvalue()


def _crc_tables():
    crc8, crc16 = [], []
    for byte in range(256):
        c = byte
        for _ in range(8):
            c = ((c << 1) ^ 0x07) & 0xFF if c & 0x80 else (c << 1) & 0xFF
        crc8.append(c)
        c = byte << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x8005) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
        crc16.append(c)
    crc16 = np.array(crc16, dtype=np.uint32)
    # Two bytes at a time: with a 16-bit register, the CRC after a word depends only on the
    # register XOR the word, so one lookup replaces two steps.
    words = np.arange(65536, dtype=np.uint32)
    first = crc16[words >> 8]
    crc16_words = ((first << 8) & 0xFFFF) ^ crc16[(first >> 8) ^ (words & 0xFF)]
    return crc8, crc16, crc16_words


CRC8, CRC16, CRC16_WORDS = _crc_tables()


def crc8(data):
    crc = 0
    for byte in data:
        crc = CRC8[crc ^ byte]
    return crc


def crc16_rows(rows, start):
    """FLAC's CRC-16 of each row of a byte matrix, each row continuing from its start value.
    The rows are independent, so the recurrence runs once per column over all rows at once."""
    assert rows.shape[1] % 2 == 0
    words = (rows[:, 0::2].astype(np.uint32) << 8) | rows[:, 1::2]
    crc = start.astype(np.uint32)
    for column in words.T:
        crc = CRC16_WORDS[crc ^ column]
    return crc


def crc16_scalar(data, crc=0):
    for byte in data:
        crc = ((crc << 8) & 0xFFFF) ^ int(CRC16[(crc >> 8) ^ byte])
    return crc


def utf8_number(n):
    """FLAC's UTF-8-like coding of the frame number."""
    if n < 0x80:
        return bytes([n])
    payload = []
    while True:
        payload.insert(0, 0x80 | (n & 0x3F))
        n >>= 6
        lead_bits = 6 - len(payload)
        if n < (1 << lead_bits):
            return bytes([((0xFF << (lead_bits + 1)) & 0xFF) | n] + payload)


def flac_bytes(audio, block=4096):
    """16-bit FLAC with verbatim subframes: larger than a real encoder's, exact, and read by
    every decoder."""
    channels, frames = audio.shape
    samples = np.clip(np.round(audio * 32767.0), -32768, 32767).astype(">i2")

    info = struct.pack(">HH", block, block) + bytes(6)
    info += ((RATE << 44) | ((channels - 1) << 41) | (15 << 36) | frames).to_bytes(8, "big")
    info += hashlib.md5(np.ascontiguousarray(samples.T).astype("<i2").tobytes()).digest()
    out = bytearray(b"fLaC") + bytes([0x80]) + len(info).to_bytes(3, "big") + info

    def header(number, size):
        h = bytearray([0xFF, 0xF8, 0x79, ((channels - 1) << 4) | 0x08])  # 48 kHz, 16-bit
        h += utf8_number(number) + struct.pack(">H", size - 1)
        h.append(crc8(h))
        return bytes(h)

    def payload(start, size):
        parts = []
        for c in range(channels):
            parts.append(b"\x02" + samples[c, start:start + size].tobytes())  # verbatim subframe
        return b"".join(parts)

    full = frames // block
    headers = [header(i, block) for i in range(full)]
    if full:
        bodies = np.frombuffer(b"".join(payload(i * block, block) for i in range(full)), dtype=np.uint8)
        bodies = bodies.reshape(full, -1)
        starts = np.array([crc16_scalar(h) for h in headers], dtype=np.uint32)
        crcs = crc16_rows(bodies, starts)
        for i in range(full):
            out += headers[i] + bodies[i].tobytes() + struct.pack(">H", int(crcs[i]))
    if frames % block:
        size = frames % block
        frame = header(full, size) + payload(full * block, size)
        out += frame + struct.pack(">H", crc16_scalar(frame))
    return bytes(out)


def write_if_changed(path, data):
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return False
    except OSError:
        pass
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(prefix=".synth-", dir=folder)
    with os.fdopen(handle, "wb") as f:
        f.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", help="folder that receives 'Factory Samples' and 'Impulse Responses'")
    parser.add_argument("--stamp", help="file touched once everything is written")
    parser.add_argument("--list", action="store_true", help="print the files and their names, then stop")
    args = parser.parse_args()

    if args.list:
        for name, _ in FACTORY_SAMPLES:
            print(SAMPLE_FOLDER + "/" + name)
        print("%s/%s\t%d frames, made by the installer" % (SAMPLE_FOLDER, STRESS_TEST_NAME,
                                                          frames_of(STRESS_TEST_SECONDS)))
        for _, file_name, name, _ in IMPULSE_RESPONSES:
            print(IR_FOLDER + "/" + file_name + "\t" + name)
        return 0
    if not args.output:
        parser.error("--output is required")

    samples = os.path.join(args.output, SAMPLE_FOLDER)
    responses = os.path.join(args.output, IR_FOLDER)
    os.makedirs(samples, exist_ok=True)
    os.makedirs(responses, exist_ok=True)

    for name, make in FACTORY_SAMPLES:
        audio, bits = make()
        write_if_changed(os.path.join(samples, name), wav_bytes(audio, bits))
    for _, file_name, _, make in IMPULSE_RESPONSES:
        write_if_changed(os.path.join(responses, file_name), flac_bytes(finished_impulse_response(make)))

    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as stamp:
            stamp.write("factory content written\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
