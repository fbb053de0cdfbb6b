#!/usr/bin/env python3
"""Writes drum takes whose every hit lands at a known distance from the grid, for the accuracy benchmark.

The hits are real recordings: the multi-velocity samples of the "The Black Pearl 1.0" kit from
Debian's hydrogen-drumkits package, one velocity layer drawn at random for each hit. Full-kit takes
play kick, snare and closed hi-hat together from two other kits of the package, ForzeeStereo and
BJA_Pacific. Nothing of the kits is committed; the takes are written into the build folder.

True onset of a placed sample: the first sample of the sample file whose magnitude exceeds -60 dBFS
(0.001 of full scale). Each take places that sample at the grid line plus the take's latency plus a
Gaussian jitter, rounded to the nearest sample of the take. The jitter comes in mirrored pairs
(+j and -j), so the placed offsets are symmetric about the latency and their average, trimmed or
not, is the latency itself (to within half a sample): what remains of the reading's error is the
measurement's own. In a full-kit take every drum struck on one grid line shares that line's jitter.

Under the hits lies silence or a floor: white noise, a 50 Hz hum (both given as RMS in dBFS) or a
DC offset.

Usage, for one take: generate_takes.py OUT.wav --instrument snare --latency 6 --jitter 2 --bpm 120
                     --grid 1/8 --noise -40 --rate 48000 [--hum DBFS] [--dc OFFSET] [--seed N]
                     [--kit DIR] [--midi OUT.mid]
             or, a full kit: generate_takes.py OUT.wav --full-kit ForzeeStereo --latency 6 ...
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

INSTRUMENTS = {
    "kick": "PearlKick",
    "snare": "PearlSnare",
    "closed hi-hat": "SabianHatClosed",
    "tom": "PearlTom1",
    "ride": "PaisteRide",
    "rim": "PearlSideStick",
}
LAYERS = ("Softest", "Soft", "Med", "Hard", "Hardest")

KITS_DIR = "/usr/share/hydrogen/data/drumkits"
# Kit folder, then for each drum its velocity layers, softest first.
FULL_KITS = {
    "ForzeeStereo": {
        "kick": [f"Kick-{n}.wav" for n in range(5)],
        "snare": [f"Snare-{n}.wav" for n in range(5)],
        "closed hi-hat": [f"HiHatClosed-{n}.wav" for n in range(5)],
    },
    "BJA_Pacific": {
        "kick": [f"BD_{n:02d}.aiff" for n in range(1, 9)],
        "snare": [f"SN_{n:02d}.aiff" for n in range(1, 9)],
        "closed hi-hat": [f"HH_{n:02d}.aiff" for n in range(1, 9)],
    },
}
# What a bar of 4/4 plays on each grid line, for each grid.
KIT_PATTERNS = {
    "1/4": [("kick", "closed hi-hat"), ("snare", "closed hi-hat"), ("kick", "closed hi-hat"),
            ("snare", "closed hi-hat")],
    "1/8": [("kick", "closed hi-hat"), ("closed hi-hat",), ("snare", "closed hi-hat"), ("closed hi-hat",),
            ("kick", "closed hi-hat"), ("kick", "closed hi-hat"), ("snare", "closed hi-hat"), ("closed hi-hat",)],
}
HUM_HZ = 50.0

ONSET_LEVEL = 10.0 ** (-60.0 / 20.0)
HITS_PER_TAKE = 48  # under the plug-in's 64 stored offsets, so every kept hit is in the reading
FIRST_GRID_LINE = 2  # lead-in of silence (or noise) before the first hit
TAIL_SECONDS = 1.0

_layer_cache = {}


def read_aiff(path):
    """Channels, sample width in bytes, rate and little-endian frames of an uncompressed AIFF file."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:4] != b"FORM" or data[8:12] != b"AIFF":
        raise ValueError(f"{path}: not an AIFF file")
    position, channels, width, rate, frames = 12, None, None, None, None
    while position + 8 <= len(data):
        kind, size = data[position:position + 4], struct.unpack(">I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if kind == b"COMM":
            channels, count, bits = struct.unpack(">hIh", body[:8])
            exponent, mantissa = struct.unpack(">HQ", body[8:18])
            rate = round(mantissa * 2.0 ** ((exponent & 0x7FFF) - 16383 - 63))
            width = (bits + 7) // 8
        elif kind == b"SSND":
            offset = struct.unpack(">I", body[:4])[0]
            frames = body[8 + offset:]
        position += 8 + size + size % 2
    if frames is None or channels is None:
        raise ValueError(f"{path}: no sound in it")
    swapped = bytearray(len(frames))
    for byte in range(width):  # big-endian to little-endian, sample by sample
        swapped[byte::width] = frames[width - 1 - byte::width]
    return channels, width, rate, bytes(swapped)


def read_kit_file(path):
    """The loudest channel at each moment, as the plug-in's detector sees them, and the file's rate."""
    if path.lower().endswith((".aif", ".aiff")):
        channels, width, rate, frames = read_aiff(path)
    else:
        with wave.open(path, "rb") as file:
            channels, width, rate = file.getnchannels(), file.getsampwidth(), file.getframerate()
            frames = file.readframes(file.getnframes())
    if width not in (2, 3):
        raise ValueError(f"{path}: expected 16- or 24-bit samples")
    if width == 2:
        values = array.array("h", frames)
        if sys.byteorder == "big":
            values.byteswap()
        scale = 32768.0
    else:
        values = [int.from_bytes(frames[i:i + 3], "little", signed=True) for i in range(0, len(frames), 3)]
        scale = 8388608.0
    frames_of = (values[i : i + channels] for i in range(0, len(values), channels))
    return [max(frame, key=abs) / scale for frame in frames_of], rate


def onset_index(samples):
    for index, value in enumerate(samples):
        if abs(value) > ONSET_LEVEL:
            return index
    raise ValueError("sample never rises above -60 dBFS")


def resampled(samples, onset, from_rate_hz, rate_hz):
    """Linear interpolation to rate_hz, aligned so the true onset falls on a whole output sample."""
    if rate_hz == from_rate_hz:
        return samples, onset
    step = from_rate_hz / rate_hz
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


def sample_file(path, rate_hz):
    """A drum's sample at rate_hz and the index of its true onset."""
    key = (path, rate_hz)
    if key not in _layer_cache:
        samples, file_rate_hz = read_kit_file(path)
        _layer_cache[key] = resampled(samples, onset_index(samples), file_rate_hz, rate_hz)
    return _layer_cache[key]


def layer(kit, instrument, velocity, rate_hz):
    return sample_file(f"{kit}/{INSTRUMENTS[instrument]}-{velocity}.wav", rate_hz)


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


def floor_samples(rng, length, rate_hz, noise_dbfs=None, hum_dbfs=None, dc_offset=None):
    """What lies under the hits: silence, white noise, a hum or a DC offset (RMS levels in dBFS)."""
    if noise_dbfs is not None:
        rms = 10.0 ** (noise_dbfs / 20.0)
        gauss = rng.gauss
        return [gauss(0.0, rms) for _ in range(length)]
    if hum_dbfs is not None:
        peak = math.sqrt(2.0) * 10.0 ** (hum_dbfs / 20.0)
        step = 2.0 * math.pi * HUM_HZ / rate_hz
        return [peak * math.sin(step * n) for n in range(length)]
    return [0.0 if dc_offset is None else dc_offset] * length


def place(lines, bpm, grid, latency_ms, jitter_ms, rate_hz, rng, drums_at):
    """Puts the drums drums_at(line) returns on each of `lines` grid lines; (onset, samples,
    sample onset, true offset in ms) for each line, one entry per drum."""
    unit = grid_unit_seconds(bpm, grid)
    jitters = mirrored_jitter_ms(rng, jitter_ms, lines)
    placed = []
    for line, jitter in enumerate(jitters):
        line_seconds = (FIRST_GRID_LINE + line) * unit
        onset = round((line_seconds + (latency_ms + jitter) / 1000.0) * rate_hz)
        for samples, sample_onset in drums_at(line):
            placed.append((onset, samples, sample_onset, (onset / rate_hz - line_seconds) * 1000.0))
    return placed


def write_placed(path, placed, rate_hz, rng, midi_path, noise_dbfs, hum_dbfs, dc_offset):
    length = max(onset - sample_onset + len(samples) for onset, samples, sample_onset, _ in placed)
    length += int(TAIL_SECONDS * rate_hz)
    take = floor_samples(rng, length, rate_hz, noise_dbfs, hum_dbfs, dc_offset)
    for onset, samples, sample_onset, _ in placed:
        start = onset - sample_onset
        take[start : start + len(samples)] = [a + b for a, b in zip(take[start : start + len(samples)], samples)]

    write_float_wav(path, take, rate_hz)
    # One note and one truth per grid line, however many drums were struck on it.
    lines = sorted({(onset, offset) for onset, _, _, offset in placed})
    if midi_path is not None:
        write_midi_notes(midi_path, [onset for onset, _ in lines], rate_hz)
    return {"onsetSamples": [onset for onset, _ in lines], "trueOffsetsMs": [offset for _, offset in lines]}


def make_take(path, instrument, latency_ms, jitter_ms, bpm, grid, noise_dbfs, rate_hz, seed, kit=DEFAULT_KIT,
              midi_path=None, hum_dbfs=None, dc_offset=None):
    """Writes the take (and, given midi_path, the note-ons a drum pad would have sent at its true onsets)
    and returns its true onsets: sample positions and offsets from the grid in ms."""
    rng = random.Random(seed)
    placed = place(HITS_PER_TAKE, bpm, grid, latency_ms, jitter_ms, rate_hz, rng,
                   lambda line: [layer(kit, instrument, rng.choice(LAYERS), rate_hz)])
    return write_placed(path, placed, rate_hz, rng, midi_path, noise_dbfs, hum_dbfs, dc_offset)


def make_kit_take(path, kit_name, latency_ms, jitter_ms, bpm, grid, noise_dbfs, rate_hz, seed, midi_path=None):
    """A full kit playing its pattern for the grid (kick, snare, closed hi-hat); as make_take."""
    rng = random.Random(seed)
    kit = FULL_KITS[kit_name]
    pattern = KIT_PATTERNS[grid]

    def drums_at(line):
        return [sample_file(f"{KITS_DIR}/{kit_name}/{rng.choice(kit[drum])}", rate_hz)
                for drum in pattern[line % len(pattern)]]

    placed = place(HITS_PER_TAKE, bpm, grid, latency_ms, jitter_ms, rate_hz, rng, drums_at)
    return write_placed(path, placed, rate_hz, rng, midi_path, noise_dbfs, None, None)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--instrument", choices=sorted(INSTRUMENTS))
    parser.add_argument("--latency", type=float, required=True, help="ms, positive when late")
    parser.add_argument("--jitter", type=float, default=0.0, help="standard deviation in ms")
    parser.add_argument("--bpm", type=float, required=True)
    parser.add_argument("--grid", choices=("1/4", "1/8"), default="1/4")
    parser.add_argument("--noise", type=float, help="white noise floor, RMS in dBFS (none when left out)")
    parser.add_argument("--hum", type=float, help="a 50 Hz hum under the hits, RMS in dBFS")
    parser.add_argument("--dc", type=float, help="a DC offset under the hits")
    parser.add_argument("--full-kit", choices=sorted(FULL_KITS), help="kick, snare and hi-hat of this kit together")
    parser.add_argument("--rate", type=int, choices=(44100, 48000), default=44100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kit", default=DEFAULT_KIT)
    parser.add_argument("--midi", help="also write the note-ons at the true onsets to this MIDI file")
    args = parser.parse_args()
    if args.full_kit:
        truth = make_kit_take(args.output, args.full_kit, args.latency, args.jitter, args.bpm, args.grid, args.noise,
                              args.rate, args.seed, args.midi)
    elif args.instrument:
        truth = make_take(args.output, args.instrument, args.latency, args.jitter, args.bpm, args.grid, args.noise,
                          args.rate, args.seed, args.kit, args.midi, args.hum, args.dc)
    else:
        parser.error("give --instrument or --full-kit")
    json.dump(truth, sys.stdout)
    print()


if __name__ == "__main__":
    main()
