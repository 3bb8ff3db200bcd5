# Sourced by the scripts that run Tavorin.exe under Wine (scripts/test-windows, the screenshot
# and the benchmarks): a private Wine prefix set up the way the tests need it.
#
#   wine_private_prefix DIR   exports HOME and WINEPREFIX under DIR and Wine's quiet settings
#   wine_boot_prefix          boots the prefix (inside an X display) and applies the settings

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_private_prefix() {
  # Wine links the prefix's profile folders into $HOME: a private one keeps the user's untouched.
  export HOME="$1/home" WINEPREFIX="$1/prefix" WINEDEBUG=-all WINEARCH=win64
  # Wine's Recycle Bin is the freedesktop Trash of this home, which Wine makes only where the
  # data folder is there, as it is in a desktop user's home.
  mkdir -p "$HOME/.local/share"
  # No Mono or Gecko installer dialogs, no menu entries written for the host desktop.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DBUS_SESSION_BUS_ADDRESS
}

wine_boot_prefix() {
  # Booted to the end first: a program started while the prefix boots waits for the boot.
  "$WINE" wineboot --init </dev/null >/dev/null 2>&1
  "$WINESERVER" -w </dev/null >/dev/null 2>&1
  local reg="$WINEPREFIX/tavorin-test.reg"
  # Managed=N: Wine draws its own window frames, so hiding a window does not wait 2 s for a
  # window manager that is not there. Wine's debugger hook runs winedbg on a crash, which then
  # exits with status 0 (without a Debugger value too: winedbg is the default); a debugger that
  # cannot start makes a crash end with status 5 instead. Segoe UI, the look's font, is DejaVu
  # Sans here.
  cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"="no-debugger-in-tests"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"Segoe UI"="DejaVu Sans"
REG
  cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
    "$WINEPREFIX/drive_c/windows/Fonts/"
  "$WINE" regedit /S "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1
  "$WINESERVER" -w </dev/null >/dev/null 2>&1
}
