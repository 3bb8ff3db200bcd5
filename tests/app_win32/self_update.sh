#!/usr/bin/env bash
# Self-update end to end under Wine: a signed Tavorin.exe finds a newer release on its update
# service (a tavorin-server on the Linux side), asks the user (answered "Si" by a helper, as a
# user would click it), downloads the new executable, checks that it carries the same
# publisher's signature, swaps the files (the old one kept as Tavorin.exe.old), starts the new
# one, which removes the backup.
#
# Usage: self_update.sh TAVORIN_EXE PRESS_BUTTON_EXE. Runs inside scripts/test-windows (a booted
# private prefix in WINEPREFIX, a display, TAVORIN_HOST_SERVER); exits 77 (skipped) without them.
set -euo pipefail
exe="$1"
press="$2"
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
cleanup() {
  # The restarted program is not a child of this script.
  wine_quiet taskkill /f /im Tavorin.exe >/dev/null 2>&1 || true
  end_children
  rm -rf "$work" "$dir" "$settings"
  forget_key
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$settings/app.log" >&2 2>/dev/null || true
  exit 1
}

# One publisher's code-signing certificate; the running copy and the release both carry it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cs.key" -out "$work/cs.crt" -days 30 \
  -subj "/CN=Tavorin Test Publisher" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
mkdir -p "$dir" "$work/releases"
osslsigncode sign -certs "$work/cs.crt" -key "$work/cs.key" -n Tavorin -h sha256 \
  -in "$exe" -out "$dir/Tavorin.exe" >/dev/null
osslsigncode sign -certs "$work/cs.crt" -key "$work/cs.key" -n Tavorin -h sha256 \
  -i https://example.org/new-release -in "$exe" -out "$work/releases/Tavorin.exe" >/dev/null
cp "$dir/Tavorin.exe" "$work/old.exe"
cmp -s "$work/old.exe" "$work/releases/Tavorin.exe" && fail "the two signed copies are alike"
printf '{"version": "9.9.9", "file": "Tavorin.exe", "changelog": "Prova di aggiornamento"}\n' \
  >"$work/releases/release.json"

mkdir -p "$work/data"
echo "update-test-key" >"$work/keys"
"$TAVORIN_HOST_SERVER" --data "$work/data" --listen 127.0.0.1:0 --api-key-file "$work/keys" \
  --releases "$work/releases" >"$work/server.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'http://127.0.0.1:[0-9]' "$work/server.out" || fail "the server did not start"
url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -n1)"
printf '{"default_server": "%s", "default_api_key": "update-test-key", "old_servers": [], "update_base_url": "%s"}\n' \
  "$url" "$url" >"$dir/deployment.json"
forget_key
rm -rf "$settings"
mkdir -p "$settings"
touch "$settings/.installed"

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
test ! -e "$dir/Tavorin.exe.new" || fail "the download was left beside the program"
# The new program has started and removes the old one's backup.
wait_for 30 grep -q "Cleaned up old backup" "$settings/app.log" || fail "the new program did not start"
wait_for 10 test ! -e "$dir/Tavorin.exe.old" || fail "the backup is still there"
echo "self-update: ok"
