#!/usr/bin/env bash
# Installs the Debian packages Tembrix needs to build, run and test. Idempotent: does nothing
# when everything is already there.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects qt6-5compat-dev
  qml6-module-qttest qt6-svg-dev qt6-image-formats-plugins qml6-module-qtqml qml6-module-qtqml-models
  libqt6svg6 qt6-qpa-plugins
  qcoro-qt6-dev libssl-dev nlohmann-json3-dev libhttp-parser-dev
  fonts-inter xvfb xauth libgl1-mesa-dri x11-utils imagemagick
  iproute2 util-linux curl openssl wrk nginx-light procps dbus-daemon dbus-bin python3 nftables
  openssh-server openssh-client xdotool qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-controls
  libqrcodegencpp-dev libzxing-dev qt6-multimedia-dev qml6-module-qtmultimedia gstreamer1.0-plugins-good
  desktop-file-utils python3-dbus python3-gi appstream man-db
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  slowhttptest testssl.sh socat rsync
  chromium chromium-driver python3-selenium
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
