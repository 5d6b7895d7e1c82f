#!/usr/bin/env bash
# Fetches and unpacks the Debian sources of the image codecs that the WebAssembly engine builds in. Usage: wasm-sources.sh [folder]
#
# apt checks every file against the archive's signed index (Release → Sources → the .dsc's hashes), and
# dpkg-source checks the tarballs against the .dsc and applies Debian's patches, so the engine decodes with the
# same codec versions and fixes as the batch tool. Does nothing when the folder already holds them.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-.cache/wasm-sources}
PKGS=(libjpeg-turbo zlib libpng1.6 giflib libwebp tiff)

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
have=1
for p in "${PKGS[@]}"; do [ -e "$dest/$p/.unpacked" ] || have=0; done
((have)) && exit 0

echo "wasm-sources: fetching ${PKGS[*]} (Debian source packages) into $dest" >&2
apt_dir="$dest/.apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dest/dl"
echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' \
  >"$apt_dir/sources.list"
# A private sources list, index and cache: the system's own apt state is left as it is.
apt_opts=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root -q)
apt-get "${apt_opts[@]}" update >/dev/null
(cd "$dest/dl" && apt-get "${apt_opts[@]}" source --download-only "${PKGS[@]}" >/dev/null)

for p in "${PKGS[@]}"; do
  dsc=$(ls -t "$dest/dl/${p}"_*.dsc | head -n 1)
  rm -rf "$dest/$p.new"
  # It warns that it cannot check the maintainer's own signature (no debian-keyring here); apt has checked
  # the .dsc against the archive's signed index, and dpkg-source checks the tarballs against the .dsc.
  dpkg-source -x "$dsc" "$dest/$p.new" >"$dest/dl/unpack.log" 2>&1 || { cat "$dest/dl/unpack.log" >&2; exit 1; }
  rm -rf "$dest/$p"
  mv "$dest/$p.new" "$dest/$p"
  basename "$dsc" >"$dest/$p/.unpacked"
  rm -f "$dest/${p}"_*.orig.tar.* "$dest/${p}"_*.orig.tar.*.asc
done
# The unpacked trees are all the build reads.
rm -rf "$dest/dl" "$apt_dir"
