#!/usr/bin/env bash
# The Windows installer under Wine: a silent install puts Tavorin.exe, tavorin-cli.exe, the
# deployment file and the uninstaller under %LOCALAPPDATA%\Programs\Tavorin with a Start-menu
# entry; the installed program starts from there and reads the deployment file beside it; the
# silent uninstall removes the program, its Start-menu entry, the log-on start and the folder
# menu entries, and keeps the user's settings.
#
# Usage: installer.sh. Runs inside scripts/test-windows (a booted private prefix in WINEPREFIX,
# a display, TAVORIN_INSTALLER and TAVORIN_HOST_SERVER); exits 77 (skipped) without them.
set -euo pipefail
if [ -z "${TAVORIN_INSTALLER:-}" ] || [ -z "${TAVORIN_HOST_SERVER:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
  echo "skipped: needs WINEPREFIX, TAVORIN_INSTALLER and TAVORIN_HOST_SERVER (scripts/test-windows)"
  exit 77
fi
# shellcheck source=tests/app_win32/wine_test_lib.sh
source "$(dirname "$0")/wine_test_lib.sh"
work="$(mktemp -d /tmp/tavorin-installer.XXXXXX)"
profile="$WINEPREFIX/drive_c/users/$(id -un)"
dir="$profile/AppData/Local/Programs/Tavorin"
settings="$profile/AppData/Roaming/tavorin"
start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavorin.lnk"
cleanup() {
  end_children
  rm -rf "$work" "$settings" "$dir"
  forget_key
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
reg_has() { wine_quiet reg query "$@" >/dev/null 2>&1; }

forget_key
rm -rf "$settings" "$dir"
rc=0
timeout 120 env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$TAVORIN_INSTALLER" /S </dev/null >"$work/installer.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] ||
  fail "the installer ended with status $rc: $(cat "$work/installer.out")"
for f in Tavorin.exe tavorin-cli.exe deployment.json Uninstall.exe; do
  test -f "$dir/$f" || fail "not installed: $f"
done
test -f "$start_menu" || fail "no Start-menu entry"
reg_has 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavorin' /v UninstallString ||
  fail "no entry among the installed programs"

# The installed program, pointed at a server only by the deployment file beside it.
mkdir -p "$work/data"
echo "installer-test-key" >"$work/keys"
"$TAVORIN_HOST_SERVER" --data "$work/data" --listen 127.0.0.1:0 --api-key-file "$work/keys" \
  >"$work/server.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'http://127.0.0.1:[0-9]' "$work/server.out" || fail "the server did not start"
url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -n1)"
printf '{"default_server": "%s", "default_api_key": "installer-test-key", "old_servers": [], "update_base_url": ""}\n' \
  "$url" >"$dir/deployment.json"
env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$dir/Tavorin.exe" </dev/null >"$work/app.out" 2>&1 &
app=$!
pids+=("$app")
wait_for 30 grep -q "First-run setup completed" "$settings/app.log" || fail "the installed program did not start"
# Its registration reaches the server, with the key, both from the deployment file alone.
wait_for 30 grep -q "Registered " "$work/server.out" ||
  fail "the installed program did not take its server from the deployment file"
run_value="$(wine_quiet reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Tavorin 2>/dev/null | tr -d '\r')"
grep -qi 'AppData\\Local\\Programs\\Tavorin\\Tavorin.exe" --minimized' <<<"$run_value" ||
  fail "the log-on start does not name the installed program: $run_value"
reg_has 'HKCU\Software\Classes\Directory\shell\Tavorin' || fail "no folder menu entry"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

# The uninstaller copies itself elsewhere and returns at once: wait for its work.
wine_quiet "$dir/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller did not start"
wait_for 60 test ! -e "$dir" || fail "the program folder is still there"
test ! -e "$start_menu" || fail "the Start-menu entry is still there"
wait_for 10 bash -c "! env -u DBUS_SESSION_BUS_ADDRESS $WINE reg query 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run' /v Tavorin </dev/null" ||
  fail "the log-on start is still registered"
! reg_has 'HKCU\Software\Classes\Directory\shell\Tavorin' || fail "the folder menu entry is still there"
! reg_has 'HKCU\Software\Classes\Directory\Background\shell\Tavorin' ||
  fail "the folder background menu entry is still there"
! reg_has 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavorin' ||
  fail "still among the installed programs"
test -f "$settings/app.log" || fail "a silent uninstall removed the user's settings"
echo "installer: ok"
