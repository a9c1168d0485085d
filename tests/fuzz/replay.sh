#!/usr/bin/env bash
# Builds one libFuzzer target per hand-written decoder with clang++ and
# ASan/UBSan, then replays each target's seed corpus (tests/fuzz/corpus/<format>/);
# any crash, leak, sanitizer report or timeout fails the run.
#
#   replay.sh SOURCE_DIR OUT_DIR                      build and replay every target
#   replay.sh SOURCE_DIR OUT_DIR --fuzz SECONDS [FMT…]  then fuzz each for SECONDS,
#                                                      new inputs in OUT_DIR/found/<format>/
# The decoders that wrap a codec library (png jpeg gif webp tiff exr) are
# built and fuzzed only when named after --fuzz; their seeds come from
# make_library_seeds.sh into OUT_DIR/library-seeds/<format>/. Only the
# wrapper is instrumented, so the search is guided by its branches alone.
# Objects are kept in OUT_DIR and rebuilt only when a source or header changes.
set -euo pipefail

src=${1:?source directory}
out=${2:?output directory}
shift 2
fuzz_seconds=0
if [ "${1:-}" = --fuzz ]; then
  fuzz_seconds=${2:?seconds}
  shift 2
fi

cxx=${GLIMBRA_FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "replay.sh: $cxx not found (scripts/install-deps.sh installs clang)" >&2; exit 1; }

imaging=$src/src/imaging
fuzz=$src/tests/fuzz
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all)
cxxflags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$imaging/include" -I"$src/src/text/include" "${sanitize[@]}")

