#!/usr/bin/env bash
# Fuzzes every target in tests/fuzz for SECONDS each (default 600) with libFuzzer, ASan and
# UBSan, in a network namespace of its own (the request and multicast targets talk to
# 127.0.0.1). Builds with clang into build-fuzz/; the corpus grows in build-fuzz/corpus/<target>
# (seeded from tests/fuzz/corpus/<target>), findings go to build-fuzz/findings/<target>/.
# Copy a finding into tests/fuzz/regressions/<target>/ once it is fixed: the ordinary tests
# replay that folder. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true

pkgs=(clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash scripts/setup.sh

out=build-fuzz
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTEMBRIX_FUZZ=ON -DTEMBRIX_BUILD_UI=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp | sed 's/^fuzz_//')"); done
fi
cmake --build "$out" --target "${targets[@]/#/fuzz_}"

# Longest input worth trying per target. The targets that take whole bodies go to 1 MiB, so that
# deep nesting and long texts are within reach.
declare -A max_len=([request]=1048576 [wire_json]=1048576 [multicast]=4096 [pairing]=2048 [file_naming]=1024)
# libFuzzer lengthens inputs only slowly by default: in ten minutes it would not get past a few
# kilobytes. The whole-body targets try long inputs from the start.
declare -A len_control=([request]=0 [wire_json]=0)
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
  [ -n "${len_control[$t]:-}" ] && dict+=(-len_control="${len_control[$t]}")
  echo "== fuzz_$t for ${seconds}s"
  # TMPDIR on tmpfs: the naming and request targets write and remove files for every input.
  if ! TMPDIR=/dev/shm bash tests/harness/loopback_only.sh \
      "$out/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" -timeout=20 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$out/findings/$t/" "${dict[@]}" \
      "$out/corpus/$t" tests/fuzz/corpus/"$t" >"$out/fuzz_$t.log" 2>&1; then
    failed+=("$t")
    echo "   finding: see $out/fuzz_$t.log and $out/findings/$t/"
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$out/fuzz_$t.log" | tail -3 || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]}"
  exit 1
fi
echo "No findings."
