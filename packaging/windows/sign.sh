#!/bin/sh
# Signs a Windows program in place with Authenticode (osslsigncode):
#   sign.sh FILE CERT KEY [PASSFILE]
# CERT: the signing certificate and its chain (PEM); KEY: its private key
# (PEM); PASSFILE: a file with the key's passphrase, for a key that has
# one: the passphrase never stands on a command line. The build calls it
# for both programs, makensis for the installer and the uninstaller.
# No time stamp: the build machine reaches no time-stamping server, so a
# signature holds as long as the certificate does.
set -eu
file=$1 cert=$2 key=$3 pass=${4:-}
signed="$file.signed"
set -- -certs "$cert" -key "$key"
[ -n "$pass" ] && set -- "$@" -readpass "$pass"
osslsigncode sign "$@" -h sha256 -n "KVT500 Firmware Update" -in "$file" -out "$signed" > /dev/null
mv -f "$signed" "$file"
