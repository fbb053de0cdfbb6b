#!/usr/bin/env python3
"""Measures how close Gridtruth's reading comes to the true latency on real drum recordings.

Generates takes (generate_takes.py) at a known latency, plays each through gridtruth-measure in
"Audio" mode on the grid it was played to, at thresholds 0.1, 0.2 and 0.3, and prints Markdown
tables of the error of the average (reported mean offset minus the true latency) and of the share
of placed hits the reading kept. Not a test: there is no pass mark.

Crossed in full: instrument (6) x noise floor (clean, -60, -40 dBFS) x grid (quarter notes, 8th
notes) x latency (+6.0, -3.5, +17.0 ms) x jitter (0, 2, 5 ms) = 324 takes of 48 hits. Tempo (90,
120, 160 bpm) and sample rate (44.1, 48 kHz) rotate over the takes instead of multiplying them: every
instrument, noise floor, grid, latency and jitter meets each tempo equally often and each rate about
equally often. Beside them, at +6 ms and 2 ms of jitter: each instrument and grid over white noise
at -45 and -30 dBFS, a 50 Hz hum at -35 dBFS and a DC offset of 0.02 (48 takes), and full kits
(kick, snare and closed hi-hat from two other kits, clean and over -40 dBFS, quarter and 8th notes,
at each of the three latencies: 24 takes). Every take is read at all three thresholds, and its
note-ons (a MIDI file with a note at each true onset) once in "MIDI" mode. The readings go to
WORK/readings.json, the tables to WORK/report.md and standard output.

Usage: run_benchmark.py --measure PATH/gridtruth-measure --work DIR [--jobs 2] [--keep-takes]
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # leaves no __pycache__ in the source folder
import generate_takes  # noqa: E402

SEED = 20261213
INSTRUMENTS = ("kick", "snare", "closed hi-hat", "tom", "ride", "rim")
NOISE_FLOORS = (None, -60.0, -40.0)
GRIDS = ("1/4", "1/8")
LATENCIES_MS = (6.0, -3.5, 17.0)
JITTERS_MS = (0.0, 2.0, 5.0)
TEMPOS_BPM = (90.0, 120.0, 160.0)
RATES_HZ = (44100, 48000)
THRESHOLDS = (0.1, 0.2, 0.3)
# Floors beside the crossed noise floors: (white noise RMS dBFS, hum RMS dBFS, DC offset).
OTHER_FLOORS = ((-45.0, None, None), (-30.0, None, None), (None, -35.0, None), (None, None, 0.02))
KITS = tuple(generate_takes.FULL_KITS)
MIDI = "MIDI"  # the note-ons a drum pad would have sent at the true onsets, read in "MIDI" mode


def conditions():
    takes = []
    cell = 0
    for instrument in INSTRUMENTS:
        for noise in NOISE_FLOORS:
            for grid in GRIDS:
                # Tempo as a Latin square over latency and jitter, rate alternating: both rotate evenly.
                for latency_index, latency in enumerate(LATENCIES_MS):
                    for jitter_index, jitter in enumerate(JITTERS_MS):
                        index = len(takes)
                        tempo = TEMPOS_BPM[(cell + latency_index + jitter_index) % len(TEMPOS_BPM)]
                        rate = RATES_HZ[(cell + latency_index * len(JITTERS_MS) + jitter_index) % len(RATES_HZ)]
                        takes.append({
                            "name": f"take-{index:03d}",
                            "instrument": instrument,
                            "noise": noise,
                            "grid": grid,
                            "latency": latency,
                            "jitter": jitter,
                            "bpm": tempo,
                            "rate": rate,
                            "seed": SEED + index,
                        })
                cell += 1

    def add(take):
        index = len(takes)
        take.update(name=f"take-{index:03d}", bpm=TEMPOS_BPM[index % len(TEMPOS_BPM)],
                    rate=RATES_HZ[index // len(TEMPOS_BPM) % len(RATES_HZ)], seed=SEED + index)
        takes.append(take)

    for instrument in INSTRUMENTS:
        for noise, hum, dc in OTHER_FLOORS:
            for grid in GRIDS:
                add({"instrument": instrument, "noise": noise, "hum": hum, "dc": dc, "grid": grid,
                     "latency": 6.0, "jitter": 2.0})
    for kit in KITS:
        for noise in (None, -40.0):
            for grid in GRIDS:
                for latency in LATENCIES_MS:
                    add({"instrument": "full kit", "kit": kit, "noise": noise, "grid": grid, "latency": latency,
                         "jitter": 2.0})
    return takes


def measure(tool, take, *options):
    command = [tool, *options, "--bpm", repr(take["bpm"]), "--grid", take["grid"], "--json"]
    result = subprocess.run(command, capture_output=True, text=True)
    # 3: the take was read but nothing was stored, which is a result here too.
    if result.returncode not in (0, 3):
        raise subprocess.CalledProcessError(result.returncode, command, result.stdout, result.stderr)
    return json.loads(result.stdout)["reading"]


def run_take(take, tool, work, keep):
    wav = os.path.join(work, take["name"] + ".wav")
    midi = os.path.join(work, take["name"] + ".mid")
    if "kit" in take:
        truth = generate_takes.make_kit_take(wav, take["kit"], take["latency"], take["jitter"], take["bpm"],
                                             take["grid"], take["noise"], take["rate"], take["seed"], midi_path=midi)
    else:
        truth = generate_takes.make_take(wav, take["instrument"], take["latency"], take["jitter"], take["bpm"],
                                         take["grid"], take["noise"], take["rate"], take["seed"], midi_path=midi,
                                         hum_dbfs=take.get("hum"), dc_offset=take.get("dc"))
    readings = {repr(t): measure(tool, take, wav, "--detect", "audio", "--threshold", repr(t)) for t in THRESHOLDS}
    readings[MIDI] = measure(tool, take, wav, "--midi", midi, "--detect", "midi")
    if not keep:
        os.remove(wav)
        os.remove(midi)
    return dict(take, truth=truth, readings=readings)


# One row of a table: the readings of one group of takes at one threshold.
def summarise(results, reading_key):
    errors, kept = [], []
    for result in results:
        reading = result["readings"][reading_key]
        kept.append(reading["measurementCount"] / len(result["truth"]["onsetSamples"]))
        if reading["measurementCount"] > 0:
            errors.append(reading["meanOffsetMs"] - result["latency"])
    return {
        "takes": len(results),
        "empty": len(results) - len(errors),
        "bias": sum(errors) / len(errors) if errors else None,
        "meanError": sum(abs(e) for e in errors) / len(errors) if errors else None,
        "worstError": max(abs(e) for e in errors) if errors else None,
        "meanKept": sum(kept) / len(kept),
        "leastKept": min(kept),
    }


def ms(value, sign=""):
    return "n/a" if value is None else f"{value:{sign}.2f} ms"


def table(results, labels, keys):
    """One row per key and threshold; keys are tuples matched against the labelled fields of a take."""
    lines = ["| " + " | ".join(name for name, _ in labels) +
             " | threshold | takes | bias | mean error | worst error | kept (average) | kept (lowest) |",
             "|" + "---|" * (len(labels) + 7)]
    for key in keys:
        group = [r for r in results if tuple(field(r) for _, field in labels) == key]
        for threshold in THRESHOLDS:
            row = summarise(group, repr(threshold))
            empty = f" ({row['empty']} with no reading)" if row["empty"] else ""
            lines.append("| " + " | ".join(str(k) for k in key) + f" | {threshold} | {row['takes']}{empty} | "
                         f"{ms(row['bias'], '+')} | {ms(row['meanError'])} | {ms(row['worstError'])} | "
                         f"{row['meanKept']:.0%} | {row['leastKept']:.0%} |")
    return "\n".join(lines)


def noise_name(result):
    if result.get("hum") is not None:
        return f"50 Hz hum {result['hum']:g} dBFS"
    if result.get("dc") is not None:
        return f"DC offset {result['dc']:g}"
    return "clean" if result["noise"] is None else f"{result['noise']:g} dBFS"


def is_crossed(result):
    """One of the 324 takes crossed in full."""
    return "kit" not in result and result.get("hum") is None and result.get("dc") is None and \
        result["noise"] in NOISE_FLOORS


def grid_name(result):
    return "quarter notes" if result["grid"] == "1/4" else "8th notes"


NOISE = ("noise floor", noise_name)
INSTRUMENT = ("instrument", lambda r: r["instrument"])
KIT = ("kit", lambda r: r["kit"])
ALL = ("takes", lambda r: "all")
GRID = ("notes", grid_name)
TEMPO = ("tempo", lambda r: f"{r['bpm']:g} bpm")
JITTER = ("jitter", lambda r: f"{r['jitter']:g} ms")
LATENCY = ("latency", lambda r: f"{r['latency']:+g} ms")
RATE = ("sample rate", lambda r: f"{r['rate'] / 1000:g} kHz")


def midi_table(results):
    row = summarise(results, MIDI)
    return "\n".join([
        "| detection | takes | bias | mean error | worst error | kept (average) | kept (lowest) |",
        "|---|---|---|---|---|---|---|",
        f"| MIDI | {row['takes']} | {ms(row['bias'], '+')} | {ms(row['meanError'])} | {ms(row['worstError'])} | "
        f"{row['meanKept']:.0%} | {row['leastKept']:.0%} |",
    ])


def keys_of(results, labels):
    seen = []
    for result in results:
        key = tuple(field(result) for _, field in labels)
        if key not in seen:
            seen.append(key)
    return seen


def section(title, results, labels):
    return [f"### {title}", "", table(results, labels, keys_of(results, labels)), ""]


def report(results, seconds):
    everything = results
    results = [r for r in everything if is_crossed(r)]
    clean = [r for r in results if r["noise"] is None]
    at_six = [r for r in results if r["latency"] == 6.0 and r["jitter"] == 2.0]
    floors = [r for r in everything if r["latency"] == 6.0 and r["jitter"] == 2.0 and "kit" not in r]
    kits = [r for r in everything if "kit" in r]
    lines = [
        "Error: reported average offset minus the true latency, per take. Bias: its average (negative:",
        "the reading comes out early). Mean and worst error: of its size. Kept: measurementCount / hits",
        f"placed ({generate_takes.HITS_PER_TAKE} per take), averaged over the takes and the lowest of them.",
        "",
    ]
    lines += section("By noise floor and grid", results, [NOISE, GRID])
    lines += section("Each instrument once per noise floor and grid, at +6 ms and 2 ms of jitter (36 takes)",
                     at_six, [ALL])
    lines += section("Noise, hum and a DC offset under the hits, at +6 ms and 2 ms of jitter", floors, [NOISE, GRID])
    lines += section("Over white noise at -45 and -30 dBFS, a 50 Hz hum at -35 dBFS and a DC offset of 0.02, "
                     "by instrument", [r for r in floors if not is_crossed(r)], [INSTRUMENT, NOISE])
    lines += section("Full kits: kick, snare and closed hi-hat together", kits, [KIT, NOISE, GRID])
    lines += section("Full kits, both kits together", kits, [NOISE, GRID])
    lines += section("By instrument and grid, clean", clean, [INSTRUMENT, GRID])
    lines += section("By instrument and grid, noise floor -40 dBFS",
                     [r for r in results if r["noise"] == -40.0], [INSTRUMENT, GRID])
    lines += section("By grid and tempo, clean", clean, [GRID, TEMPO])
    lines += section("By jitter, clean", clean, [JITTER])
    lines += section("By latency, clean", clean, [LATENCY])
    lines += section("By sample rate, clean", clean, [RATE])
    lines += section("Every instrument, noise floor and grid", results, [INSTRUMENT, NOISE, GRID])
    lines += ["### The same takes as a drum pad's notes, in \"MIDI\" mode", "", midi_table(everything), ""]
    readings = len(everything) * (len(THRESHOLDS) + 1)
    lines.append(f"{len(everything)} takes, {readings} readings, seed {SEED}, {seconds:.0f} s.")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--measure", required=True, help="path of the gridtruth-measure program")
    parser.add_argument("--work", required=True, help="folder for the takes and the report")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep-takes", action="store_true", help="keep the WAV files after measuring")
    args = parser.parse_args()

    if not os.path.isdir(generate_takes.DEFAULT_KIT):
        sys.exit(f"{generate_takes.DEFAULT_KIT} is missing: run scripts/install-packages accuracy")
    os.makedirs(args.work, exist_ok=True)
    tool = os.path.abspath(args.measure)

    started = time.monotonic()
    takes = conditions()
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_take, take, tool, args.work, args.keep_takes) for take in takes]
        results = []
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            results.append(future.result())
            print(f"\r{done}/{len(takes)} takes measured", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    results.sort(key=lambda r: r["name"])

    text = report(results, time.monotonic() - started)
    with open(os.path.join(args.work, "readings.json"), "w") as file:
        json.dump(results, file, indent=1)
    with open(os.path.join(args.work, "report.md"), "w") as file:
        file.write(text)
    print(text, end="")


if __name__ == "__main__":
    main()
