#!/usr/bin/env bash
# Makes the pictures of docs/ under Xvfb: main-window.png, the main window with projects of this
# PC and of the server, all in step; main-window-error.png, the same window after a sync that
# the server refused part of; settings-window.png, the settings window after "Prova
# connessione"; main-window-syncing.png, the window while "Sync ora" sends new files, with the
# progress bar in the status bar; and, when the Windows build is there (WIN_BUILD_DIR, default
# build-win), the same PC's window as Tavorin.exe under Wine: main-window-windows.png, and
# main-window-windows-syncing.png while it sends new files of its own. Two PCs share a private
# tavorin-server: "PC-Ufficio" pushes three projects with tavorin-cli, this PC has two folders
# of its own (one of them also on the server) and one configured folder that has gone missing.
# The syncing pictures reach the server through a relay that passes a fixed number of bytes a
# second, so that the sync lasts long enough to be seen on any machine. Needs xdotool (to press
# the buttons) and python3 (the relay).
set -euo pipefail
cd "$(dirname "$0")/.."
# The access key lives in a secret store: give the whole run a private bus with an unlocked
# keyring, and no display until the app's own virtual screen.
if [ -z "${TAVORIN_SHOT_SESSION:-}" ]; then
  export TAVORIN_SHOT_SESSION=1 XDG_RUNTIME_DIR
  XDG_RUNTIME_DIR="$(mktemp -d /tmp/tavorin-shot-run.XXXXXX)"
  # The inner shell expands its own variables.
  # shellcheck disable=SC2016
  exec env -u DISPLAY dbus-run-session -- bash -c '
    printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    exec bash "$0" "$@"' "$0" "$@"
fi
repo="$PWD"
build="${BUILD_DIR:-build}"
docs="${1:-$repo/docs}"
win_out="$docs/main-window-windows.png"
win_syncing_out="$docs/main-window-windows-syncing.png"
win_exe="$repo/${WIN_BUILD_DIR:-build-win}/src/app_win32/Tavorin.exe"
work="$(mktemp -d /tmp/tavorin-shot.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT

mkdir -p "$work/data"
(umask 077 && { echo "# keys"; openssl rand -hex 24; } >"$work/data/api-keys")
key="$(tail -n1 "$work/data/api-keys")"
# Requests up to 10 MiB: the error picture's file is too big for one.
"$build/src/server/tavorin-server" --data "$work/data" --listen 127.0.0.1:0 \
  --api-key-file "$work/data/api-keys" --max-body $((10 * 1024 * 1024)) >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -n1 || true)"
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/server.out" >&2; exit 1; }

# The slow way to the same server: at most $rate bytes a second each way.
rate=$((2 * 1024 * 1024))
cat >"$work/relay.py" <<'PY'
import socket, sys, threading, time
port, rate = int(sys.argv[1]), int(sys.argv[2])
listener = socket.create_server(("127.0.0.1", 0))
print("http://127.0.0.1:%d" % listener.getsockname()[1], flush=True)
def relay(src, dst):
    try:
        while data := src.recv(16384):
            dst.sendall(data)
            time.sleep(len(data) / rate)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", port))
    for a, b in ((client, server), (server, client)):
        threading.Thread(target=relay, args=(a, b), daemon=True).start()
PY
python3 "$work/relay.py" "${url##*:}" "$rate" >"$work/relay.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  slow_url="$(head -n1 "$work/relay.out")"
  [ -n "$slow_url" ] && break
  sleep 0.1
done
[ -n "$slow_url" ] || { cat "$work/relay.out" >&2; exit 1; }

pc() {  # pc NAME DIR: a settings folder and a home for one PC
  mkdir -p "$2/appdata/tavorin" "$2/home"
  touch "$2/appdata/tavorin/.installed"
  cat >"$2/appdata/tavorin/config.json" <<JSON
{"server": "$url", "api_key": "$key", "pc_name": "$1", "projects": {}, "sync_interval": 30}
JSON
}
cli() {  # cli DIR ARGS...: tavorin-cli as that PC
  local dir="$1"
  shift
  env -u DISPLAY APPDATA="$dir/appdata" HOME="$dir/home" "$build/src/cli/tavorin-cli" "$@" >/dev/null
}
files() {  # files FOLDER COUNT KIB: a project folder with some content
  mkdir -p "$1/src"
  for i in $(seq 1 "$2"); do head -c "$(($3 * 1024))" /dev/urandom | base64 >"$1/src/file$i.txt"; done
  echo "# $(basename "$1")" >"$1/README.md"
}

office="$work/office"
pc PC-Ufficio "$office"
for p in sito-vetrina:12:40 analisi-vendite:30:90 Tesi:5:300; do
  IFS=: read -r name count kib <<<"$p"
  files "$office/home/progetti/$name" "$count" "$kib"
  cli "$office" add "$office/home/progetti/$name"
done
cli "$office" sync

