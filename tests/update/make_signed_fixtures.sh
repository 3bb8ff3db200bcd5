#!/bin/sh
# Signs copies of a small Windows executable with two test publishers, for the Authenticode
# verifier test: make_signed_fixtures.sh PAYLOAD.exe OUT_DIR
set -eu
payload=$1
out=$2
mkdir -p "$out"
cd "$out"

publisher() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days 3650 \
    -subj "$2" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
}
sign() {  # publisher in out
  rm -f "$3"
  osslsigncode sign -certs "$1.crt" -key "$1.key" -n "Tavorin" -h sha256 -in "$2" -out "$3" \
    >/dev/null
}

publisher tavorin "/CN=Tavorin Test Publisher/O=Tavorin"
publisher other "/CN=Another Publisher/O=Somebody Else"
# Another certificate that merely carries the publisher's subject.
publisher impostor "/CN=Tavorin Test Publisher/O=Tavorin"
# The publisher's thumbprint as deployment.json names it: SHA-256 of the whole certificate.
openssl x509 -in tavorin.crt -outform DER | sha256sum | cut -d' ' -f1 >tavorin.sha256

cp "$payload" unsigned.exe
sign tavorin unsigned.exe running.exe
sign tavorin unsigned.exe same_publisher.exe
sign other unsigned.exe other_publisher.exe
sign impostor unsigned.exe impostor.exe

# One byte of the code changed after signing: the digest no longer matches.
cp same_publisher.exe tampered.exe
printf '\377' | dd of=tampered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null
if cmp -s same_publisher.exe tampered.exe; then
  printf '\000' | dd of=tampered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null
fi
cmp -s same_publisher.exe tampered.exe && { echo "tampering changed nothing" >&2; exit 1; }
touch stamp
