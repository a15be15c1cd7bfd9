#!/usr/bin/env bash
# Installs what Kestrelon needs on Debian 12 and builds it.
#
#   KES_BUILD_DIR    build folder (default: build/ in the checkout)
#   KES_BUILD_TYPE   CMake build type (default: RelWithDebInfo)
#   KES_CMAKE_ARGS   extra arguments for the CMake configure step
#   KES_SKIP_BUILD=1 install the packages only
#   KES_EXTRA_PACKAGES  more Debian packages to install (e.g. for CI only)
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  qt6-base-dev libsqlite3-dev libgtest-dev cmake g++ make
  xvfb xauth trayer openbox x11-utils imagemagick xdotool fonts-dejavu-core python3
  # Qt's own texts (message box buttons, standard dialogs) in German.
  qt6-translations-l10n
)
read -r -a extra_packages <<<"${KES_EXTRA_PACKAGES:-}"
packages+=("${extra_packages[@]}")

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$pkg")
done

if ((${#missing[@]} > 0)); then
  if ((EUID != 0)); then
    echo "Kestrelon needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "==> installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=600)
  # A fresh machine has empty package lists; an old list may name versions
  # that are gone from the mirror, so refresh whenever something is missing.
  apt-get "${apt_opts[@]}" update -qq
  apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}"
fi

[[ ${KES_SKIP_BUILD:-0} == 1 ]] && exit 0

build_dir=${KES_BUILD_DIR:-$root_dir/build}
build_type=${KES_BUILD_TYPE:-RelWithDebInfo}
# Word splitting of the extra arguments is what we want here.
read -r -a extra_args <<<"${KES_CMAKE_ARGS:-}"

# Test discovery runs the Qt test programs during the build.
if [[ -z ${XDG_RUNTIME_DIR:-} || ! -d ${XDG_RUNTIME_DIR:-} ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kes-runtime.XXXXXX")
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

echo "==> configuring $build_dir ($build_type)"
cmake -S "$root_dir" -B "$build_dir" \
  -DCMAKE_BUILD_TYPE="$build_type" -DKES_WERROR=ON "${extra_args[@]}" >/dev/null
echo "==> building with $(nproc) jobs"
cmake --build "$build_dir" -j"$(nproc)"
