#!/usr/bin/env bash
# Builds the example game against an installed Kelo and plays it against
# `kelo serve` under Xvfb: login (a new account), the user centre and one
# sandbox Alipay payment, then checks every callback the game prints.
#   examples/game/check.sh PREFIX WORKDIR
# PREFIX: where Kelo is installed; WORKDIR: a folder for the build, the
# settings, the server's data and the logs (created when missing).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: examples/game/check.sh PREFIX WORKDIR" >&2
  exit 2
fi
PREFIX="$(cd "$1" && pwd)"
mkdir -p "$2"
WORK="$(cd "$2" && pwd)"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
say() { echo "example-game: $*"; }

say "building against $PREFIX"
cmake -S "$HERE" -B "$WORK/build" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-std=c++17 -fno-rtti -Wall -Wextra -Werror" >"$WORK/configure.log" 2>&1 ||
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
cp "$HERE/autopilot/autopilot.js" "$WORK/templates/common/autopilot.js"
mkdir -p "$WORK/templates/sandbox"
cp "$HERE/autopilot/cashier.js" "$WORK/templates/sandbox/cashier.js"
for page in "$WORK"/templates/default/*.html "$WORK"/templates/tmp5/*.html; do
  sed -i 's#</body>#<script src="autopilot.js"></script></body>#' "$page"
done

"$PREFIX/bin/kelo" serve --settings "$WORK/dev/settings.json" --templates "$WORK/templates" --port "$PORT" \
  --log "$WORK/server-requests.log" >"$WORK/server.log" 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true; wait $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q "listening on" "$WORK/server.log" && break
  kill -0 $SERVER 2>/dev/null || { cat "$WORK/server.log"; exit 1; }
  sleep 0.1
done

say "playing (log: $WORK/game.log)"
RUN=(timeout 180 "$WORK/build/kelo-example-game" "$WORK/dev/settings.json")
if [ -z "${DISPLAY:-}" ]; then RUN=(xvfb-run -a -s "-screen 0 1280x800x24" "${RUN[@]}"); fi
status=0
XDG_DATA_HOME="$WORK/xdg" "${RUN[@]}" >"$WORK/game.log" 2>"$WORK/game-stderr.log" || status=$?

expected=(
  "started with Kelo"
  "screen shown login"
  "login user=ex"
  "events queued"
  "last screen closed"
  "screen shown usercenter"
  "user centre closed"
  "events committed"
  "screen shown pay"
  "pay result channel=alipay status=9000 signature=valid order=[0-9a-f]\{32\} paid$"
  "finished"
)
missing=0
for line in "${expected[@]}"; do
  grep -q "^kelo-example: $line" "$WORK/game.log" || { say "missing: $line"; missing=1; }
done
if grep -q "^kelo-example: failure" "$WORK/game.log"; then
  grep "^kelo-example: failure" "$WORK/game.log"
  missing=1
fi
if [ $status -ne 0 ] || [ $missing -ne 0 ]; then
  say "FAILED (exit $status)"
  cat "$WORK/game.log"
  tail -n 30 "$WORK/game-stderr.log"
  exit 1
fi
# The game's events, as the server stored them.
"$PREFIX/bin/kelo" logs --settings "$WORK/dev/settings.json" >"$WORK/logs.jsonl" 2>"$WORK/logs-stderr.log" ||
  { say "FAILED: kelo logs"; cat "$WORK/logs-stderr.log"; exit 1; }
if ! python3 "$HERE/stored_events.py" "$WORK/logs.jsonl" example_login=level=1 example_tutorial_done= \
    example_shop_opened=from=usercenter; then
  say "FAILED: the game's events are not all stored"
  exit 1
fi
say "login, user centre, payment and the game's events passed"