me="$work/me"
pc PC-Casa "$me"
files "$me/home/progetti/gestionale" 8 20
files "$me/home/progetti/app-mobile" 20 60
files "$me/home/progetti/Tesi" 5 300
cli "$me" add "$me/home/progetti/gestionale"
cli "$me" add "$me/home/progetti/app-mobile"
cli "$me" sync gestionale
mkdir -p "$me/home/progetti/vecchio-sito"
cli "$me" add "$me/home/progetti/vecchio-sito"
rm -rf "$me/home/progetti/vecchio-sito"

# The window alone fills the virtual screen: no window manager places it elsewhere. The first
# run shows the projects in step; before the second, a file of 9.5 MB joins "gestionale" (sent
# whole it makes a request the server refuses), the auto-sync pass 5 s after the start meets the
# refusal, and then the settings window is opened and its connection test run. Before the third,
# that file goes, "app-mobile" gains ten new files of 1.2 MB and the settings name the slow relay; "Sync
# ora" is pressed and the picture taken once the first batch has gone.
screen="720x620"
# The inner shell expands its own variables.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 ${screen}x24" sh -c '
  APPDATA="$1/appdata" HOME="$1/home" QT_QPA_PLATFORM=xcb "$2" &
  app=$!
  sleep 7
  import -window root "$3/main-window.png"
  kill $app
  wait $app
  head -c 7000000 /dev/urandom | base64 >"$1/home/progetti/gestionale/video.txt"
  APPDATA="$1/appdata" HOME="$1/home" QT_QPA_PLATFORM=xcb "$2" &
  app=$!
  sleep 9
  import -window root "$3/main-window-error.png"
  xdotool mousemove 410 577 click 1
  sleep 1
  settings=$(xdotool search --name "^Impostazioni$" | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$settings")"
  xdotool mousemove $((X + 60)) $((Y + HEIGHT - 25)) click 1
  sleep 2
  import -window "$settings" "$3/settings-window.png"
  kill $app
  wait $app
  rm "$1/home/progetti/gestionale/video.txt"
  mkdir -p "$1/home/progetti/app-mobile/media"
  for i in 1 2 3 4 5 6 7 8 9 10; do
    head -c 921600 /dev/urandom | base64 >"$1/home/progetti/app-mobile/media/clip$i.txt"
  done
  config="$1/appdata/tavorin/config.json"
  cp "$config" "$1/config.fast"
  jq --arg url "$4" ".server = \$url" "$1/config.fast" >"$config"
  APPDATA="$1/appdata" HOME="$1/home" QT_QPA_PLATFORM=xcb "$2" &
  app=$!
  sleep 3
  xdotool mousemove 227 545 click 1
  sleep 6
  import -window root "$3/main-window-syncing.png"
  kill $app
  wait $app
  mv "$1/config.fast" "$config"' \
  sh "$me" "$repo/$build/src/app/tavorin" "$docs" "$slow_url" >/dev/null 2>&1
echo "wrote $docs/main-window.png, main-window-error.png, settings-window.png, main-window-syncing.png"

[ -f "$win_exe" ] || exit 0
# The same PC as Tavorin.exe under Wine: the same server, key and projects, its folders reached
# through Wine's drive Z:. The Windows title bar is Wine's own (no window manager here).
jq --arg key "$key" '.api_key = $key | .projects |= with_entries(.value.path |= ("Z:" + gsub("/"; "\\")))' \
  "$me/appdata/tavorin/config.json" >"$work/windows-config.json"
# shellcheck source=scripts/wine-prefix.sh
. "$repo/scripts/wine-prefix.sh"
wine_private_prefix "$work/wine"
# The inner shell expands its own variables.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  . "$1/scripts/wine-prefix.sh"
  wine_boot_prefix
  settings="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/tavorin"
  mkdir -p "$settings"
  touch "$settings/.installed"
  cp "$2" "$settings/config.json"
  "$WINE" "$3" </dev/null >/dev/null 2>&1 &
  app=$!
  sleep 6
  window=$(xdotool search --name "^Tavorin v" | head -n1)
  import -window "$window" "$4"
  kill $app
  "$WINESERVER" -k
  # Then ten new files of its own in "gestionale", sent through the slow relay by "Sync ora".
  mkdir -p "$5/docs"
  for i in 1 2 3 4 5 6 7 8 9 10; do
    head -c 921600 /dev/urandom | base64 >"$5/docs/scan$i.txt"
  done
  cp "$settings/config.json" "$settings/../config.fast"
  jq --arg url "$6" ".server = \$url" "$settings/../config.fast" >"$settings/config.json"
  "$WINE" "$3" </dev/null >/dev/null 2>&1 &
  app=$!
  sleep 4
  window=$(xdotool search --name "^Tavorin v" | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 227)) $((Y + 569)) click 1
  sleep 6
  import -window "$window" "$7"
  kill $app
  "$WINESERVER" -k' bash "$repo" "$work/windows-config.json" "$win_exe" "$win_out" \
  "$me/home/progetti/gestionale" "$slow_url" "$win_syncing_out" >/dev/null 2>&1
echo "wrote $win_out, $win_syncing_out"
