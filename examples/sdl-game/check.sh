#!/usr/bin/env bash
# Builds the SDL2 example game against an installed Kelo and plays it against
# `kelo serve` on the current X display (with openbox and xcompmgr when they
# are there): login (a new account), the user centre and one sandbox Alipay
# payment, driven by the pages' autopilot of examples/game; then checks every
# callback the game printed and that it drew frames every second.
#   examples/sdl-game/check.sh PREFIX WORKDIR      (under xvfb-run without a display)
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: examples/sdl-game/check.sh PREFIX WORKDIR" >&2
  exit 2
fi
PREFIX="$(cd "$1" && pwd)"
mkdir -p "$2"
WORK="$(cd "$2" && pwd)"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
say() { echo "sdl-game: $*"; }

say "building against $PREFIX (C99, warnings as errors)"
cmake -S "$HERE" -B "$WORK/build" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$WORK/configure.log" 2>&1 ||
  { tail -n 30 "$WORK/configure.log"; exit 1; }
cmake --build "$WORK/build" -j"${JOBS:-$(nproc)}" >"$WORK/build.log" 2>&1 || { tail -n 30 "$WORK/build.log"; exit 1; }

say "settings, templates with the autopilot, server"
rm -rf "$WORK/dev" "$WORK/templates" "$WORK/xdg"
"$PREFIX/bin/kelo" init-dev "$WORK/dev" >/dev/null
PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 - "$WORK/dev/settings.json" "$PORT" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
settings = json.load(open(path))
settings["api_base_url"] = "https://127.0.0.1:" + port
settings["keychain_backend"] = "file"
json.dump(settings, open(path, "w"), indent=2)
PY
cp -r "$ROOT/templates" "$WORK/templates"
cp "$ROOT/examples/game/autopilot/autopilot.js" "$WORK/templates/common/autopilot.js"
mkdir -p "$WORK/templates/sandbox"
cp "$ROOT/examples/game/autopilot/cashier.js" "$WORK/templates/sandbox/cashier.js"
for page in "$WORK"/templates/default/*.html "$WORK"/templates/tmp5/*.html; do
  sed -i 's#</body>#<script src="autopilot.js"></script></body>#' "$page"
done

PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
"$PREFIX/bin/kelo" serve --settings "$WORK/dev/settings.json" --templates "$WORK/templates" --port "$PORT" \
  >"$WORK/server.log" 2>&1 &
SERVER=$!
PIDS+=("$SERVER")
for _ in $(seq 1 100); do
  grep -q "listening on" "$WORK/server.log" && break
  kill -0 $SERVER 2>/dev/null || { cat "$WORK/server.log"; exit 1; }
  sleep 0.1
done
# A window manager keeps the SDK's window above the game's; a compositing
# manager lets the game show around the page's card.
if command -v openbox >/dev/null; then openbox --sm-disable >/dev/null 2>&1 & PIDS+=("$!"); fi
if command -v xcompmgr >/dev/null; then xcompmgr >/dev/null 2>&1 & PIDS+=("$!"); fi

say "playing (log: $WORK/game.log)"
status=0
# On a session bus of its own when it can, as on a desktop.
BUS=()
if command -v dbus-run-session >/dev/null; then BUS=(dbus-run-session --); fi
XDG_DATA_HOME="$WORK/xdg" "${BUS[@]}" timeout 180 "$WORK/build/kelo-sdl-game" "$WORK/dev/settings.json" \
  >"$WORK/game.log" 2>"$WORK/game-stderr.log" || status=$?

expected=(
  "window 0x[0-9a-f]*$"
  "started$"
  "screen shown login$"
  "login user=ex"
  "last screen closed$"
  "screen shown usercenter$"
  "user centre closed$"
  "screen shown pay$"
  "pay result channel=alipay status=9000 signature=valid order=[0-9a-f]\{32\} paid$"
  "frames total="
  "finished$"
)
missing=0
for line in "${expected[@]}"; do
  grep -aq "^kelo-sdl: $line" "$WORK/game.log" || { say "missing: $line"; missing=1; }
done
if grep -aq "^kelo-sdl: failure" "$WORK/game.log"; then
  grep -a "^kelo-sdl: failure" "$WORK/game.log"
  missing=1
fi
# The game drew all along: no second without frames.
if grep -aq "^kelo-sdl: second frames=0 " "$WORK/game.log"; then
  say "a second without a frame"
  missing=1
fi
if [ $status -ne 0 ] || [ $missing -ne 0 ]; then
  say "FAILED (exit $status)"
  cat "$WORK/game.log"
  tail -n 30 "$WORK/game-stderr.log"
  exit 1
fi
say "$(grep -a '^kelo-sdl: frames total=' "$WORK/game.log" | sed 's/^kelo-sdl: //')"
say "login, user centre and payment over the SDL window passed"
