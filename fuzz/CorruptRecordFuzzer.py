#!/usr/bin/env python3
"""Writes CorruptRecordFuzzer.dict: where the b-tree structure of each vector
file lies, as flips of the fuzz target (2 bytes page, 2 bytes offset in the
page, 1 byte mask) that change its lowest bit, so that its mutations reach
cell counts and pointers, row ids, child and overflow page numbers instead
of the content that fills most pages.

The vector files are encrypted page by page in CBC mode: flipping ciphertext
byte k flips plaintext byte k + 16 of the page (and garbles the block of k),
so each entry names the byte 16 before the structure it aims at.

Usage: fuzz/CorruptRecordFuzzer.py PLAIN_FOLDER > fuzz/CorruptRecordFuzzer.dict
with PLAIN_FOLDER written by the PlainSeeds program (plain copies of the
vector files, page for page as they are encrypted). The vector order is the
target's; the tampered vector is left out, since its plain copy is laid out
anew and its pages are not those of the encrypted file.
"""
import sqlite3
import struct
import sys

VECTORS = ["legacy-1024", "legacy-4096", "legacy-512", "current-4096"]


def varint(data, at):
    value = 0
    for k in range(9):
        byte = data[at + k]
        if k == 8:
            return (value << 8) | byte, at + 9
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            return value, at + k + 1
    raise ValueError("unreachable")


def local_size(payload, usable, leaf_table):
    """How much of a payload a cell holds before its overflow page number."""
    most = usable - 35 if leaf_table else ((usable - 12) * 64 // 255) - 23
    if payload <= most:
        return payload
    least = ((usable - 12) * 32 // 255) - 23
    kept = least + (payload - least) % (usable - 4)
    return kept if kept <= most else least


def structure(data, page_size, page, seen):
    """(offset in page, what) of the structural bytes of b-tree `page` and the
    pages below it."""
    if page in seen:
        return []
    seen.add(page)
    base = (page - 1) * page_size
    header = base + (100 if page == 1 else 0)
    kind = data[header]
    interior = kind in (2, 5)
    count = struct.unpack(">H", data[header + 3:header + 5])[0]
    pointers = header + (12 if interior else 8)
    found = [(header + 3 - base, "cell count")]
    children = []
    if interior:
        children.append(struct.unpack(">I", data[header + 8:header + 12])[0])
    for cell in range(count):
        found.append((pointers + 2 * cell - base, "cell pointer"))
        at = base + struct.unpack(">H", data[pointers + 2 * cell:pointers + 2 * cell + 2])[0]
        found.append((at - base, "cell"))
        if interior:
            children.append(struct.unpack(">I", data[at:at + 4])[0])
            at += 4
            if kind == 5:
                found.append((at - base, "row id"))
                continue
        payload, body = varint(data, at)
        if kind == 13:
            found.append((body - base, "row id"))
            _, body = varint(data, body)
        local = local_size(payload, page_size, kind == 13)
        if local < payload:
            found.append((body + local - base, "overflow page"))
    below = []
    for child in children:
        below += structure(data, page_size, child, seen)
    return [(page, offset, what) for offset, what in found] + below


def main():
    folder = sys.argv[1]
    print("# Made by fuzz/CorruptRecordFuzzer.py from the vector files; see there.")
    entries = {}
    for index, name in enumerate(VECTORS):
        path = f"{folder}/plain-{name}.nvk"
        data = open(path, "rb").read()
        page_size = struct.unpack(">H", data[16:18])[0]
        database = sqlite3.connect(path)
        roots = [1] + [root for (root,) in database.execute(
            "SELECT rootpage FROM sqlite_master WHERE rootpage > 0")]
        seen = set()
        for root in roots:
            for page, offset, what in structure(data, page_size, root, seen):
                if offset >= 16:
                    flip = struct.pack(">HHB", page - 1, offset - 16, 1)
                    entries.setdefault(flip, []).append(
                        f"vector {index} ({name}), page {page}: {what} at {offset}")
    for flip, whats in sorted(entries.items()):
        for what in whats:
            print(f"# {what}")
        print('"' + "".join(f"\\x{byte:02x}" for byte in flip) + '"')


if __name__ == "__main__":
    main()
