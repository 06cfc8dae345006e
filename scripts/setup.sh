#!/usr/bin/env bash
# Installs what velk needs from Debian's packages, builds libsndfile from Debian's
# source package with MPEG support off, and builds every program into build/.
# Safe to run again: with nothing changed it only checks and returns.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VELK_BUILD_DIR:-$top/build}
deps_dir=$build_dir/deps
# Linked statically, with its codec libraries: loading six shared libraries cost velk
# several milliseconds of start-up on every run.
sndfile_prefix=$deps_dir/sndfile-static

# Packages that bring existing MP3 codec libraries along must never be installed.
forbidden='libsndfile1 sox ffmpeg gstreamer1.0-plugins-good libmp3lame0 libmp3lame-dev libmpg123-0 libmpg123-dev libtwolame0'

packages='build-essential cmake ninja-build pkg-config python3 clang libclang-rt-14-dev
  libgtest-dev libbenchmark-dev libncurses-dev libgtk2.0-dev libmad0-dev
  libflac-dev libvorbis-dev libopus-dev libogg-dev dpkg-dev
  xvfb xfonts-base xdotool imagemagick x11-utils time'

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  # Simulate first so that a package pulling in an MP3 codec is caught before anything changes.
  plan=$(as_root apt-get install -s -y --no-install-recommends "${missing[@]}" | awk '/^Inst /{print $2}')
  for f in $forbidden; do
    if printf '%s\n' "$plan" | grep -qx "$f"; then
      echo "setup: refusing: installing ${missing[*]} would bring $f along" >&2
      exit 1
    fi
  done
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libsndfile from Debian's source package, MPEG off, into the build tree.
if [ ! -f "$sndfile_prefix/lib/libsndfile.a" ]; then
  srcs=/etc/apt/sources.list.d/velk-deb-src.sources
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    echo "setup: enabling deb-src entries for the configured archive"
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      case "$f" in *.disabled*) continue;; esac
      sed -e 's/^Types: *deb$/Types: deb-src/' "$f" >> "$tmp"
      echo >> "$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$tmp.list" || true
      [ -s "$tmp.list" ] && as_root cp "$tmp.list" /etc/apt/sources.list.d/velk-deb-src.list
      rm -f "$tmp.list"
    fi
    [ -s "$tmp" ] && as_root cp "$tmp" "$srcs"
    rm -f "$tmp"
    as_root apt-get update -qq
  fi
  mkdir -p "$deps_dir/src"
  ( cd "$deps_dir/src"
    ls -d libsndfile-*/ >/dev/null 2>&1 || apt-get source -qq libsndfile )
  src=$(ls -d "$deps_dir"/src/libsndfile-*/ | head -n 1)
  cmake -S "$src" -B "$deps_dir/sndfile-static-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sndfile_prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DENABLE_MPEG=OFF -DENABLE_EXTERNAL_LIBS=ON \
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF > "$deps_dir/sndfile-configure.log"
  cmake --build "$deps_dir/sndfile-static-build" > "$deps_dir/sndfile-build.log"
  cmake --install "$deps_dir/sndfile-static-build" > /dev/null
fi

# A build configured for another libsndfile (an earlier set-up's) is configured afresh: the
# cache would keep the other library's link line.
if [ ! -f "$build_dir/build.ninja" ] ||
   ! grep -qx "VELK_SNDFILE_PREFIX:PATH=$sndfile_prefix" "$build_dir/CMakeCache.txt"; then
  rm -f "$build_dir/CMakeCache.txt"
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELK_SNDFILE_PREFIX="$sndfile_prefix" ${VELK_CMAKE_ARGS:-}
fi
cmake --build "$build_dir"

# A few seconds of generated music for the README's first command.
[ -f "$build_dir/sample.wav" ] || "$build_dir/sample_wav" 4 "$build_dir/sample.wav"
