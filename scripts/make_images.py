#!/usr/bin/env python3
"""Writes the five built-in firmware images under catalogue/images/.

The framing (header, line counts, address fields, the vector-table line, the
end-of-file record) is the one the logger's bootloaders expect; the 64 data
bytes of each record come from a fixed generator, so the files are the same on
every run. Real firmware of the same framing replaces a file as it is.
"""
import os

IMAGES = [
    # unit, header, address fields of the data records
    ("uFW_KVT500_V1_06", (2, 0, 26119, 1, 6, 1, 2, "08.12.2009 07:40:08"),
     [0x2800 + 0x40 * i for i in range(589)] + [0xF780, 0xF7C0]),
    ("uFW_KVT500_V1_12_PF4_A5", (2, 0, 26119, 1, 12, 4, 6, "06.05.2010 17:36:40"),
     [0x4400 + 0x40 * i for i in range(590)] + [0xF780, 0xF7C0]),
    ("uFW_KVT500_V1_44_PF4_PR10_BL2_1", (2, 1, 26119, 1, 44, 4, 10, "18.08.2015 10:42:20"),
     [0x4400 + 0x40 * i for i in range(600)] + [0xF600, 0xF7C0]),
    ("uFW_KVT500_V2_02_PF12_PR18_BL3_0", (3, 0, 26119, 2, 2, 12, 18, "09.05.2018 10:18:42"),
     [0x0128 + i for i in range(51)] + [0x03D8, 0x03DF] + [0x0400 + i for i in range(552)]),
    ("uFW_KVT500_V2_02_PF12_PR30_BL3_0", (3, 0, 26119, 2, 2, 12, 30, "09.05.2018 10:18:48"),
     [0x0128 + i for i in range(51)] + [0x03D8, 0x03DF] + [0x0400 + i for i in range(561)]),
]

KEYS = ["bootloader", "bootloader version", "class", "versionH", "versionL", "platform", "print", "date"]


def data_bytes(seed):
    # xorshift32: small, fixed, and far from any real firmware.
    x = seed & 0xFFFFFFFF or 1
    out = []
    for _ in range(64):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return out


def record(address, data):
    body = [len(data), address >> 8, address & 0xFF, 0] + data
    checksum = (-sum(body)) & 0xFF
    return ":" + "".join("%02X" % b for b in body + [checksum])


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "catalogue", "images")
    os.makedirs(folder, exist_ok=True)
    for number, (unit, header, addresses) in enumerate(IMAGES, start=1):
        lines = ["%s=%s" % (k, v) for k, v in zip(KEYS, header)]
        lines += [record(a, data_bytes(number * 0x10000 + a)) for a in addresses]
        lines.append(":00000001FF")
        with open(os.path.join(folder, unit + ".hex"), "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
