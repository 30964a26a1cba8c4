#!/usr/bin/env bash
# The Windows job: kvt500-update.exe and the portable tests cross-built with
# mingw-w64, the tests run under wine, one whole update by the Windows
# program against the Linux kvt500-sim through a COM port that wine maps to
# the simulator's pseudo-terminal, and every Windows-only source compiled.
# Installs what it needs on a fresh Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${WINE_PACKAGES[@]}"

work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# No menu entries of the test prefix in the desktop menu of whoever runs this.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d

echo "-- mingw build: engine, command line, portable tests, signed with a certificate made for this run"
# A code-signing CA and certificate for this run only: the programs, the
# installer and its uninstaller are signed as a release is, and checked.
signing="$work/signing"; mkdir -p "$signing"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$signing/ca.key" \
    -out "$signing/ca.crt" -days 2 -subj "/CN=Test Code Signing CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2> /dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$signing/sign.key" -out "$signing/sign.csr" \
    -subj "/CN=Veloran test signing/O=Veloran" 2> /dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$signing/ext"
openssl x509 -req -in "$signing/sign.csr" -CA "$signing/ca.crt" -CAkey "$signing/ca.key" -CAcreateserial -days 2 \
    -extfile "$signing/ext" -out "$signing/sign.crt" 2> /dev/null
# The cache keeps what a configure was given: this run's certificate goes
# again when the job ends, so that a later build of the folder signs nothing.
trap 'wineserver -k 2>/dev/null || true; cmake --preset mingw -DKVT_SIGN_CERT= -DKVT_SIGN_KEY= > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
cmake --preset mingw -DKVT_SIGN_CERT="$signing/sign.crt" -DKVT_SIGN_KEY="$signing/sign.key" > "$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
cmake --build --preset mingw -j "$(nproc)"
for exe in build/mingw/cli/kvt500-update.exe build/mingw/win/kvt500_up_date.exe; do
    echo "$(basename "$exe"): $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*Subsystem.*(\(.*\))/\1/p'), imports" \
        "$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')"
done
# Both programs say who made them: the version resource read back.
for exe in build/mingw/cli/kvt500-update.exe build/mingw/win/kvt500_up_date.exe; do
    info=$(strings -el "$exe" | grep -A1 -xE 'CompanyName|FileDescription|FileVersion|LegalCopyright' | grep -v -- '--')
    for field in CompanyName FileDescription FileVersion LegalCopyright; do
        grep -qx "$field" <<< "$info" || { echo "$(basename "$exe") has no $field in its version resource"; exit 1; }
    done
    grep -qx "$(sed -n 's/^project(kvt500_up_date VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" <<< "$info" ||
        { echo "$(basename "$exe"): its FileVersion is not the project's"; exit 1; }
    echo "$(basename "$exe"): $(paste -sd ' ' <<< "$info" | sed 's/\(CompanyName\|FileDescription\|FileVersion\|LegalCopyright\) /\1=/g')"
done
x86_64-w64-mingw32-objdump -h build/mingw/cli/kvt500-update.exe | grep -q '\.rsrc' || { echo "kvt500-update.exe has no resources"; exit 1; }
# The command line's manifest: the UTF-8 code page and long paths.
for setting in '<activeCodePage [^>]*>UTF-8<' '<longPathAware [^>]*>true<'; do
    grep -aq "$setting" build/mingw/cli/kvt500-update.exe ||
        { echo "kvt500-update.exe's manifest lacks $setting"; exit 1; }
done
echo "kvt500-update.exe: its manifest asks for the UTF-8 code page and long paths"
# Signed by this run's certificate, the chain checked against its CA.
export SIGNING_CA="$signing/ca.crt"
source scripts/wine/signature.sh
for exe in build/mingw/cli/kvt500-update.exe build/mingw/win/kvt500_up_date.exe build/mingw/kvt500-up-date-*-setup.exe; do
    verify_signature "$exe"
