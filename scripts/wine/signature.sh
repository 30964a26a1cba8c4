# Sourced by the Windows job's scripts: verify_signature FILE checks that
# FILE is signed by the certificate that the job made, its chain checked
# against the job's CA ($SIGNING_CA), and says by whom.
verify_signature() {
    local log
    log=$(osslsigncode verify -CAfile "$SIGNING_CA" -in "$1" 2>&1) && grep -q '^Signature verification: ok' <<< "$log" ||
        { echo "$log"; echo "$(basename "$1") is not signed as it should be"; exit 1; }
    echo "$(basename "$1"): signed by $(sed -n 's/^[[:space:]]*Subject: //p' <<< "$log" | sed -n 1p), verified"
}
