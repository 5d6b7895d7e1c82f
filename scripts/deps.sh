#!/usr/bin/env bash
# Installs every Debian package and npm module the project needs; does nothing when all are there.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  # build
  cmake g++ make ninja-build pkg-config emscripten
  # engine tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # host
  libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev nlohmann-json3-dev
  libtiff-dev libpng-dev libglib2.0-dev
  # batch tool decoders
  libturbojpeg0-dev libjpeg62-turbo-dev libwebp-dev libgif-dev
  # fixtures: scribal fonts and a rasteriser
  culmus libfreetype-dev
  # page and desktop tests: chromium, and WebKitGTK's MiniBrowser (in the library's package) through its
  # WebDriver
  chromium webkit2gtk-driver xvfb xauth dbus dbus-x11 at-spi2-core
  # icons, the Debian package and its checks
  librsvg2-bin dpkg-dev lintian desktop-file-utils
)

# Node.js: the machine's own build when present (it bundles npm), else Debian's.
command -v node >/dev/null || PKGS+=(nodejs npm)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The image codecs' Debian sources, which the WebAssembly engine builds in (beside the repository's files, in
# .cache/).
scripts/wasm-sources.sh

# playwright-core drives Debian's chromium in the page tests; it downloads no browser. Its version is pinned to
# the last one that runs on Debian 12's own Node.js (18); a different installed version is replaced.
want=$(sed -n 's/.*"playwright-core": "\([0-9.]*\)".*/\1/p' tests/page/package.json)
have=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' tests/page/node_modules/playwright-core/package.json 2>/dev/null || true)
if [ "$have" != "$want" ]; then
  (cd tests/page && npm ci --no-audit --no-fund --silent >/dev/null)
fi
