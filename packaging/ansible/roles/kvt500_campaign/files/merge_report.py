#!/usr/bin/env python3
"""Merges the update histories fetched from each gateway into one report.

    merge_report.py REPORT_DIR CAMPAIGN GATEWAY...

Reads REPORT_DIR/gateways/GATEWAY.history.json (kvt500-update --history
--json), .history.csv (--history --csv) and .exit (the campaign's exit code)
and writes REPORT_DIR/report.json (the records of every gateway, each with
a "gateway" field first) and REPORT_DIR/report.csv (a "gateway" column
before kvt500-update's own), then one line a gateway on standard output. A
gateway without records (it failed before its campaign ran, or a wave before
it stopped the campaign) is named, not dropped.
"""
import csv
import io
import json
import os
import sys


def read(path):
    try:
        with open(path, encoding="utf-8-sig") as f:
            return f.read()
    except FileNotFoundError:
        return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder, campaign, gateways = sys.argv[1], sys.argv[2], sys.argv[3:]
    records, rows, header = [], [], None
    for gateway in gateways:
        base = os.path.join(folder, "gateways", gateway)
        text = read(base + ".history.json")
        own = json.loads(text) if text and text.strip() else []
        records += [{"gateway": gateway, **record} for record in own]
        text = read(base + ".history.csv")
        if text and text.strip():
            table = list(csv.reader(io.StringIO(text)))
            if header is None:
                header = table[0]
            elif table[0] != header:
                sys.exit(f"{gateway}: its CSV has other columns than the first gateway's "
                         "(another version of kvt500-update?)")
            rows += [[gateway] + row for row in table[1:] if row]
        exit_text = read(base + ".exit")
        if exit_text is None:
            print(f"{gateway}: not reached (a wave before it stopped the campaign, or it is still to come)")
            continue
        updated = sum(1 for r in own if r.get("exit") == 0 and not r.get("skipped"))
        current = sum(1 for r in own if r.get("skipped") == "current")
        print(f"{gateway}: campaign exit {exit_text.strip()}, {len(own)} records: {updated} updated, "
              f"{current} current, {len(own) - updated - current} other")
    with open(os.path.join(folder, "report.json"), "w", encoding="utf-8") as f:
        json.dump(records, f, ensure_ascii=False, indent=1)
        f.write("\n")
    # As kvt500-update writes its own: UTF-8 with a byte order mark, CRLF,
    # so that a spreadsheet opens it as it is.
    with open(os.path.join(folder, "report.csv"), "w", encoding="utf-8-sig", newline="") as f:
        writer = csv.writer(f, lineterminator="\r\n")
        writer.writerow(["gateway"] + (header or []))
        writer.writerows(rows)
    print(f"report of campaign {campaign}: {len(records)} records of {len(gateways)} gateways in "
          f"{os.path.join(folder, 'report.json')} and report.csv")


if __name__ == "__main__":
    main()
