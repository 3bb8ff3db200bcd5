#!/usr/bin/env bash
# The Windows installer under Wine: a silent install puts Tavorin.exe, tavorin-cli.exe, the
# deployment file and the uninstaller under %LOCALAPPDATA%\Programs\Tavorin with a Start-menu
# entry; the installed program starts from there, reads the deployment file beside it and makes
# what the installer's choices allow (here: no desktop shortcut). The silent uninstall, with the
# program running, ends it, removes the program, its Start-menu entry, the log-on start and the
# folder menu entries, and keeps the user's settings; a reinstall then sets the entries up again;
# an install over a running program ends it first; an uninstall that removes the settings
# removes the stored access key too.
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
timeout 120 env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$TAVORIN_INSTALLER" /S /NOSHORTCUT </dev/null >"$work/installer.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] ||
  fail "the installer ended with status $rc: $(cat "$work/installer.out")"
for f in Tavorin.exe tavorin-cli.exe deployment.json install-choices.json Uninstall.exe; do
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
start_app() {
  env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$dir/Tavorin.exe" </dev/null >>"$work/app.out" 2>&1 &
  app=$!
  pids+=("$app")
}
desktop_link="$profile/Desktop/Tavorin.lnk"
rm -f "$desktop_link"
start_app
wait_for 30 grep -q "First-run setup completed" "$settings/app.log" || fail "the installed program did not start"
# Its registration reaches the server, with the key, both from the deployment file alone.
wait_for 30 grep -q "Registered " "$work/server.out" ||
  fail "the installed program did not take its server from the deployment file"
run_value="$(wine_quiet reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Tavorin 2>/dev/null | tr -d '\r')"
grep -qi 'AppData\\Local\\Programs\\Tavorin\\Tavorin.exe" --minimized' <<<"$run_value" ||
  fail "the log-on start does not name the installed program: $run_value"
reg_has 'HKCU\Software\Classes\Directory\shell\Tavorin' || fail "no folder menu entry"
test ! -e "$desktop_link" || fail "a desktop shortcut the installer was told not to make"
grep -q "Desktop shortcut" "$settings/app.log" && fail "the first run considered the declined shortcut"

# The uninstaller, the program running as it normally is: the program ends and stays ended.
# The uninstaller copies itself elsewhere and returns at once: wait for its work.
wine_quiet "$dir/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller did not start"
wait_for 60 test ! -e "$dir" || fail "the program folder is still there"
wait_for 30 bash -c "! kill -0 $app 2>/dev/null" || fail "the running program outlived the uninstall"
grep -q "Quitting: asked by another start" "$settings/app.log" || fail "the program was not asked to end"
rm -f "$settings/hashes.json"
test ! -e "$start_menu" || fail "the Start-menu entry is still there"
wait_for 10 bash -c "! env -u DBUS_SESSION_BUS_ADDRESS $WINE reg query 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run' /v Tavorin </dev/null" ||
  fail "the log-on start is still registered"
! reg_has 'HKCU\Software\Classes\Directory\shell\Tavorin' || fail "the folder menu entry is still there"
! reg_has 'HKCU\Software\Classes\Directory\Background\shell\Tavorin' ||
  fail "the folder background menu entry is still there"
! reg_has 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavorin' ||
  fail "still among the installed programs"
test -f "$settings/app.log" || fail "a silent uninstall removed the user's settings"
test ! -e "$settings/.installed" || fail "the first-run marker outlived what it stood for"
sleep 2
test ! -e "$settings/hashes.json" || fail "something still writes the settings after the uninstall"

# A reinstall over kept settings sets up again what the first run made (both choices on now).
timeout 120 env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$TAVORIN_INSTALLER" /S </dev/null >>"$work/installer.out" 2>&1 ||
  fail "the reinstall failed"
printf '{"default_server": "%s", "default_api_key": "installer-test-key", "old_servers": [], "update_base_url": ""}\n' \
  "$url" >"$dir/deployment.json"
# A key typed into the settings: the program moves it into the Credential Manager.
printf '{"server": "%s", "api_key": "installer-test-key"}\n' "$url" >"$settings/config.json"
start_app
wait_for 30 bash -c "grep -c 'First-run setup completed' '$settings/app.log' | grep -qx 2" ||
  fail "the reinstalled program did not set itself up again"
reg_has 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Tavorin || fail "no log-on start after the reinstall"
reg_has 'HKCU\Software\Classes\Directory\shell\Tavorin' || fail "no folder menu entry after the reinstall"
test -s "$desktop_link" || fail "no desktop shortcut after the reinstall"
# The key the program keeps in the Credential Manager, per settings folder.
key_entry="HKCU\\Software\\Wine\\Credential Manager\\Generic: Tavorin/sync-server:C:_users_$(id -un)_AppData_Roaming_tavorin"
wait_for 30 bash -c "! grep -q api_key '$settings/config.json'" ||
  fail "the key did not move into the Credential Manager"

# Installing over the running program ends it before the files are replaced.
timeout 120 env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$TAVORIN_INSTALLER" /S </dev/null >>"$work/installer.out" 2>&1 ||
  fail "the install over the running program failed"
wait_for 30 bash -c "! kill -0 $app 2>/dev/null" || fail "the install left the old program running"

# An uninstall told to remove the settings removes the stored access key with them.
wine_quiet reg query "$key_entry" >/dev/null 2>&1 || fail "no stored access key to remove: $key_entry"
wine_quiet "$dir/Uninstall.exe" /S /REMOVESETTINGS >/dev/null 2>&1 || fail "the uninstaller did not start"
wait_for 60 test ! -e "$dir" || fail "the program folder is still there"
wait_for 10 test ! -e "$settings" || fail "the settings are still there"
! wine_quiet reg query "$key_entry" >/dev/null 2>&1 || fail "the stored access key outlived the settings"
echo "installer: ok"
