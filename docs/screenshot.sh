#!/usr/bin/env bash
# Makes the pictures of docs/ under Xvfb: main-window.png, the main window with projects of this
# PC and of the server, all in step; main-window-error.png, the same window after a sync that
# the server refused part of; settings-window.png, the settings window after "Prova
# connessione"; and, when the Windows build is there (WIN_BUILD_DIR, default build-win), the
# same PC's window as Tavorin.exe under Wine: main-window-windows.png. Two PCs share a private
# tavorin-server: "PC-Ufficio" pushes three projects with tavorin-cli, this PC has two folders of its own (one of them also on the server) and one
# configured folder that has gone missing. Needs xdotool to open the settings window.
set -euo pipefail
cd "$(dirname "$0")/.."
# The access key lives in a secret store: give the whole run a private bus with an unlocked
# keyring, and no display until the app's own virtual screen.
if [ -z "${TAVORIN_SHOT_SESSION:-}" ]; then
  export TAVORIN_SHOT_SESSION=1 XDG_RUNTIME_DIR
  XDG_RUNTIME_DIR="$(mktemp -d /tmp/tavorin-shot-run.XXXXXX)"
  exec env -u DISPLAY dbus-run-session -- bash -c '
    printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    exec bash "$0" "$@"' "$0" "$@"
fi
repo="$PWD"
build="${BUILD_DIR:-build}"
docs="${1:-$repo/docs}"
win_out="$docs/main-window-windows.png"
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
"$build/src/server/tavorin-server" --data "$work/data" --listen 127.0.0.1:0 \
  --api-key-file "$work/data/api-keys" >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -n1 || true)"
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/server.out" >&2; exit 1; }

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
# run shows the projects in step; before the second, a file whose name holds a tab (which the
# server refuses) joins "gestionale", the auto-sync pass 5 s after the start meets the refusal,
# and then the settings window is opened and its connection test run.
screen="720x620"
xvfb-run -a -s "-screen 0 ${screen}x24" sh -c '
  APPDATA="$1/appdata" HOME="$1/home" QT_QPA_PLATFORM=xcb "$2" &
  app=$!
  sleep 7
  import -window root "$3/main-window.png"
  kill $app
  wait $app
  printf "x\n" >"$1/home/progetti/gestionale/nota	tab.txt"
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
  kill $app' sh "$me" "$repo/$build/src/app/tavorin" "$docs" >/dev/null 2>&1
echo "wrote $docs/main-window.png, main-window-error.png, settings-window.png"

[ -f "$win_exe" ] || exit 0
# The same PC as Tavorin.exe under Wine: the same server, key and projects, its folders reached
# through Wine's drive Z:. The Windows title bar is Wine's own (no window manager here).
jq --arg key "$key" '.api_key = $key | .projects |= with_entries(.value.path |= ("Z:" + gsub("/"; "\\")))' \
  "$me/appdata/tavorin/config.json" >"$work/windows-config.json"
# shellcheck source=scripts/wine-prefix.sh
. "$repo/scripts/wine-prefix.sh"
wine_private_prefix "$work/wine"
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
  import -window "$(xdotool search --name "^Tavorin v" | head -n1)" "$4"
  kill $app
  "$WINESERVER" -k' bash "$repo" "$work/windows-config.json" "$win_exe" "$win_out" >/dev/null 2>&1
echo "wrote $win_out"
