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

echo "-- the playbooks' syntax and ansible-lint's production profile"
for play in site.yml inventory.yml; do
    ansible-playbook --syntax-check -i packaging/ansible/inventory.example.ini "packaging/ansible/$play" > /dev/null
done
if command -v ansible-lint > /dev/null; then
    (cd packaging/ansible && ansible-lint --offline --profile production site.yml inventory.yml roles/kvt500_campaign)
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
    build/default/sim/kvt500-sim --restart-delay 500 "$@" > "$work/$name.out" 2> "$work/$name.err" &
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
# Both gateways are this machine: gw-a, the first wave, installs the package
# for both.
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
grep -E '^(PLAY RECAP|gw-)|"gw-[ab]: campaign|"report of campaign' "$work/play.log" || true
grep -q '"report of campaign [0-9TZ]*-[0-9]*: 4 records of 2 gateways' "$work/play.log" ||
    { echo "the merged report's summary is not in the play's output"; exit 1; }
# The package went through a private folder that is gone again.
leftover=$(ls -d /tmp/kvt500-deb.* 2> /dev/null || true)
[ -z "$leftover" ] || { echo "the package was left in $leftover"; exit 1; }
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
campaigns = {r["campaign"] for r in records}
if len(campaigns) != 1 or not next(iter(campaigns)):
    fail(f"the records carry the campaign ids {campaigns}, not one")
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
echo "-- the inventory play over the same two gateways"
ANSIBLE_NOCOLOR=1 ANSIBLE_STDOUT_CALLBACK=default ansible-playbook -i "$work/inventory.ini" packaging/ansible/inventory.yml \
    -e "kvt500_report_dir=$work/report" > "$work/inventory.log" 2>&1 ||
    { tail -30 "$work/inventory.log"; echo "the inventory play failed"; exit 1; }
grep -E '"(gw-[ab]|inventory): ' "$work/inventory.log"
python3 - "$work/report" << 'EOF'
import json, sys
rows = json.load(open(f"{sys.argv[1]}/inventory.json", encoding="utf-8"))
states = sorted((r["gateway"], r["state"]) for r in rows)
if states != [("gw-a", "current"), ("gw-a", "current"), ("gw-b", "current"), ("gw-b", "current")]:
    sys.exit(f"the merged inventory: {states}")
print(f"merged inventory: {len(rows)} loggers of 2 gateways, every one current after the campaign")
EOF

echo "-- three gateways in waves: the canary fails, the others are never touched"
sim x --stay-in-app
sim y --verbose
for f in x y; do
    for _ in $(seq 100); do [ -s "$work/$f.out" ] && break; sleep 0.1; done
done
echo "$(head -1 "$work/x.out")  Canary (stays in its application)" > "$work/gw-x.ports"
echo "$(head -1 "$work/y.out")  Hall Y" > "$work/gw-y.ports"
cp "$work/gw-y.ports" "$work/gw-z.ports"
cat > "$work/waves.ini" << EOF
[gateways]
gw-x kvt500_ports_file=$work/gw-x.ports kvt500_state_home=$work/state-x kvt500_workdir=$work/gw-x
gw-y kvt500_ports_file=$work/gw-y.ports kvt500_state_home=$work/state-y kvt500_workdir=$work/gw-y
gw-z kvt500_ports_file=$work/gw-z.ports kvt500_state_home=$work/state-z kvt500_workdir=$work/gw-z

[gateways:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
EOF
status=0
ANSIBLE_NOCOLOR=1 ANSIBLE_STDOUT_CALLBACK=default ansible-playbook -i "$work/waves.ini" packaging/ansible/site.yml \
    -e "kvt500_report_dir=$work/waves" > "$work/waves.log" 2>&1 || status=$?
grep -E '"gw-[xyz]: |"report of campaign|NO MORE HOSTS' "$work/waves.log" || true
[ "$status" -ne 0 ] || { echo "a failed canary ended the play with 0"; exit 1; }
grep -q '"gw-x: campaign exit 3,' "$work/waves.log" || { echo "the canary's failure is not in the report"; exit 1; }
for gw in y z; do
    grep -q "\"gw-$gw: not reached" "$work/waves.log" || { echo "gw-$gw is not reported as not reached"; exit 1; }
    [ ! -e "$work/waves/gateways/gw-$gw.exit" ] || { echo "gw-$gw ran after the failed canary"; exit 1; }
done
! grep -q 'rx frame' "$work/y.err" || { echo "gw-y's logger was spoken to"; exit 1; }
echo "the failed canary stopped the campaign (ansible-playbook ended with $status); gw-y and gw-z were not reached"

echo "ansible: the playbook in waves across 2 gateways (3 loggers updated, 1 left current, one merged report), the inventory play, and a failed canary that stopped 3 gateways: 3 passed, 0 failed"
