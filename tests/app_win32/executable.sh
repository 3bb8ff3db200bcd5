#!/usr/bin/env bash
# Tavorin.exe as a Windows program: a GUI program (no console window), one static file that
# needs only DLLs every Windows has, with its manifest (common controls 6, per-monitor DPI
# awareness, no elevation) and the build's version in its version resource.
#
# Usage: executable.sh TAVORIN_EXE VERSION
set -euo pipefail
exe="$1"
version="$2"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
headers="$(x86_64-w64-mingw32-objdump -p "$exe")"
grep -q "Subsystem.*(Windows GUI)" <<<"$headers" || fail "not a GUI program"
system_dlls=(advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 kernel32 msvcrt ntdll ole32 oleaut32
  shell32 user32 userenv uxtheme version wininet wintrust ws2_32)
system_dll_names=" ${system_dlls[*]/%/.dll} "
while read -r dll; do
  [[ "$system_dll_names" == *" ${dll,,} "* ]] || fail "needs a DLL that Windows does not bring: $dll"
done < <(sed -n 's/^\tDLL Name: //p' <<<"$headers")
manifest="$(strings "$exe" | tr -d '\r')"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" ||
  fail "no common controls 6 in the manifest"
grep -q 'level="asInvoker"' <<<"$manifest" || fail "the manifest asks for elevation"
grep -q 'PerMonitorV2' <<<"$manifest" || fail "not per-monitor DPI aware"
strings -el "$exe" | grep -qx "$version" || fail "no version $version in the version resource"
echo "executable: ok"
