#!/usr/bin/env bash
# Two PCs end to end: tavorin-cli.exe under Wine and the Linux tavorin-cli add, sync and import
# projects through a tavorin-server on loopback, and every file arrives byte for byte, in both
# directions; once over plain HTTP and once over HTTPS with a test CA that only the Windows side
# trusts (the Windows PC talks to https://localhost, the Linux PC to a plain server on the same
# data).
#
# Usage: wine_two_pcs.sh WINDOWS_CLI TRUST_ROOT_EXE LINUX_CLI LINUX_SERVER
# Runs in the booted Wine prefix that WINEPREFIX names (scripts/test-windows makes one).
set -euo pipefail
win_cli="$1" trust_root="$2" linux_cli="$3" linux_server="$4"
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?a booted Wine prefix}"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS

scratch="$(mktemp -d /tmp/tavorin-two-pcs.XXXXXX)"
# start_server runs in a command substitution, a subshell: the ids of its servers go to a file.
cleanup() {
  if [ -f "$scratch/server.pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$scratch/server.pids"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "wine_two_pcs: $*" >&2
  for log in "$scratch"/*/server.out "$win_profile/AppData/Roaming/tavorin/app.log" \
    "$scratch"/*/linux/appdata/tavorin/app.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# Wine's services, started by the first program of a prefix, would keep this script's pipes
# open: they start here, with their descriptors elsewhere.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

win_profile="$WINEPREFIX/drive_c/users/$(id -un)"
z_path() { printf 'Z:%s' "${1//\//\\}"; }
win() { "$wine" "$win_cli" "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
lin() { env APPDATA="$run/linux/appdata" HOME="$run/linux/home" "$linux_cli" "$@" </dev/null 2>&1; }

# A server on a free loopback port; prints its port.
start_server() {
  local out="$1"
  shift
  "$linux_server" --data "$run/data" --api-key-file "$run/keys" --listen 127.0.0.1:0 "$@" \
    >"$out" 2>&1 &
  echo $! >>"$scratch/server.pids"
  for _ in $(seq 1 200); do
    if grep -q "listening on" "$out"; then
      sed -n 's/.*listening on [a-z]*:\/\/[^:]*:\([0-9]*\).*/\1/p' "$out"
      return
    fi
    sleep 0.05
  done
  fail "tavorin-server did not start: $(cat "$out")"
}

config() {  # config.json for one PC
  printf '{"server": "%s", "api_key": "%s", "pc_name": "%s", "projects": {}, "sync_interval": 30}' \
    "$1" "$key" "$2"
}

# Text with CR LF, binary, an empty file, a name outside ASCII, nested folders and a file large
# enough to travel in a batch of its own.
fill_project() {
  mkdir -p "$1/src/deep/er"
  printf 'line one\r\nline two\r\n' >"$1/notes.txt"
  head -c 300000 /dev/urandom >"$1/src/blob.bin"
  : >"$1/src/empty"
  printf 'caff\xc3\xa8\n' >"$1/src/caff$(printf '\xc3\xa8').txt"
  head -c 6000000 /dev/urandom >"$1/src/deep/er/big.dat"
}

same_tree() { diff -r "$1" "$2" >/dev/null || fail "$3: the two folders differ: $(diff -rq "$1" "$2")"; }

slug() { printf '%s' "$1" | sed 's/[^A-Za-z0-9]/-/g'; }

run_pcs() {
  local transport="$1"
  run="$scratch/$transport"
  mkdir -p "$run/data" "$run/linux/appdata/tavorin" "$run/linux/home" "$run/win" "$run/linux/imports"
  key="tk_$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  (umask 077 && echo "$key" >"$run/keys")

  local linux_url win_url port
  if [ "$transport" = https ]; then
    (
      cd "$run"
      openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 \
        -subj "/CN=Tavorin Test CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
      openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
        -subj "/CN=localhost" 2>/dev/null
      printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >san.ext
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
        -out server.crt -days 2 -extfile san.ext 2>/dev/null
    )
    port=$(start_server "$run/server.out" --cert "$run/server.crt" --key "$run/server.key")
    win_url="https://localhost:$port"
    # Before the CA is trusted the Windows side must refuse the server.
    rm -rf "$win_profile/AppData/Roaming/tavorin"
    mkdir -p "$win_profile/AppData/Roaming/tavorin"
    config "$win_url" PC-WIN >"$win_profile/AppData/Roaming/tavorin/config.json"
    if win list >"$run/untrusted.out"; then :; fi
    grep -q "0 sul server" "$run/untrusted.out" || fail "https: an untrusted server was listed"
    grep -q "API error /projects" "$win_profile/AppData/Roaming/tavorin/app.log" ||
      fail "https: no refused request in the log"
    "$wine" "$trust_root" "$(z_path "$run/ca.crt")" </dev/null >/dev/null 2>&1 ||
      fail "https: the test CA could not be trusted"
    port=$(start_server "$run/plain.out")
    linux_url="http://127.0.0.1:$port"
  else
    port=$(start_server "$run/server.out")
    win_url="http://127.0.0.1:$port" linux_url="$win_url"
  fi

  rm -rf "$win_profile/AppData/Roaming/tavorin" "$win_profile/.claude"
  mkdir -p "$win_profile/AppData/Roaming/tavorin"
  config "$win_url" PC-WIN >"$win_profile/AppData/Roaming/tavorin/config.json"
  config "$linux_url" PC-LINUX >"$run/linux/appdata/tavorin/config.json"

  # Windows adds a project with a Claude Code session; Linux imports it.
  fill_project "$run/win/alpha"
  local win_alpha session_dir
  win_alpha="$(z_path "$run/win/alpha")"
  session_dir="$win_profile/.claude/projects/$(slug "$win_alpha")"
  mkdir -p "$session_dir"
  printf '{"sessionId":"s-1","cwd":"%s","message":"ciao da Windows"}\n' "${win_alpha//\\/\\\\}" \
    >"$session_dir/s-1.jsonl"
  win add "$win_alpha" >"$run/out" || fail "$transport: add on Windows (status $?): $(cat "$run/out")"
  lin import alpha "$run/linux/imports" >"$run/out" ||
    fail "$transport: import on Linux (status $?): $(cat "$run/out")"
  same_tree "$run/win/alpha" "$run/linux/imports/alpha" "$transport: Windows to Linux"
  grep -rqs "ciao da Windows" "$run/linux/home/.claude/projects/$(slug "$run/linux/imports/alpha")" ||
    fail "$transport: the Windows session did not reach Linux"

  # Linux changes and adds files; Windows syncs them in.
  head -c 200000 /dev/urandom >"$run/linux/imports/alpha/src/blob.bin"
  mkdir -p "$run/linux/imports/alpha/from-linux"
  head -c 70000 /dev/urandom >"$run/linux/imports/alpha/from-linux/new.bin"
  lin sync alpha >"$run/out" || fail "$transport: sync on Linux (status $?): $(cat "$run/out")"
  win sync alpha >"$run/out" || fail "$transport: sync on Windows (status $?): $(cat "$run/out")"
  same_tree "$run/linux/imports/alpha" "$run/win/alpha" "$transport: Linux to Windows"

  # Linux adds a project; Windows imports it.
  fill_project "$run/linux/beta"
  lin add "$run/linux/beta" >"$run/out" || fail "$transport: add on Linux (status $?): $(cat "$run/out")"
  mkdir -p "$run/win/imports"
  win import beta "$(z_path "$run/win/imports")" >"$run/out" ||
    fail "$transport: import on Windows (status $?): $(cat "$run/out")"
  same_tree "$run/linux/beta" "$run/win/imports/beta" "$transport: Linux project imported on Windows"
  echo "wine_two_pcs: $transport: add, sync and import agree byte for byte both ways"
  if [ "$transport" = http ]; then names_both_ways "$linux_url"; fi
}

# Names Windows cannot hold, names that are one name there, and a case-only rename on Windows:
# each PC keeps what it holds, the server keeps every name, nothing travels back.
names_both_ways() {
  local linux_url="$1" made="$run/linux/names" here="$run/win/imports/names" name
  mkdir -p "$made/con" "$made/src" "$made/Src"
  for name in "appunti 10:30.txt" "q?.md" CON nul.txt aux.c COM1.log lpt1 prn.md con/inner.txt \
    'back\slash.txt' trail. "trail " a.txt src/one.txt A.txt Src/one.txt Src/two.txt trail \
    plain.txt nota.txt; do
    printf 'made on Linux as %s\n' "$name" >"$made/$name"
  done
  cp -a "$made" "$run/names.before"
  lin add "$made" >"$run/out" || fail "names: add on Linux (status $?): $(cat "$run/out")"
  win import names "$(z_path "$run/win/imports")" >"$run/out" ||
    fail "names: import on Windows (status $?): $(cat "$run/out")"
  grep -q "14 file con nomi non validi su Windows" "$run/out" ||
    fail "names: the import does not name what it left out: $(cat "$run/out")"
  [ "$(cd "$here" && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = \
    "./A.txt ./Src/one.txt ./Src/two.txt ./nota.txt ./plain.txt ./trail " ] ||
    fail "names: Windows holds $(cd "$here" && find . -type f | LC_ALL=C sort | tr '\n' ' ')"
  grep -q 'path "appunti 10:30.txt" stays on the server and off this PC: Windows cannot hold the character :' \
    "$win_profile/AppData/Roaming/tavorin/app.log" || fail "names: no reason in the log"

  # ren nota.txt NOTA.txt, then an edit, on Windows (the rename from the Linux side: Wine's
  # leaves a case-only rename undone).
  mv "$here/nota.txt" "$here/NOTA.txt"
  printf 'edited on Windows\n' >"$here/NOTA.txt"
  for round in 1 2 3 4 5 6 7 8 9 10; do
    win sync names >"$run/out" || fail "names: sync $round on Windows (status $?): $(cat "$run/out")"
    lin sync names >"$run/out" || fail "names: sync $round on Linux (status $?): $(cat "$run/out")"
  done
  [ "$(cat "$here/NOTA.txt")" = "edited on Windows" ] || fail "names: the edit on Windows is gone"
  [ "$(cd "$here" && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = \
    "./A.txt ./NOTA.txt ./Src/one.txt ./Src/two.txt ./plain.txt ./trail " ] ||
    fail "names: after ten syncs Windows holds $(cd "$here" && find . -type f | LC_ALL=C sort | tr '\n' ' ')"
  # Linux lost nothing and gained only the renamed file; the server holds exactly that.
  cp "$here/NOTA.txt" "$run/names.before/NOTA.txt"
  same_tree "$run/names.before" "$made" "names: Linux after ten syncs"
  mkdir -p "$run/third/appdata/tavorin" "$run/third/home" "$run/third/imports"
  config "$linux_url" PC-THIRD >"$run/third/appdata/tavorin/config.json"
  env APPDATA="$run/third/appdata" HOME="$run/third/home" "$linux_cli" import names \
    "$run/third/imports" </dev/null >"$run/out" 2>&1 ||
    fail "names: an import on a third PC (status $?): $(cat "$run/out")"
  same_tree "$run/names.before" "$run/third/imports/names" "names: the server after ten syncs"
  echo "wine_two_pcs: names Windows cannot hold stay on the server and on Linux, ten syncs change nothing"
}

run_pcs http
run_pcs https
