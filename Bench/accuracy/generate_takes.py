#!/usr/bin/env python3
"""Writes drum takes whose every hit lands at a known distance from the grid, for the accuracy benchmark.

The hits are real recordings: the multi-velocity samples of the "The Black Pearl 1.0" kit from
Debian's hydrogen-drumkits package, one velocity layer drawn at random for each hit. Nothing of the
kit is committed; the takes are written into the build folder.

True onset of a placed sample: the first sample of the sample file whose magnitude exceeds -60 dBFS
(0.001 of full scale). Each take places that sample at the grid line plus the take's latency plus a
Gaussian jitter, rounded to the nearest sample of the take. The jitter comes in mirrored pairs
(+j and -j), so the placed offsets are symmetric about the latency and their average, trimmed or
not, is the latency itself (to within half a sample): what remains of the reading's error is the
measurement's own.

Usage, for one take: generate_takes.py OUT.wav --instrument snare --latency 6 --jitter 2 --bpm 120
                     --grid 1/8 --noise -40 --rate 48000 [--seed N] [--kit DIR] [--midi OUT.mid]
"""
import argparse
import array
import json
import math
import random
import struct
import sys
import wave

DEFAULT_KIT = "/usr/share/hydrogen/data/drumkits/The Black Pearl 1.0"
KIT_RATE_HZ = 44100

INSTRUMENTS = {
    "kick": "PearlKick",
    "snare": "PearlSnare",
    "closed hi-hat": "SabianHatClosed",
    "tom": "PearlTom1",
    "ride": "PaisteRide",
    "rim": "PearlSideStick",
}
LAYERS = ("Softest", "Soft", "Med", "Hard", "Hardest")

ONSET_LEVEL = 10.0 ** (-60.0 / 20.0)
HITS_PER_TAKE = 48  # under the plug-in's 64 stored offsets, so every kept hit is in the reading
FIRST_GRID_LINE = 2  # lead-in of silence (or noise) before the first hit
TAIL_SECONDS = 1.0

_layer_cache = {}


def read_kit_file(path):
    with wave.open(path, "rb") as file:
        if file.getsampwidth() != 2 or file.getframerate() != KIT_RATE_HZ:
            raise ValueError(f"{path}: expected 16-bit {KIT_RATE_HZ} Hz samples")
        channels = file.getnchannels()
        values = array.array("h", file.readframes(file.getnframes()))
    if sys.byteorder == "big":
        values.byteswap()
    # Several channels: the loudest one at each moment, as the plug-in's detector sees them.
    frames = (values[i : i + channels] for i in range(0, len(values), channels))
    return [max(frame, key=abs) / 32768.0 for frame in frames]


def onset_index(samples):
    for index, value in enumerate(samples):
        if abs(value) > ONSET_LEVEL:
            return index
    raise ValueError("sample never rises above -60 dBFS")


def resampled(samples, onset, rate_hz):
    """Linear interpolation to rate_hz, aligned so the true onset falls on a whole output sample."""
    if rate_hz == KIT_RATE_HZ:
        return samples, onset
    step = KIT_RATE_HZ / rate_hz
    new_onset = math.ceil(onset / step)
    length = int((len(samples) - 1 - onset) / step) + new_onset + 1
    out = []
    for n in range(length):
        position = onset + (n - new_onset) * step
        if position < 0:
            out.append(0.0)
            continue
        whole = int(position)
        fraction = position - whole
        following = samples[whole + 1] if whole + 1 < len(samples) else 0.0
        out.append(samples[whole] + (following - samples[whole]) * fraction)
    return out, new_onset


def layer(kit, instrument, velocity, rate_hz):
    key = (kit, instrument, velocity, rate_hz)
    if key not in _layer_cache:
        samples = read_kit_file(f"{kit}/{INSTRUMENTS[instrument]}-{velocity}.wav")
        _layer_cache[key] = resampled(samples, onset_index(samples), rate_hz)
    return _layer_cache[key]


