#!/usr/bin/env bash
# End to end under Wine: Tavorin.exe as a Windows PC and tavorin-cli as a Linux PC sync one
# project through one tavorin-server, both ways. The Windows PC's first start writes its
# first-run entries into Wine's registry; a second start of Tavorin.exe with --add hands the
# folder to the running one, which asks before joining the server's project of that name and,
# answered yes, syncs it.
#
# Usage: end_to_end.sh TAVORIN_EXE PRESS_BUTTON_EXE. Runs inside scripts/test-windows (a booted private prefix
# in WINEPREFIX, a display, TAVORIN_HOST_SERVER and TAVORIN_HOST_CLI); exits 77 (skipped)
# without them.
set -euo pipefail
exe="$1"
press="$2"
if [ -z "${TAVORIN_HOST_SERVER:-}" ] || [ -z "${TAVORIN_HOST_CLI:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
  echo "skipped: needs WINEPREFIX, TAVORIN_HOST_SERVER and TAVORIN_HOST_CLI (scripts/test-windows)"
  exit 77
fi
# The Linux PC keeps its access key in a secret store: a private bus with an unlocked keyring.
if [ -z "${TAVORIN_E2E_SESSION:-}" ]; then
  export TAVORIN_E2E_SESSION=1 XDG_RUNTIME_DIR
  XDG_RUNTIME_DIR="$(mktemp -d /tmp/tavorin-e2e-run.XXXXXX)"
  # The inner shell expands its own variables.
  # shellcheck disable=SC2016
  exec dbus-run-session -- bash -c '
    printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    exec bash "$0" "$@"' "$0" "$@"
fi

# shellcheck source=tests/app_win32/wine_test_lib.sh
source "$(dirname "$0")/wine_test_lib.sh"
work="$(mktemp -d /tmp/tavorin-e2e.XXXXXX)"
win_user="$(id -un)"
win_profile="$WINEPREFIX/drive_c/users/$win_user"
win_settings="$win_profile/AppData/Roaming/tavorin"
cleanup() {
  end_children
  rm -rf "$work" "$win_settings" "$win_profile/progetti-e2e" "$win_profile/Desktop/Tavorin.lnk"
  forget_key
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- Windows PC's log:" >&2
  cat "$win_settings/app.log" >&2 2>/dev/null || true
  echo "--- Windows PC's settings:" >&2
  cat "$win_settings/config.json" >&2 2>/dev/null || true
  echo "--- second start's output:" >&2
  cat "$work/second.out" >&2 2>/dev/null || true
  exit 1
}
# The server.
mkdir -p "$work/data"
key="e2e-$(openssl rand -hex 16)"
echo "$key" >"$work/keys"
"$TAVORIN_HOST_SERVER" --data "$work/data" --listen 127.0.0.1:0 --api-key-file "$work/keys" \
  >"$work/server.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'http://127.0.0.1:[0-9]' "$work/server.out" || fail "the server did not start"
url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -n1)"

config() {  # config PC_NAME INTERVAL
  printf '{"server": "%s", "api_key": "%s", "pc_name": "%s", "projects": {}, "sync_interval": %s}\n' \
    "$url" "$key" "$1" "$2"
}

# The Linux PC pushes "ricette".
linux="$work/linux"
mkdir -p "$linux/appdata/tavorin" "$linux/home/progetti/ricette"
touch "$linux/appdata/tavorin/.installed"
config PC-Linux 30 >"$linux/appdata/tavorin/config.json"
cli() { env -u DISPLAY APPDATA="$linux/appdata" HOME="$linux/home" "$TAVORIN_HOST_CLI" "$@"; }
echo "pane e farina" >"$linux/home/progetti/ricette/pane.txt"
cli add "$linux/home/progetti/ricette" >/dev/null || fail "the Linux PC cannot add its project"

# The Windows PC: a first start (no marker), syncing every 2 seconds.
forget_key
rm -rf "$win_settings" "$win_profile/Desktop/Tavorin.lnk"
mkdir -p "$win_settings"
config PC-Win 2 >"$win_settings/config.json"
# Started without a shell function around it, so that the process to end is the program.
env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$exe" </dev/null >"$work/win.out" 2>&1 &
pids+=($!)
wait_for 30 test -e "$win_settings/.installed" || fail "the first run did not complete"
wait_for 30 grep -q "First-run setup completed" "$win_settings/app.log" ||
  fail "no first-run line in the log"

# The first-run entries: the desktop shortcut (made through cscript), and the log-on start and
# the folder menu entries, read back from Wine's registry.
test -s "$win_profile/Desktop/Tavorin.lnk" || fail "no desktop shortcut"
win_exe="$(wine_quiet winepath -w "$exe" 2>/dev/null | tr -d '\r')"
run_value="$(wine_quiet reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Tavorin 2>/dev/null | tr -d '\r')"
grep -qF "\"$win_exe\" --minimized" <<<"$run_value" || fail "autostart value: $run_value"
menu_command="$(wine_quiet reg query 'HKCU\Software\Classes\Directory\shell\Tavorin\command' /ve 2>/dev/null | tr -d '\r')"
grep -qF "\"$win_exe\" --add \"%V\"" <<<"$menu_command" || fail "context menu command: $menu_command"
wine_quiet reg query 'HKCU\Software\Classes\Directory\Background\shell\Tavorin\command' /ve \
  >/dev/null 2>&1 || fail "no context menu entry on folder backgrounds"

# A second start with --add hands the folder over and ends at once, with status 0.
win_folder="$win_profile/progetti-e2e/ricette"
mkdir -p "$win_folder"
win_folder_w="C:\\users\\$win_user\\progetti-e2e\\ricette"
timeout 30 env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$exe" --add "$win_folder_w" </dev/null \
  >"$work/second.out" 2>&1 || fail "the second start ended with status $?"
# The server already holds "ricette": the running one asks before joining it (IDYES is 6).
question="$(wine_quiet "$press" "Progetto gia sul server" 6 40 | tr -d '\r')" ||
  fail "no question before joining the server's project"
grep -q "ricette" <<<"$question" || fail "the question does not name the project: $question"
# The running one syncs it: the Linux PC's file arrives.
wait_for 30 grep -qx "pane e farina" "$win_folder/pane.txt" ||
  fail "the Linux PC's file did not reach the Windows PC"
grep -q "Sync ricette\|ricette" "$win_settings/config.json" || fail "the folder was not added"

# Windows to Linux: a new file on the Windows PC, pushed by its auto-sync, pulled by the Linux PC.
printf 'olio\r\n' >"$win_folder/condimenti.txt"
pulled() {
  cli sync ricette >/dev/null 2>&1 || true
  cmp -s "$win_folder/condimenti.txt" "$linux/home/progetti/ricette/condimenti.txt"
}
wait_for 60 pulled || fail "the Windows PC's file did not reach the Linux PC"

# Linux to Windows again: a change on the Linux PC, pulled by the Windows PC's auto-sync.
echo "pane, farina e lievito" >"$linux/home/progetti/ricette/pane.txt"
cli sync ricette >/dev/null || fail "the Linux PC cannot sync"
wait_for 60 grep -qx "pane, farina e lievito" "$win_folder/pane.txt" ||
  fail "the Linux PC's change did not reach the Windows PC"
echo "end to end: ok"
