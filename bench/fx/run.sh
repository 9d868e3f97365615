#!/usr/bin/env bash
# Builds and runs the effects and whole-engine benchmarks once and prints the
# figures as ratios measured in that one run (medians of the repetitions for
# the chain, the least disturbed repetition for the engine).
# Usage: bench/fx/run.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-bench}
"$root"/scripts/setup.sh  # cmt (the reference reverb) and ladspa-sdk among them
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF > /dev/null
cmake --build "$out" --target fx_bench fx_engine_bench -j "${TARVO_JOBS:-2}" > /dev/null
json="$out/fx_bench.json"
"$out"/bench/fx/fx_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json
ejson="$out/fx_engine_bench.json"
"$out"/bench/fx/fx_engine_bench --benchmark_report_aggregates_only=true \
  --benchmark_out="$ejson" --benchmark_out_format=json
python3 - "$json" "$ejson" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        runs[b["run_name"]] = b
def cpu(n): return runs[n]["cpu_time"]
def rtf(n): return runs[n]["rtf"]
print("\nReal-time factors at 48 kHz, 128-frame blocks (audio seconds per CPU second):")
for i, name in enumerate(["drive", "filter", "delay", "reverb", "master only", "whole chain"]):
    print(f"  {name:12s} {rtf(f'BM_Stage/stage:{i}'):10.0f}")
if "BM_ReverbFreeverb" in runs:
    r = cpu("BM_ReverbFreeverb") / cpu("BM_ReverbOurs")
    print(f"Reverb: Freeverb (cmt) time / ours = {r:.2f}  (target >= 1.5)")
print(f"Reverb networks: plain recursion / fast path = {cpu('BM_ReverbNet/fast:0') / cpu('BM_ReverbNet/fast:1'):.2f}")
print(f"Decayed tail (180 s) / loud tail, engine with flush-to-zero = "
      f"{cpu('BM_EngineTail/s:180') / cpu('BM_EngineTail/s:0'):.2f}  (target <= 1.2)")
print(f"Decayed tail / signal, stages without flush-to-zero = "
      f"{cpu('BM_TailNoFtz/s:180') / cpu('BM_TailNoFtz/s:0'):.2f}")
# The master runs in every stage's figure; the chain's overhead is what it
# costs beyond its stages.
stages = sum(cpu(f'BM_Stage/stage:{i}') for i in range(4)) - 3 * cpu('BM_Stage/stage:4')
print(f"Whole chain / sum of its stages = {cpu('BM_Stage/stage:5') / stages:.2f}")

eng = {}
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    if b.get("aggregate_name", "min") == "min":
        eng[b["run_name"].split("/min_time")[0].split("/repeats")[0].split("/iterations")[0]] = b
def frame(n, fx): return eng[f"BM_Engine/block:{n}/fx:{fx}"]["frame"] * 1e9
print("\nWhole engine, busiest looper (five tracks, one overdubbing, click, monitoring), 48 kHz:")
for fx in (0, 1):
    what = "every effect on" if fx else "effects off    "
    print(f"  {what}: 128-frame blocks {1e9 / (frame(128, fx) * 48000):6.0f}x real time; "
          f"per frame 16-frame / 128-frame blocks = {frame(16, fx) / frame(128, fx):.2f}")
# Block cost split as T(n) = B + n * s: per-frame cost s and per-block
# overhead B from the 16- and 128-frame blocks. A ratio of r between their
# per-frame costs allows B <= (r - 1) * s / (1/16 - r/128).
def split(t16, t128):
    s = (t128 - t16) / 112
    return s, t16 - 16 * s
def t(name): return eng[name]["cpu_time"]
s, b = split(t("BM_Engine/block:16/fx:0"), t("BM_Engine/block:128/fx:0"))
print(f"Busiest looper, effects off: {s:.2f} ns a frame plus {b:.0f} ns a block; "
      f"a ratio of 1.15 would allow {0.15 * s / (1 / 16 - 1.15 / 128):.0f} ns a block")
fs, fb = split(t("BM_Floor/block:16"), t("BM_Floor/block:128"))
rs, rb = split(t("BM_RingBlock/block:16"), t("BM_RingBlock/block:128"))
print(f"  of which before any track sounds (render with the input monitored): {fb:.0f} ns a block;")
print(f"  the engine lock taken and released: {t('BM_LockPair'):.1f} ns; "
      f"the input ring, one block pushed and pulled: {rb:.0f} ns a block plus {rs:.2f} ns a frame")
print(f"tanh: libm tanhf / vectorised = {eng['BM_Tanh/ours:0']['cpu_time'] / eng['BM_Tanh/ours:1']['cpu_time']:.2f}")
fi, fq = eng['BM_FallingIdle/idle:1']['cpu_time'], eng['BM_FallingIdle/idle:0']['cpu_time']
print(f"Falling-idle block of a fresh engine: {fi:.1f} us CPU, {fi / fq:.2f} x the quiet block before it")
PY
