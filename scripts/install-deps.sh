#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent.
set -euo pipefail

packages=(
  cmake ninja-build ccache mold pkg-config g++ git
  libimgui-dev libglfw3-dev libgl-dev libgtk-3-dev
  libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libconcurrentqueue-dev libreaderwriterqueue-dev libmimalloc-dev
  libastrometry-dev libcfitsio-dev astrometry.net astrometry-data-tycho2-10-19
  libyuv-dev libturbojpeg0-dev libstb-dev zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libssl-dev libzstd-dev fonts-wqy-zenhei fonts-font-awesome
  xdg-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri xdotool imagemagick ffmpeg faketime libfaketime
  g++-mingw-w64-x86-64-posix wine wine64
)

# One query for the whole list and no process per package: a query per
# package took a minute on a busy machine.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