done
# Only DLLs that every Windows has: nothing of mingw's or Qt's.
! x86_64-w64-mingw32-objdump -p build/mingw/win/kvt500_up_date.exe build/mingw/cli/kvt500-update.exe |
    grep -iE 'DLL Name: (lib|qt)' || { echo "a program imports a DLL that Windows does not have"; exit 1; }

echo "-- a fresh wine prefix"
wineboot -i > "$work/wineboot.log" 2>&1

echo "-- simulators: COM7 for updates, COM8 a silent logger, COM9 one paced at 9600 baud"
cmake --preset default > /dev/null
cmake --build --preset default --target kvt500-sim -j "$(nproc)" > /dev/null
gcc -shared -fPIC -O2 -o "$work/modem-lines.so" scripts/wine/modem-lines.c -ldl
sims=()
# Starts kvt500-sim with the given options and maps its pseudo-terminal to
# the COM port named first.
sim_on() {
    local com=$1; shift
    build/default/sim/kvt500-sim "$@" > "$work/$com.out" 2> "$work/$com.err" &
    sims+=($!)
    for _ in $(seq 50); do [ -s "$work/$com.out" ] && break; sleep 0.1; done
    ln -sf "$(head -1 "$work/$com.out")" "$WINEPREFIX/dosdevices/${com,,}"
}
trap 'kill "${sims[@]}" 2>/dev/null || true; wineserver -k 2>/dev/null || true; cmake --preset mingw -DKVT_SIGN_CERT= -DKVT_SIGN_KEY= > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
sim_on COM8 --drop-first 100000000
sim_on COM9 --pace 9600
# wine's serial driver refuses the modem ioctls of a pseudo-terminal; the
# test-only library answers them and logs the lines' levels.
wine_com() { KVT_MODEM_LOG="$work/modem.log" LD_PRELOAD="$work/modem-lines.so" wine "$@"; }

echo "-- portable tests under wine, the port layer's on COM8 and COM9"
# Standard error apart: a program's buffered output may be cut mid-line
# where the other stream writes between two of its blocks.
KVT_SILENT_COM=COM8 KVT_PACED_COM=COM9 wine_com build/mingw/tests/kvt_tests.exe > "$work/tests.log" 2> "$work/tests.err" ||
    { cat "$work/tests.log" "$work/tests.err"; exit 1; }
