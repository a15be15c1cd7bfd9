#!/usr/bin/env bash
# Builds the HTTP fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time.
#
#   tests/fuzz/run_fuzz.sh [seconds]   (default 60)
#   KES_FUZZ_DIR   work folder (default: build-fuzz/ in the checkout)
#
# Exits non-zero when the build fails or the fuzzer finds a crash; the
# crashing input is left in the work folder.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
work=${KES_FUZZ_DIR:-$root_dir/build-fuzz}
mkdir -p "$work/obj" "$work/corpus" "$work/seeds" "$work/gen/platform"

cxx=${KES_FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null; then
  echo "run_fuzz.sh needs clang (Debian package: clang)" >&2
  exit 1
fi
moc=/usr/lib/qt6/libexec/moc
read -r -a qt_flags <<<"$(pkg-config --cflags Qt6Core)"
read -r -a qt_libs <<<"$(pkg-config --libs Qt6Core)"

flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -I"$root_dir" -I"$work/gen" "${qt_flags[@]}")

echo "==> building $work/fuzz_http"
# Compiled in, not exported: the export macro stays empty.
printf '#pragma once\n#define KES_PLATFORM_EXPORT\n' >"$work/gen/platform/kes_platform_export.h"
"$moc" "$root_dir/net/tcpip.h" -o "$work/obj/moc_tcpip.cpp"
objs=()
for src in "$root_dir/net/tcpip.cpp" "$root_dir/net/ip_misc.cpp" \
  "$root_dir/platform/Exceptions.cpp" "$work/obj/moc_tcpip.cpp" \
  "$root_dir/tests/fuzz/fuzz_http.cpp"; do
  obj="$work/obj/$(basename "${src%.cpp}").o"
  "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  objs+=("$obj")
done
"$cxx" "${flags[@]}" "${objs[@]}" "${qt_libs[@]}" -o "$work/fuzz_http"

# A few answers and URLs to start from; the fuzzer grows its corpus beside.
seed() { printf '%b' "$2" >"$work/seeds/$1"; }
seed ok 'HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello'
seed moved 'HTTP/1.0 302 Found\r\nLocation: http://u:p@host:81/x\r\n\r\n'
seed proxy 'HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm="r"\r\nContent-Length:12x\r\n\r\n'
seed url 'http://user:pass@host.example:8080/a/b'
seed mailto 'mailto:joe@mail.example'
# Past the caps on line length and line count.
{ printf 'HTTP/1.0 200 OK\r\nX-Long: '; head -c 20000 /dev/zero | tr '\0' a; } >"$work/seeds/longline"
{ printf 'HTTP/1.0 200 OK\r\n'; for i in $(seq 120); do printf 'X-%d: v\r\n' "$i"; done; } \
  >"$work/seeds/manylines"
cat >"$work/http.dict" <<'DICT'
"HTTP/1.0 "
"HTTP/1.1 "
"\x0d\x0a"
"Location: "
"Content-Length: "
"Content-Type: "
"WWW-Authenticate: "
"://"
"mailto:"
"@"
":"
DICT

echo "==> fuzzing for ${seconds} s"
cd "$work"
# Leak reports would be Qt's own allocations kept until exit.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ./fuzz_http -max_total_time="$seconds" -max_len=40000 -timeout=10 -rss_limit_mb=2048 \
  -dict=http.dict -print_final_stats=1 corpus seeds
