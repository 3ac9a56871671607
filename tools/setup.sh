#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine: the Debian packages, then the
# npm packages of every folder that has a lock file. Safe to run again; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-16 libclang-rt-16-dev lld-16 clang-format
  # libraries
  libssl-dev nlohmann-json3-dev libzip-dev libisal-dev libexpat1-dev libgsf-1-dev zlib1g-dev
  # the window and its services
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev librsvg2-bin
  # real-window tests: a display, a session bus, accessibility, input, WebDriver, screenshots
  xvfb xauth dbus dbus-x11 at-spi2-core xdotool python3-pyatspi python3-selenium webkit2gtk-driver
  imagemagick x11-apps minisign openssl
  # the real-window harness's own GTK test program
  python3-gi gir1.2-gtk-3.0
  # the front end's browser tests
  chromium
  # package and desktop integration
  dpkg-dev fakeroot file desktop-file-utils appstream lintian
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # peers and fixture writers used by the benchmarks and the fixture generators
  miller python3 python3-openpyxl time
)
# Node.js and npm come with the machine; install Debian's only where neither is there.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages, pinned by the committed lock files.
for dir in tools ui bench; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.corvane-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      echo "setup: npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
