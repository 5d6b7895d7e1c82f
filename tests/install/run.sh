#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack, its files and control fields, lintian, and the
# programs run from the package's own files (extracted, not installed) with the photo opened under Xvfb.
# Usage: tests/install/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/velumo-install-XXXXXX)
pass=0
fail=0
app_pgid=""
cleanup() {
  if [ -n "$app_pgid" ]; then kill -TERM -- "-$app_pgid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ok() { pass=$((pass + 1)); echo "ok: $*"; }
bad() { fail=$((fail + 1)); echo "FAILED: $*" >&2; }
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}

# 1. The package.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/pkg/velumo_*.deb)
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/velumo /usr/bin/velumo-crop \
  /usr/share/applications/velumo.desktop \
  /usr/share/icons/hicolor/scalable/apps/velumo.svg \
  /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/velumo.png \
  /usr/share/man/man1/velumo.1.gz /usr/share/man/man1/velumo-crop.1.gz \
  /usr/share/doc/velumo/copyright /usr/share/doc/velumo/changelog.gz; do
  check "package holds $f" grep -qxF "$f" "$work/files"
done
check "nothing outside /usr" bash -c "! grep -v '^/usr' '$work/files' | grep -qv '^/\$'"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libturbojpeg0 libtiff6 libpng16-16 libwebp7 libgif7; do
  check "depends on $lib" grep -q "\b$lib\b" <<<"$depends"
done

# lintian as root only warns that it runs as root; errors fail the test, warnings are shown.
if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  ok "lintian reports no error"
else
  bad "lintian reports errors"
fi
sed 's/^/  lintian: /' "$work/lintian.log"

# 2. The programs from the package's files.
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
check "velumo --version" bash -c "'$bin/velumo' --version | grep -qx 'velumo [0-9][0-9.]*'"
check "velumo-crop --version" bash -c "'$bin/velumo-crop' --version | grep -qx 'velumo-crop [0-9][0-9.]*'"
for page in velumo velumo-crop; do
  check "man page $page renders without warnings" \
    bash -c "[ -z \"\$(LC_ALL=C.UTF-8 man --warnings -l '$root/usr/share/man/man1/$page.1.gz' 2>&1 >/dev/null)\" ]"
done
check "desktop entry is valid" desktop-file-validate "$root/usr/share/applications/velumo.desktop"
# The page is compiled in: nothing may point back into the source or build tree.
for b in velumo velumo-crop; do
  check "$b names no path of the source or build tree" \
    bash -c "! strings '$bin/$b' | grep -qF -e '$src/' -e '$build/'"
done

# The batch tool in a find | velumo-crop -0 - pipeline.
mkdir -p "$work/photos/a b"
cp samples/scroll-column.jpg "$work/photos/a b/column one.jpg"
(cd "$work/photos" && find . -name '*.jpg' -print0 |
  "$bin/velumo-crop" --type scroll --json -0 - >"$work/crop.jsonl" 2>"$work/crop.err") && status=0 || status=$?
check "pipeline exits 0" [ "$status" = 0 ]
check "pipeline reports the photo" grep -q '"name":"column one.jpg"' "$work/crop.jsonl"
check "pipeline saved crops" bash -c "ls '$work/photos/a b/crop/'*.jpg >/dev/null"
check "pipeline summary" bash -c "tail -n 1 '$work/crop.err' | grep -q '^velumo-crop: summary: items=1 ok=1 failed=0 '"

# 3. The desktop entry's command with a photo, as the file manager starts it, under Xvfb: the page loads
# and the photo is opened and analysed. Every folder the program writes is a temporary one.
if ! command -v xvfb-run >/dev/null; then
  bad "xvfb-run is not installed"
else
  for d in home config data cache runtime; do mkdir -p "$work/env/$d"; done
  chmod 700 "$work/env/runtime"
  cp samples/scroll-column.jpg "$work/photos/photo.jpg"
  exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/velumo.desktop")
  read -r -a cmd <<<"${exec_line/\%F/photo.jpg}"
  log=$work/velumo.log
  (
    cd "$work/photos"
    export PATH="$bin:$PATH" HOME="$work/env/home" XDG_CONFIG_HOME="$work/env/config" \
      XDG_DATA_HOME="$work/env/data" XDG_CACHE_HOME="$work/env/cache" XDG_RUNTIME_DIR="$work/env/runtime" \
      VELUMO_SELFTEST=1
    exec setsid xvfb-run -a -s "-screen 0 1600x1000x24" "${cmd[@]}"
  ) >"$log" 2>&1 &
  app_pgid=$!
  # Bounded wait for the report of the opened files (the page reports after analysing, or gives up).
  for _ in $(seq 1 900); do
    grep -q 'velumo: start files' "$log" && break
    kill -0 "$app_pgid" 2>/dev/null || break
    sleep 0.2
  done
  kill -TERM -- "-$app_pgid" 2>/dev/null || true
  wait "$app_pgid" 2>/dev/null || true
  app_pgid=""
  if grep -q 'no display to open the window on\|Xvfb failed to start' "$log"; then
    bad "no X server could be started"
  else
    check "desktop command runs the packaged velumo" [ "${cmd[0]}" = velumo ]
    check "page loads" grep -q 'velumo: page loaded: http://127.0.0.1:' "$log"
    check "photo opened and analysed" \
      grep -q 'velumo: start files \[{"name":"photo.jpg","ready":true,"error":false,"found":true,"cols":[1-9]' "$log"
  fi
  if ((fail)); then sed 's/^/  velumo: /' "$log" >&2; fi
fi

echo "install: $pass passed, $fail failed"
((fail == 0))
