#!/usr/bin/env bash
# The Ansible playbook of packaging/ansible against two gateways on this
# machine (ansible_connection=local), each with its own simulated loggers,
# ports file and history: the command-line package installed, a campaign on
# each, every gateway's history merged into one report on the controller,
# and the report checked. Installs what it needs on a fresh Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" "${ANSIBLE_PACKAGES[@]}"

work=$(mktemp -d)
sims=()
cleanup() {
    kill "${sims[@]}" 2> /dev/null || true
    apt-get remove -y -qq kvt500-update > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "-- the playbook's syntax and ansible-lint"
ansible-playbook --syntax-check -i packaging/ansible/inventory.example.ini packaging/ansible/site.yml
if command -v ansible-lint > /dev/null; then
    (cd packaging/ansible && ansible-lint --offline site.yml roles/kvt500_campaign)
fi

echo "-- the command-line package"
cmake --preset default > /dev/null
cmake --build --preset default -j "$(nproc)" > /dev/null
rm -f build/default/kvt500-*.deb
cpack --preset deb > /dev/null
deb=$(realpath build/default/kvt500-update_*_amd64.deb)
echo "$(basename "$deb")"

echo "-- two gateways: gw-a with two older loggers, gw-b with a current one and an older one"
# Each simulator's pseudo-terminals, one a line, become its gateway's ports file.
sim() {
    local name=$1; shift
    build/default/sim/kvt500-sim --restart-delay 500 "$@" > "$work/$name.out" 2> /dev/null &
    sims+=($!)
}
sim a --count 2
sim b-current --app-version 0x0202
sim b-older
for f in a b-current b-older; do
    for _ in $(seq 100); do [ -s "$work/$f.out" ] && break; sleep 0.1; done
done
sed -n 1,2p "$work/a.out" | awk '{ print $0 "  Hall A, logger " NR }' > "$work/gw-a.ports"
{ echo "# a gateway's loggers"; echo "$(head -1 "$work/b-current.out")  Pump house (current)"
  echo "$(head -1 "$work/b-older.out")  Pump house (older)"; } > "$work/gw-b.ports"
# Both gateways are this machine: gw-a installs the package for both (two
# dpkg runs at once on one machine take each other's lock).
cat > "$work/inventory.ini" << EOF
[gateways]
gw-a kvt500_deb=$deb kvt500_ports_file=$work/gw-a.ports kvt500_state_home=$work/state-a kvt500_workdir=$work/gw-a
gw-b kvt500_ports_file=$work/gw-b.ports kvt500_state_home=$work/state-b kvt500_workdir=$work/gw-b kvt500_jobs=1

[gateways:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
EOF

echo "-- the campaign"
status=0
ANSIBLE_NOCOLOR=1 ANSIBLE_STDOUT_CALLBACK=default ansible-playbook -i "$work/inventory.ini" packaging/ansible/site.yml \
    -e "kvt500_report_dir=$work/report" > "$work/play.log" 2>&1 || status=$?
grep -E '^(PLAY RECAP|gw-)|gw-[ab]: campaign|^report:' "$work/play.log" || true
[ "$status" -eq 0 ] || { grep -E -A12 '^(fatal|failed):' "$work/play.log"; echo "ansible-playbook ended with $status"; exit 1; }

echo "-- the merged report"
python3 - "$work/report" << 'EOF'
import csv, json, sys
folder = sys.argv[1]
records = json.load(open(f"{folder}/report.json", encoding="utf-8"))
by = {}
for r in records:
    by.setdefault(r["gateway"], []).append(r)
def fail(text):
    sys.exit(f"the merged report: {text}")
if sorted(by) != ["gw-a", "gw-b"]:
    fail(f"gateways {sorted(by)}")
a, b = by["gw-a"], by["gw-b"]
if sorted(r["name"] for r in a) != ["Hall A, logger 1", "Hall A, logger 2"]:
    fail(f"gw-a's records {[r['name'] for r in a]}")
if any(r["exit"] != 0 or r["skipped"] for r in a):
    fail("a logger of gw-a was not updated")
updated = [r["name"] for r in b if r["exit"] == 0 and not r["skipped"]]
skipped = [r["name"] for r in b if r["skipped"]]
if updated != ["Pump house (older)"] or skipped != ["Pump house (current)"]:
    fail(f"gw-b updated {updated}, skipped {skipped}")
rows = list(csv.reader(open(f"{folder}/report.csv", encoding="utf-8-sig", newline="")))
if rows[0][:3] != ["gateway", "time", "port"] or len(rows) != 1 + len(records):
    fail(f"CSV header {rows[0][:3]}, {len(rows) - 1} rows for {len(records)} records")
if sorted(r[0] for r in rows[1:]) != sorted(r["gateway"] for r in records):
    fail("the CSV's gateways are not the JSON's")
for r in records:
    print(f"  {r['gateway']}  {r['name']:<22} {r['logger']:<10} exit {r['exit']}  {r['text']}")
print(f"merged report: {len(records)} records of 2 gateways, JSON and CSV agree")
EOF
echo "ansible: the playbook across 2 gateways, 3 loggers updated and 1 left current, one merged report: 1 passed, 0 failed"
