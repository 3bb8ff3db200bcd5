#!/usr/bin/env bash
# Self-update end to end under Wine. First an unsigned Tavorin.exe: it finds a newer release but
# cannot verify one, so it says so in the status line and the log and asks nothing. Then a
# signed Tavorin.exe beside a signed tavorin-cli.exe, its deployment naming the publisher's
# certificate thumbprint: it finds release 9.9.9 on its update service (a tavorin-server on the
# Linux side), asks the user (answered "Si" by a helper, as a user would click it), downloads
# both executables, checks their signatures and version resources, swaps them (the old ones
# kept as *.old), records 9.9.9 in the uninstall entry and starts the new one, which removes the
# backups.
#
# Usage: self_update.sh TAVORIN_EXE CLI_EXE PRESS_BUTTON_EXE NEXT_RELEASE_DIR. Runs inside
# scripts/test-windows (a booted private prefix in WINEPREFIX, a display, TAVORIN_HOST_SERVER);
# exits 77 (skipped) without them.
set -euo pipefail
exe="$1"
cli="$2"
press="$3"
next="$4"
if [ -z "${TAVORIN_HOST_SERVER:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
  echo "skipped: needs WINEPREFIX and TAVORIN_HOST_SERVER (scripts/test-windows)"
  exit 77
fi
# shellcheck source=tests/app_win32/wine_test_lib.sh
source "$(dirname "$0")/wine_test_lib.sh"
work="$(mktemp -d /tmp/tavorin-update.XXXXXX)"
profile="$WINEPREFIX/drive_c/users/$(id -un)"
dir="$profile/AppData/Local/Programs/TavorinUpdateTest"
settings="$profile/AppData/Roaming/tavorin"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavorin'
cleanup() {
  # The restarted program is not a child of this script.
  wine_quiet taskkill /f /im Tavorin.exe >/dev/null 2>&1 || true
  end_children
  wine_quiet reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
  rm -rf "$work" "$dir" "$settings"
  forget_key
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$settings/app.log" >&2 2>/dev/null || true
  exit 1
}
fresh_settings() {
  forget_key
  rm -rf "$settings"
  mkdir -p "$settings"
  touch "$settings/.installed"
}
sign() {  # in out [extra osslsigncode options]
  local in="$1" out="$2"
  rm -f "$out"
  shift 2
  osslsigncode sign -certs "$work/cs.crt" -key "$work/cs.key" -n Tavorin -h sha256 "$@" \
    -in "$in" -out "$out" >/dev/null
}

# One publisher's code-signing certificate; the running copies and the release carry it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cs.key" -out "$work/cs.crt" -days 30 \
  -subj "/CN=Tavorin Test Publisher" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
thumbprint="$(openssl x509 -in "$work/cs.crt" -outform DER | sha256sum | cut -d' ' -f1)"
mkdir -p "$dir" "$work/releases"
sign "$next/Tavorin.exe" "$work/releases/Tavorin.exe" -i https://example.org/new-release
sign "$next/tavorin-cli.exe" "$work/releases/tavorin-cli.exe"
printf '{"version": "9.9.9", "file": "Tavorin.exe", "cli_file": "tavorin-cli.exe", "changelog": "Prova di aggiornamento"}\n' \
  >"$work/releases/release.json"

mkdir -p "$work/data"
echo "update-test-key" >"$work/keys"
"$TAVORIN_HOST_SERVER" --data "$work/data" --listen 127.0.0.1:0 --api-key-file "$work/keys" \
  --releases "$work/releases" >"$work/server.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'http://127.0.0.1:[0-9]' "$work/server.out" || fail "the server did not start"
url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -n1)"
deployment() {  # signers (a JSON list)
  printf '{"default_server": "%s", "default_api_key": "update-test-key", "old_servers": [], "update_base_url": "%s", "update_signer_sha256": %s}\n' \
    "$url" "$url" "$1" >"$dir/deployment.json"
}

# An unsigned build that names no publisher: no question, a word in the log, nothing replaced.
cp "$exe" "$dir/Tavorin.exe"
deployment '[]'
fresh_settings
env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$dir/Tavorin.exe" </dev/null >"$work/app.out" 2>&1 &
unsigned_pid=$!
wait_for 40 grep -q "Update 9.9.9 not offered: this build carries no valid signature" \
  "$settings/app.log" || fail "the unsigned build did not say why it offers nothing"
if wine_quiet "$press" "Aggiornamento disponibile" 6 3 >/dev/null 2>&1; then
  fail "the unsigned build offered an update it cannot verify"
fi
cmp -s "$dir/Tavorin.exe" "$exe" || fail "the unsigned build replaced itself"
wine_quiet taskkill /f /im Tavorin.exe >/dev/null 2>&1 || true
kill "$unsigned_pid" 2>/dev/null || true
wait "$unsigned_pid" 2>/dev/null || true

# The signed build of the installer: signed programs, an uninstall entry at the running version.
sign "$exe" "$dir/Tavorin.exe"
sign "$cli" "$dir/tavorin-cli.exe"
cp "$dir/Tavorin.exe" "$work/old.exe"
cmp -s "$work/old.exe" "$work/releases/Tavorin.exe" && fail "the two releases are alike"
deployment "[\"$thumbprint\"]"
wine_quiet reg add "$uninstall_key" /v DisplayVersion /d 2.2.0 /f >/dev/null
fresh_settings

env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$dir/Tavorin.exe" </dev/null >"$work/app.out" 2>&1 &
pids+=($!)
# The offer comes ten seconds after the start.
question="$(wine_quiet "$press" "Aggiornamento disponibile" 6 40 | tr -d '\r')" ||
  fail "no update offer"
grep -qx "Nuova versione disponibile: v9.9.9" <<<"$question" || fail "offer: $question"
grep -qx "Versione attuale: v2.2.0" <<<"$question" || fail "offer: $question"
grep -qx "Prova di aggiornamento" <<<"$question" || fail "offer: $question"

wait_for 60 grep -q "Update downloaded, restarting..." "$settings/app.log" || fail "no swap"
cmp -s "$dir/Tavorin.exe" "$work/releases/Tavorin.exe" || fail "the new executable is not in place"
cmp -s "$dir/tavorin-cli.exe" "$work/releases/tavorin-cli.exe" ||
  fail "tavorin-cli.exe did not come along"
test ! -e "$dir/Tavorin.exe.new" || fail "the download was left beside the program"
wine_quiet reg query "$uninstall_key" /v DisplayVersion | tr -d '\r' | grep -q "9\.9\.9" ||
  fail "the uninstall entry still names the old version"
# The new program has started and removes the old ones' backups.
wait_for 30 grep -q "Cleaned up old backup" "$settings/app.log" || fail "the new program did not start"
wait_for 10 test ! -e "$dir/Tavorin.exe.old" || fail "the backup is still there"
test ! -e "$dir/tavorin-cli.exe.old" || fail "the cli's backup is still there"
echo "self-update: ok"