passed=$(tr -d '\r' < "$work/tests.log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p')
[ -n "$passed" ] || { tail -5 "$work/tests.log"; echo "no count of passed tests"; exit 1; }
! grep -q '^\[  SKIPPED' "$work/tests.log" || { grep -A3 SKIPPED "$work/tests.log"; echo "tests skipped"; exit 1; }
echo "$passed tests passed under wine"
rm -f "$work/modem.log"

echo "-- one update: kvt500-update.exe on COM7 -> kvt500-sim"
sim_on COM7 --restart-delay 500 --flash-out "$work/flash.hex"
status=0
wine_com build/mingw/cli/kvt500-update.exe --port COM7 --yes > "$work/update.out" 2> "$work/update.err" || status=$?
tail -2 "$work/update.out"
if [ "$status" -ne 0 ]; then cat "$work/update.err"; echo "kvt500-update.exe ended with $status"; exit 1; fi
kill "${sims[-1]}"; wait "${sims[-1]}" || true
grep -a '^:40' catalogue/images/uFW_KVT500_V2_02_PF12_PR30_BL3_0.hex | tr -d '\r' > "$work/expected.hex"
echo ":00000001FF" >> "$work/expected.hex"
cmp "$work/flash.hex" "$work/expected.hex" || { echo "the flash does not hold image 5"; exit 1; }
echo "the simulator's flash holds image 5, $(wc -l < "$work/flash.hex") lines"
# DTR low while the port is configured, raised once and last; RTS never.
echo "modem lines: $(tr '\n' ' ' < "$work/modem.log")"
rises=$(awk 'BEGIN { last = 0 } { split($1, d, "="); if (d[2] == 1 && last == 0) n++; last = d[2] } END { print n + 0 }' "$work/modem.log")
[ "$rises" -eq 1 ] || { echo "DTR rose $rises times"; exit 1; }
[ "$(tail -1 "$work/modem.log")" = "DTR=1 RTS=0" ] || { echo "DTR is not raised last"; exit 1; }
! grep -q "RTS=1" "$work/modem.log" || { echo "RTS went high"; exit 1; }

echo "-- one update over the network: kvt500-update.exe -> ser2net (RFC 2217) -> kvt500-sim"
build/default/sim/kvt500-sim --restart-delay 500 --flash-out "$work/net-flash.hex" > "$work/net-sim.out" 2> /dev/null &
sims+=($!)
for _ in $(seq 50); do [ -s "$work/net-sim.out" ] && break; sleep 0.1; done
# A TCP port nothing listens on.
listening() { grep -q "$(printf ':%04X [0-9A-F:]* 0A' "$1")" /proc/net/tcp; }
net_port=$((20000 + RANDOM % 20000))
while listening "$net_port"; do net_port=$((net_port + 1)); done
printf 'connection: &logger\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
    "$net_port" "$(head -1 "$work/net-sim.out")" > "$work/ser2net.yaml"
ser2net -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" > /dev/null 2>&1 &
server=$!
for _ in $(seq 100); do listening "$net_port" && break; sleep 0.1; done
status=0
wine build/mingw/cli/kvt500-update.exe --port "rfc2217://127.0.0.1:$net_port" --yes > "$work/net.out" 2> "$work/net.err" ||
    status=$?
kill "$server"; wait "$server" 2>/dev/null || true
kill "${sims[-1]}"; wait "${sims[-1]}" || true
tail -1 "$work/net.out"
if [ "$status" -ne 0 ]; then cat "$work/net.err"; echo "kvt500-update.exe over RFC 2217 ended with $status"; exit 1; fi
cmp "$work/net-flash.hex" "$work/expected.hex" || { echo "the flash behind ser2net does not hold image 5"; exit 1; }
echo "over rfc2217://127.0.0.1:$net_port under wine: the flash holds image 5"

echo "-- over TLS: kvt500-update.exe (Schannel) -> ser2net (TLS, RFC 2217) -> kvt500-sim, as an attacker would try it"
# Certificates made here, for this run only: the site CA; a forger's CA with
# the site CA's name and serial number but its own key; a server certificate
# from each; an RSA client certificate from the site CA (its key encrypted),
# and a stranger's.
pki="$work/pki"; mkdir -p "$pki"
ec_key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
for ca in ca forged-ca; do
    openssl req -x509 "${ec_key[@]}" -keyout "$pki/$ca.key" -out "$pki/$ca.crt" -days 2 -subj "/CN=Wine Test CA" \
        -set_serial 0x5A17E0C4 2> /dev/null
done
openssl req -x509 "${ec_key[@]}" -keyout "$pki/other.key" -out "$pki/other.crt" -days 2 -subj "/CN=Another CA" 2> /dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$pki/server.key" \
    -out "$pki/server.csr" -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2> /dev/null
for signer in ca:server forged-ca:forged; do
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/${signer%%:*}.crt" -CAkey "$pki/${signer%%:*}.key" \
        -CAcreateserial -copy_extensions copy -days 2 -out "$pki/${signer#*:}.crt" 2> /dev/null
done
printf 'kvt500 site passphrase\n' > "$pki/client.pass"; printf 'not this one\n' > "$pki/wrong.pass"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/stranger-ca.key" -out "$pki/stranger-ca.crt" -days 2 \
    -subj "/CN=Stranger CA" 2> /dev/null
for client in ca:client stranger-ca:stranger; do
    openssl req -newkey rsa:2048 -nodes -keyout "$pki/${client#*:}.key" -out "$pki/${client#*:}.csr" \
        -subj "/CN=service-laptop" 2> /dev/null
    openssl x509 -req -in "$pki/${client#*:}.csr" -CA "$pki/${client%%:*}.crt" -CAkey "$pki/${client%%:*}.key" \
        -CAcreateserial -days 2 -out "$pki/${client#*:}.crt" 2> /dev/null
done
openssl pkcs8 -topk8 -v2 aes-256-cbc -in "$pki/client.key" -out "$pki/client-encrypted.key" \
    -passout "file:$pki/client.pass"
openssl rsa -aes256 -traditional -in "$pki/client.key" -out "$pki/client-traditional.key" \
    -passout "file:$pki/client.pass" 2> /dev/null
mkdir -p "$pki/auth/service-laptop/allowed_certs"
cp "$pki/ca.crt" "$pki/auth/service-laptop/allowed_certs/"
openssl rehash "$pki/auth/service-laptop/allowed_certs"
# One logger behind the ports that check the server, one behind the port
# that asks for a client certificate: each update's flash is its own.
tls_sims=()
for logger in server client; do
    build/default/sim/kvt500-sim --restart-delay 500 --verbose --flash-out "$work/tls-$logger-flash.hex" \
        > "$work/tls-$logger-sim.out" 2> "$work/tls-$logger-sim.err" &
    sims+=($!); tls_sims+=($!)
    for _ in $(seq 50); do [ -s "$work/tls-$logger-sim.out" ] && break; sleep 0.1; done
done
tls_port=$((net_port + 1))
while listening "$tls_port" || listening $((tls_port + 1)) || listening $((tls_port + 2)); do tls_port=$((tls_port + 3)); done
forged_port=$((tls_port + 1)); clients_port=$((tls_port + 2))
device=$(head -1 "$work/tls-server-sim.out")
client_device=$(head -1 "$work/tls-client-sim.out")
{
    printf 'connection: &good\n  accepter: telnet(rfc2217),ssl(key=%s,cert=%s),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
        "$pki/server.key" "$pki/server.crt" "$tls_port" "$device"
    printf 'connection: &forged\n  accepter: telnet(rfc2217),ssl(key=%s,cert=%s),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
        "$pki/server.key" "$pki/forged.crt" "$forged_port" "$device"
    printf 'connection: &clients\n  accepter: telnet(rfc2217),ssl(key=%s,cert=%s,clientauth),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n  options:\n    authdir: %s\n' \
        "$pki/server.key" "$pki/server.crt" "$clients_port" "$client_device" "$pki/auth"
} > "$work/ser2net-tls.yaml"
ser2net -n -u -c "$work/ser2net-tls.yaml" -P "$work/ser2net-tls.pid" > /dev/null 2>&1 &
server=$!
for port in "$tls_port" "$forged_port" "$clients_port"; do
    for _ in $(seq 100); do listening "$port" && break; sleep 0.1; done
done
w() { winepath -w "$1"; }
site_ca=(--tls-ca "$(w "$pki/ca.crt")")
client_cert=(--tls-cert "$(w "$pki/client.crt")")
heard() { cat "$work"/tls-*-sim.err | grep -c '^rx ' || true; }
# Each refusal ends at the open with exit 10 and its words; the logger
# hears nothing. Under wine a v4-mapped IPv6 address cannot even be
# connected to; it is refused all the same.
refusal() {
    local name=$1 words=$2; shift 2
    local status=0 before
    before=$(heard)
    wine build/mingw/cli/kvt500-update.exe --yes "$@" > "$work/tls-refused.out" 2> "$work/tls-refused.err" || status=$?
    [ "$status" -eq 10 ] && tr -d '\r' < "$work/tls-refused.err" | grep -qF -- "$words" ||
        { cat "$work/tls-refused.err"; kill "$server"; echo "$name: exit $status, not 10 with '$words'"; exit 1; }
    [ "$(heard)" = "$before" ] || { kill "$server"; echo "$name: the logger heard something"; exit 1; }
    echo "refused, nothing sent: $name"
}
good="rfc2217+tls://127.0.0.1:$tls_port"
refusal "a CA that did not sign the server's certificate" "not trusted" --port "$good" --tls-ca "$(w "$pki/other.crt")"
refusal "a forged CA: the site CA's name and serial, another key" "is signed by no CA in" \
    --port "rfc2217+tls://127.0.0.1:$forged_port" "${site_ca[@]}"
refusal "the short address 127.1" "write the address in full: 127.0.0.1" \
    --port "rfc2217+tls://127.1:$tls_port" "${site_ca[@]}"
refusal "the numeric address 2130706433" "write the address in full: 127.0.0.1" \
    --port "rfc2217+tls://2130706433:$tls_port" "${site_ca[@]}"
refusal "::ffff:127.0.0.1 against a certificate for 127.0.0.1" "is not ready" \
    --port "rfc2217+tls://[::ffff:127.0.0.1]:$tls_port" "${site_ca[@]}"
refusal "an encrypted client key without its passphrase" "is encrypted: give its passphrase with --tls-key-pass FILE" \
    --port "rfc2217+tls://127.0.0.1:$clients_port" "${site_ca[@]}" "${client_cert[@]}" \
    --tls-key "$(w "$pki/client-encrypted.key")"
refusal "an encrypted client key with a wrong passphrase" "does not open the key" \
    --port "rfc2217+tls://127.0.0.1:$clients_port" "${site_ca[@]}" "${client_cert[@]}" \
    --tls-key "$(w "$pki/client-traditional.key")" --tls-key-pass "$(w "$pki/wrong.pass")"
refusal "a stranger's client certificate" "it does not accept" \
    --port "rfc2217+tls://127.0.0.1:$clients_port" "${site_ca[@]}" --tls-cert "$(w "$pki/stranger.crt")" \
    --tls-key "$(w "$pki/stranger.key")"
refusal "an EC client key (Schannel here takes RSA)" "is an EC key" \
    --port "rfc2217+tls://127.0.0.1:$clients_port" "${site_ca[@]}" --tls-cert "$(w "$pki/server.crt")" \
    --tls-key "$(w "$pki/server.key")"
# Two updates: with the site's CA, and with a client certificate whose key
# is encrypted, against the port that asks for one.
for row in "server:$tls_port" "client:$clients_port"; do
    extra=()
    [ "${row%%:*}" = client ] &&
        extra=("${client_cert[@]}" --tls-key "$(w "$pki/client-encrypted.key")" --tls-key-pass "$(w "$pki/client.pass")")
    status=0
    wine build/mingw/cli/kvt500-update.exe --port "rfc2217+tls://127.0.0.1:${row#*:}" "${site_ca[@]}" "${extra[@]}" \
        --yes > "$work/tls.out" 2> "$work/tls.err" || status=$?
    tail -1 "$work/tls.out"
    if [ "$status" -ne 0 ]; then cat "$work/tls.err"; kill "$server"; echo "kvt500-update.exe over TLS (${row%%:*}) ended with $status"; exit 1; fi
done
# The key went into a container of the run's own; none is left behind.
# (Asked of the registry itself: wineserver writes user.reg only now and then.)
! wine reg query 'HKCU\Software\Wine\Crypto\RSA' 2> /dev/null | grep -q 'kvt500-update-' ||
    { echo "a key container of a run is left in the key store"; exit 1; }
kill "$server"; wait "$server" 2>/dev/null || true
kill "${tls_sims[@]}"; wait "${tls_sims[@]}" || true
for logger in server client; do
    cmp "$work/tls-$logger-flash.hex" "$work/expected.hex" ||
        { echo "the flash of the logger behind the TLS port ($logger certificate) does not hold image 5"; exit 1; }
    echo "over TLS under wine, the $logger certificate checked: the flash holds image 5"
done

echo "-- a second update of the same COM port is refused with the holder named"
sim_on COM10 --pace 19200 --restart-delay 500
wine_com build/mingw/cli/kvt500-update.exe --port COM10 --yes > "$work/first.out" 2> "$work/first.err" &
first=$!
for _ in $(seq 300); do grep -q 'Progress' "$work/first.out" 2>/dev/null && break; sleep 0.1; done
status=0
wine_com build/mingw/cli/kvt500-update.exe --port COM10 --yes > "$work/second.out" 2> "$work/second.err" || status=$?
kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true
grep -h 'hint:' "$work/second.err" || true
[ "$status" -eq 10 ] || { cat "$work/second.err"; echo "the second update ended with $status, not 10"; exit 1; }
grep -q 'In use by another update (PID [0-9]*, kvt500-update.exe)' "$work/second.err" ||
    { cat "$work/second.err"; echo "the holder is not named"; exit 1; }

echo "-- standard input from NUL is no terminal: the question needs --yes"
status=0
wine build/mingw/cli/kvt500-update.exe --port COM12 < /dev/null > /dev/null 2> "$work/nul.err" || status=$?
[ "$status" -eq 2 ] && grep -q 'give --yes' "$work/nul.err" || { cat "$work/nul.err"; echo "NUL: exit $status"; exit 1; }
echo "NUL as standard input: exit 2 with \"give --yes\""

echo "-- the help, as --help and as /?: filled in, in the words of Windows"
for ask in --help '/?' '-?' /help; do
    wine build/mingw/cli/kvt500-update.exe "$ask" > "$work/help.out" 2>&1 || { cat "$work/help.out"; exit 1; }
    ! grep -n '%' "$work/help.out" || { echo "$ask: a placeholder is left in the help"; exit 1; }
    grep -q 'COM port of the logger' "$work/help.out" || { echo "$ask: the help does not speak of COM ports"; exit 1; }
    ! grep -nE 'SIG[A-Z]+|/dev/|/usr/|docs/' "$work/help.out" || { echo "$ask: the help speaks Unix"; exit 1; }
    grep -q 'closing the console' "$work/help.out" && grep -q '^ *json-output.md beside kvt500-update.exe' "$work/help.out" ||
        { echo "$ask: the help does not say how to cancel or where the JSON description is"; exit 1; }
done
echo "--help and /?: no placeholder left, COM ports, Ctrl-C and the console window, json-output.md beside the program"

echo "-- two loggers side by side: COM13 and COM14 from one kvt500-sim --count 2"
build/default/sim/kvt500-sim --count 2 --restart-delay 500 > "$work/pair.out" 2> "$work/pair.err" &
sims+=($!)
for _ in $(seq 50); do [ "$(wc -l < "$work/pair.out")" -ge 2 ] && break; sleep 0.1; done
ln -sf "$(sed -n 1p "$work/pair.out")" "$WINEPREFIX/dosdevices/com13"
ln -sf "$(sed -n 2p "$work/pair.out")" "$WINEPREFIX/dosdevices/com14"
status=0
wine_com build/mingw/cli/kvt500-update.exe --port COM13 --port COM14 --yes --json > "$work/pair.json" \
    2> "$work/pair.update.err" || status=$?
kill "${sims[-1]}"; wait "${sims[-1]}" || true
results=$(grep -c '"event":"result","port":"COM1[34]","exit":0' "$work/pair.json" || true)
if [ "$status" -ne 0 ] || [ "$results" -ne 2 ]; then
    cat "$work/pair.update.err"; tail -4 "$work/pair.json"; echo "two ports: exit $status, $results results of 0"; exit 1
fi
echo "COM13 and COM14 updated side by side by one kvt500-update.exe: exit 0, a result of 0 for each"

echo "-- firmware files with a euro sign, Cyrillic and CJK in their names, code pages 1252 and 1251"
# wine takes the ANSI code page from the locale's name: 1252 for en_US, 1251
# for ru_RU. Both must exist on the Linux side.
ensure_locales en_US ru_RU
wine reg add 'HKCU\Software\Veloran\Kvt' /v intern /t REG_DWORD /d 8209 /f > /dev/null 2>&1
# A short image of the right header: four data lines, the vector table, the
# end record; an update from it takes seconds instead of minutes.
mkdir -p "$work/Прошивка"
image=catalogue/images/uFW_KVT500_V2_02_PF12_PR30_BL3_0.hex
{ grep -av '^:' "$image"; awk '/^:40/ && !/^:4003DF/ && n++ < 4' "$image"
  grep -a '^:4003DF' "$image"; grep -a '^:00000001FF' "$image"; } > "$work/short.hex"
{ grep -a '^:40' "$work/short.hex" | tr -d '\r' | sort -k1.4,1.7; echo ":00000001FF"; } > "$work/short-flash.hex"
for name in "Preis€.hex" "Прошивка/файл.hex" "固件.hex"; do
    cp "$work/short.hex" "$work/$name"
done
for lang in en_US.UTF-8 ru_RU.UTF-8; do
    for name in "Preis€.hex" "Прошивка/файл.hex" "固件.hex"; do
        sim_on COM11 --restart-delay 500 --flash-out "$work/flash11.hex"
        # winepath in the row's locale too: without one (LANG unset, as on a
        # fresh root) it reads the Unix name as ASCII and makes "Preisb,.hex".
        file=$(LANG=$lang LC_ALL=$lang winepath -w "$work/$name" 2> /dev/null)
        status=0
        LANG=$lang LC_ALL=$lang wine_com build/mingw/cli/kvt500-update.exe --port COM11 --file "$file" f:+ --json \
            > "$work/file.json" 2> "$work/file.err" || status=$?
        kill "${sims[-1]}"; wait "${sims[-1]}" || true
        [ "$status" -eq 0 ] || { cat "$work/file.err" "$work/file.json"; echo "$lang $name: exit $status"; exit 1; }
        cmp -s "$work/flash11.hex" "$work/short-flash.hex" || { echo "$lang $name: the flash does not hold the file"; exit 1; }
        # Every line is JSON in UTF-8, whatever the code page.
        python3 -c 'import json,sys; [json.loads(l.decode("utf-8")) for l in open(sys.argv[1],"rb")]' "$work/file.json" ||
            { echo "$lang $name: --json is not valid UTF-8 JSON"; exit 1; }
        echo "$lang: updated from $name"
    done
done

echo "-- the history's times in two regions: the region's short date and time, local"
ensure_locales de_DE en_US ru_RU
for row in 'de_DE.UTF-8:^[0-9]{1,2}\.[0-9]{1,2}\.[0-9]{4} [0-9]{2}:[0-9]{2}  ' \
    'en_US.UTF-8:^[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{2} (AM|PM)  '; do
    lang=${row%%:*}
    shown=$(LANG=$lang LC_ALL=$lang wine build/mingw/cli/kvt500-update.exe --history 2> /dev/null | tr -d '\r' | sed -n 2p)
    grep -qE "${row#*:}" <<< "$shown" || { echo "$lang: the history's first row shows no regional time: $shown"; exit 1; }
    echo "$lang: ${shown:0:40}"
done

echo "-- the window and the installer, under Xvfb with openbox"
# wine's desktop process belongs to the display it was started on; the one
# the command-line tests started has none.
wineserver -k 2> /dev/null || true
wineserver -w 2> /dev/null || true
xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-openbox.sh scripts/wine/window-tests.sh "$work"

echo "windows: $passed passed, 0 failed; updates under wine ok (one port, one over RFC 2217, two over TLS with a client certificate among them, nine TLS refusals, one holder, non-ASCII files);"
echo "windows: the window driven (update, close, keyboard, history, About, devices, internal mode); the installer tried row by row and removed"
echo "windows: both programs, the installer and the uninstaller signed and verified"