# Every decoder with a corpus folder or in this list is built, if its source exists.
formats=(tga dds bmp ico pnm farbfeld hdr)
for dir in "$fuzz"/corpus/*/; do
  [ -d "$dir" ] || continue
  name=$(basename "$dir")
  [[ " ${formats[*]} " == *" $name "* ]] || formats+=("$name")
done

library_formats=(png jpeg gif webp tiff exr)
if [ "$fuzz_seconds" -gt 0 ]; then
  for name in "$@"; do
    [[ " ${library_formats[*]} " == *" $name "* ]] && [[ " ${formats[*]} " != *" $name "* ]] && formats+=("$name")
  done
fi

# Further sources and libraries a decoder needs besides its own file.
extra_sources() {
  case $1 in
    bmp) echo "dib.cpp" ;;
    ico) echo "dib.cpp decode_png.cpp" ;;
  esac
}
extra_libs() {
  case $1 in
    ico|png) pkg-config --libs libpng ;;
    jpeg) pkg-config --libs libjpeg ;;
    gif) pkg-config --libs libgif ;;
    webp) pkg-config --libs libwebp libwebpdemux ;;
    tiff) pkg-config --libs libtiff-4 ;;
    exr) pkg-config --libs OpenEXR ;;
  esac
}
extra_cflags() {
  case $1 in
    exr) pkg-config --cflags OpenEXR ;;
    tiff) pkg-config --cflags libtiff-4 ;;
  esac
}

mkdir -p "$out/obj" "$out/bin"

stale() {  # stale OBJECT DEPFILE
  [ -f "$1" ] && [ -f "$2" ] || return 0
  local dep
  for dep in $(sed -e 's/\\$//' -e 's/^[^:]*://' "$2"); do
    [ "$dep" -nt "$1" ] && return 0
  done
  return 1
}

compile() {  # compile SOURCE OBJECT [FLAGS…]
  local source=$1 object=$2
  shift 2
  if stale "$object" "$object.d"; then
    "$cxx" "${cxxflags[@]}" "$@" -MMD -MF "$object.d" -c "$source" -o "$object"
  fi
}

pids=()
wait_all() {
  local pid status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  pids=()
  return $status
}
jobs_max=${GLIMBRA_FUZZ_JOBS:-3}
spawn() {
  "$@" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs_max" ]; then wait_all || status=1; fi
}

status=0
# Compile: library sources once each, the entry once per decoder.
targets=()
declare -A needed=([buffered_reader.cpp]=1 [image.cpp]=1)
for fmt in "${formats[@]}"; do
  [ -f "$imaging/decode_$fmt.cpp" ] || continue
  targets+=("$fmt")
  needed[decode_$fmt.cpp]=1
  for extra in $(extra_sources "$fmt"); do needed[$extra]=1; done
done
for file in "${!needed[@]}"; do
  fmt=${file#decode_}
  # shellcheck disable=SC2046
  spawn compile "$imaging/$file" "$out/obj/${file%.cpp}.o" -fsanitize=fuzzer-no-link $(extra_cflags "${fmt%.cpp}")
done
for fmt in "${targets[@]}"; do
  spawn compile "$fuzz/fuzz_decoder.cpp" "$out/obj/fuzz_$fmt.o" -fsanitize=fuzzer -DGLIMBRA_FUZZ_DECODER=decode_$fmt
done
wait_all || status=1
[ $status -eq 0 ] || { echo "replay.sh: compiling failed" >&2; exit 1; }

for fmt in "${targets[@]}"; do
  objects=("$out/obj/fuzz_$fmt.o" "$out/obj/buffered_reader.o" "$out/obj/image.o" "$out/obj/decode_$fmt.o")
  for extra in $(extra_sources "$fmt"); do objects+=("$out/obj/${extra%.cpp}.o"); done
  binary=$out/bin/fuzz_$fmt
  relink=0
  [ -f "$binary" ] || relink=1
  for o in "${objects[@]}"; do [ "$o" -nt "$binary" ] && relink=1; done
  if [ $relink -eq 1 ]; then
    # shellcheck disable=SC2046
    "$cxx" "${sanitize[@]}" -fsanitize=fuzzer "${objects[@]}" $(extra_libs "$fmt") -o "$binary" || exit 1
  fi
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
empty=$out/empty-input
: > "$empty"
library_seeds=$out/library-seeds
for fmt in "${targets[@]}"; do
  if [[ " ${library_formats[*]} " == *" $fmt "* ]] && [ ! -d "$library_seeds/$fmt" ]; then
    bash "$fuzz/make_library_seeds.sh" "$library_seeds"
  fi
done
for fmt in "${targets[@]}"; do
  seeds=()
  if [ -d "$library_seeds/$fmt" ] && [[ " ${library_formats[*]} " == *" $fmt "* ]]; then
    while IFS= read -r -d '' f; do seeds+=("$f"); done < <(find "$library_seeds/$fmt" -type f -print0 | sort -z)
  fi
  if [ -d "$fuzz/corpus/$fmt" ]; then
    while IFS= read -r -d '' f; do seeds+=("$f"); done < <(find "$fuzz/corpus/$fmt" -type f -print0 | sort -z)
  fi
  seeds+=("$empty")
  log=$out/replay-$fmt.log
  if "$out/bin/fuzz_$fmt" -timeout=20 -rss_limit_mb=2048 "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz_$fmt: $(( ${#seeds[@]} - 1 )) seeds replayed, no finding"
  else
    echo "fuzz_$fmt: FINDING while replaying its corpus (log: $log)"
    tail -n 40 "$log"
    failed+=("$fmt")
  fi
done

if [ "$fuzz_seconds" -gt 0 ]; then
  chosen=("$@")
  [ ${#chosen[@]} -gt 0 ] || chosen=("${targets[@]}")
  for fmt in "${chosen[@]}"; do
    found=$out/found/$fmt
    mkdir -p "$found" "$out/artifacts/$fmt"
    corpora=("$found")
    [ -d "$fuzz/corpus/$fmt" ] && corpora+=("$fuzz/corpus/$fmt")
    [ -d "$library_seeds/$fmt" ] && corpora+=("$library_seeds/$fmt")
    log=$out/fuzz-$fmt.log
    if "$out/bin/fuzz_$fmt" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$out/artifacts/$fmt/" -print_final_stats=1 "${corpora[@]}" >"$log" 2>&1; then
      echo "fuzz_$fmt: ${fuzz_seconds}s, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') execs, no finding"
    else
      echo "fuzz_$fmt: FINDING (log: $log, inputs in $out/artifacts/$fmt/)"
      failed+=("$fmt")
    fi
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}"
  exit 1
fi
echo "replay.sh: ${#targets[@]} targets, no finding"
