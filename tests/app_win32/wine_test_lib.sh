# Sourced by the scripts that drive Tavorin.exe under Wine inside scripts/test-windows (a booted
# private prefix in WINEPREFIX and a display): the calls they all make.
#
#   wine_quiet ARGS...        runs a Windows program without the session bus and standard input
#   forget_key                removes the access key an earlier run left in the prefix's
#                             credential store (Wine keeps it in the registry)
#   wait_for SECONDS CMD...   polls every 0.1 s until the command succeeds; false at the limit
#   end_children              kills the processes whose ids the script put in `pids`, and waits

WINE=/usr/lib/wine/wine64
pids=()

wine_quiet() { env -u DBUS_SESSION_BUS_ADDRESS "$WINE" "$@" </dev/null; }

forget_key() {
  wine_quiet reg delete "HKCU\\Software\\Wine\\Credential Manager\\Generic: Tavorin/sync-server:C:_users_$(id -un)_AppData_Roaming_tavorin" /f >/dev/null 2>&1 || true
}

wait_for() {
  local limit=$(($1 * 10))
  shift
  for _ in $(seq 1 "$limit"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

end_children() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
