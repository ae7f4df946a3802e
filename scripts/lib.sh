# Shared steps of the run and test commands: install what is missing, build.
set -euo pipefail

KW_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the program needs to build, run and test.
KW_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
  qtkeychain-qt6-dev libgtest-dev libcli11-dev libssl-dev ncompress xdg-utils adwaita-icon-theme
  gnome-keyring dbus python3 xvfb xauth xdotool mousepad libbenchmark-dev)

# What the tests need besides: public MacBinary tools that make and read the files that the
# FTP transfers write and read.
KW_TEST_PACKAGES=(hfsutils macutils)

kw_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are not installed yet; silent when all are there.
kw_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  kw_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  kw_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# kw_build DIR [cmake options...] [-- targets...]: everything unless targets are named.
kw_build() {
  local dir=$1 options=() targets=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KW_TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  fi
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" --target "${targets[@]}"
  else
    cmake --build "$dir"
  fi
}
