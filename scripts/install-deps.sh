#!/usr/bin/env bash
# Installs what building, testing and benchmarking need, and only what is missing.
# This is the one place that lists the project's Debian packages.
#
#   scripts/install-deps.sh          build and test dependencies
#   scripts/install-deps.sh bench    the above plus the reference tools of the benchmarks
#
# Idempotent: a machine that has everything makes no network call. Runs as root
# (as CI does) or through sudo; never asks a question.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config curl ca-certificates
  clang-19 libclang-rt-19-dev
  libicu-dev libgumbo-dev nlohmann-json3-dev libcli11-dev libfmt-dev libspdlog-dev
  libre2-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)
test_packages=(
  xvfb xauth x11-utils webkit2gtk-driver dbus dbus-bin
  sqlite3 xdg-utils
  # The disk tests: a small ext4 on a loop device, and exFAT through FUSE.
  e2fsprogs util-linux exfatprogs exfat-fuse
)
bench_packages=(
  hyperfine ripgrep pandoc html2text recoll cmark-gfm time
)
# Node and npm are checked by command, not by package: the machine image ships
# them from another repository, and Debian's npm package would conflict with it.
node_packages=(nodejs npm)

wanted=("${build_packages[@]}" "${test_packages[@]}")
if [[ "${1:-}" == "bench" ]]; then
  wanted+=("${bench_packages[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=("${node_packages[@]}")
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo -n)
fi

apt_get() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=300 -y -q "$@" </dev/null
}

echo "install-deps: installing ${missing[*]}" >&2
apt_get update || { sleep 5; apt_get update; }
apt_get install --no-install-recommends "${missing[@]}"
