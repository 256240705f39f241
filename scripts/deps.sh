#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Orvel.
set -euo pipefail

packages=(
  build-essential pkg-config cmake ninja-build clang-14 libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev openssl libexpected-dev nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libzip-dev zlib1g-dev libbrotli-dev brotli libidn2-dev libicu-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth
  libgtest-dev libgmock-dev
  postgresql-15 postgresql-client-15 libpq-dev libmicrohttpd-dev libcpp-httplib-dev libbenchmark-dev hyperfine
  clamav unzip dbus dbus-x11 gnome-keyring xdg-utils curl python3 iproute2 util-linux
  fonts-dejavu-core librsvg2-bin
  chromium
)
# Node.js (with npm) and a JDK may come from elsewhere; only ask Debian when they are absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
command -v javac >/dev/null 2>&1 || packages+=(openjdk-17-jdk-headless)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

# The interface's module tests: playwright-core, exactly as package-lock.json pins it (no browser download;
# the tests drive the chromium installed above).
(cd "$(dirname "$0")/.." && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