def mirrored_jitter_ms(rng, jitter_ms, count):
    half = [rng.gauss(0.0, jitter_ms) for _ in range(count // 2)]
    jitter = half + [-j for j in half] + [0.0] * (count % 2)
    rng.shuffle(jitter)
    return jitter


def grid_unit_seconds(bpm, grid):
    return 60.0 / bpm * {"1/4": 1.0, "1/8": 0.5}[grid]


def write_float_wav(path, samples, rate_hz):
    data = array.array("f", samples)
    if sys.byteorder == "big":
        data.byteswap()
    payload = data.tobytes()
    header = b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate_hz, rate_hz * 4, 4, 32)
    header += b"data" + struct.pack("<I", len(payload))
    with open(path, "wb") as file:
        file.write(header + payload)


def variable_length(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


def write_midi_notes(path, onset_samples, rate_hz):
    """A standard MIDI file with a snare note-on at each true onset: one tick is exactly one sample."""
    ticks_per_quarter = rate_hz // 100
    tempo_us_per_quarter = 10000  # ticks_per_quarter ticks in 10 ms: rate_hz ticks a second
    events = bytearray(b"\x00\xff\x51\x03" + tempo_us_per_quarter.to_bytes(3, "big"))
    now = 0
    for onset in onset_samples:
        events += variable_length(onset - now) + bytes((0x99, 38, 100))
        events += variable_length(100) + bytes((0x89, 38, 0))
        now = onset + 100
    events += b"\x00\xff\x2f\x00"
    with open(path, "wb") as file:
        file.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_quarter))
        file.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def make_take(path, instrument, latency_ms, jitter_ms, bpm, grid, noise_dbfs, rate_hz, seed, kit=DEFAULT_KIT,
              midi_path=None):
    """Writes the take (and, given midi_path, the note-ons a drum pad would have sent at its true onsets)
    and returns its true onsets: sample positions and offsets from the grid in ms."""
    rng = random.Random(seed)
    unit = grid_unit_seconds(bpm, grid)
    jitters = mirrored_jitter_ms(rng, jitter_ms, HITS_PER_TAKE)

    placed = []
    for hit, jitter in enumerate(jitters):
        line_seconds = (FIRST_GRID_LINE + hit) * unit
        onset = round((line_seconds + (latency_ms + jitter) / 1000.0) * rate_hz)
        samples, sample_onset = layer(kit, instrument, rng.choice(LAYERS), rate_hz)
        placed.append((onset, samples, sample_onset, (onset / rate_hz - line_seconds) * 1000.0))

    length = max(onset - sample_onset + len(samples) for onset, samples, sample_onset, _ in placed)
    length += int(TAIL_SECONDS * rate_hz)
    if noise_dbfs is None:
        take = [0.0] * length
    else:
        rms = 10.0 ** (noise_dbfs / 20.0)
        gauss = rng.gauss
        take = [gauss(0.0, rms) for _ in range(length)]

    for onset, samples, sample_onset, _ in placed:
        start = onset - sample_onset
        take[start : start + len(samples)] = [a + b for a, b in zip(take[start : start + len(samples)], samples)]

    write_float_wav(path, take, rate_hz)
    if midi_path is not None:
        write_midi_notes(midi_path, [p[0] for p in placed], rate_hz)
    return {"onsetSamples": [p[0] for p in placed], "trueOffsetsMs": [p[3] for p in placed]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--instrument", choices=sorted(INSTRUMENTS), required=True)
    parser.add_argument("--latency", type=float, required=True, help="ms, positive when late")
    parser.add_argument("--jitter", type=float, default=0.0, help="standard deviation in ms")
    parser.add_argument("--bpm", type=float, required=True)
    parser.add_argument("--grid", choices=("1/4", "1/8"), default="1/4")
    parser.add_argument("--noise", type=float, help="white noise floor, RMS in dBFS (none when left out)")
    parser.add_argument("--rate", type=int, choices=(44100, 48000), default=44100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kit", default=DEFAULT_KIT)
    parser.add_argument("--midi", help="also write the note-ons at the true onsets to this MIDI file")
    args = parser.parse_args()
    truth = make_take(args.output, args.instrument, args.latency, args.jitter, args.bpm, args.grid, args.noise,
                      args.rate, args.seed, args.kit, args.midi)
    json.dump(truth, sys.stdout)
    print()


if __name__ == "__main__":
    main()
