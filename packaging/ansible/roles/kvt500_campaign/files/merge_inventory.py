#!/usr/bin/env python3
"""Merges the inventories fetched from each gateway into one report.

    merge_inventory.py REPORT_DIR GATEWAY...

Reads REPORT_DIR/gateways/GATEWAY.inventory.json (kvt500-update --inventory
--json) and writes REPORT_DIR/inventory.json (every row with a "gateway"
field first) and REPORT_DIR/inventory.csv, then the states counted, one line
a gateway and one for all. A gateway without an inventory is named, not
dropped.
"""
import collections
import csv
import json
import os
import sys

FIELDS = ["port", "name", "class", "version", "newest", "state", "note"]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder, gateways = sys.argv[1], sys.argv[2:]
    rows, total = [], collections.Counter()
    for gateway in gateways:
        path = os.path.join(folder, "gateways", gateway + ".inventory.json")
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            print(f"{gateway}: no inventory")
            continue
        own = json.loads(text) if text.strip() else []
        rows += [{"gateway": gateway, **row} for row in own]
        states = collections.Counter(row.get("state", "?") for row in own)
        total.update(states)
        print(f"{gateway}: {len(own)} loggers: " + ", ".join(f"{n} {s}" for s, n in sorted(states.items())))
    with open(os.path.join(folder, "inventory.json"), "w", encoding="utf-8") as f:
        json.dump(rows, f, ensure_ascii=False, indent=1)
        f.write("\n")
    with open(os.path.join(folder, "inventory.csv"), "w", encoding="utf-8-sig", newline="") as f:
        writer = csv.writer(f, lineterminator="\r\n")
        writer.writerow(["gateway"] + FIELDS)
        writer.writerows([[row["gateway"]] + [row.get(k, "") for k in FIELDS] for row in rows])
    print(f"inventory: {len(rows)} loggers of {len(gateways)} gateways: "
          + ", ".join(f"{n} {s}" for s, n in sorted(total.items())))


if __name__ == "__main__":
    main()
