#!/usr/bin/env python3
"""Writes a zip archive with python3's zipfile: make_archive.py OUT [NAME FILE METHOD]...

Each entry is stored under NAME exactly as given (a leading "/" included) with the bytes of
FILE; METHOD is "stored" or "deflated".
"""
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}


def main(argv):
    out, rest = argv[1], argv[2:]
    if len(rest) % 3 != 0:
        raise SystemExit("entries come as NAME FILE METHOD")
    with zipfile.ZipFile(out, "w") as archive:
        for i in range(0, len(rest), 3):
            name, path, method = rest[i:i + 3]
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = METHODS[method]
            with open(path, "rb") as source:
                archive.writestr(info, source.read())


if __name__ == "__main__":
    main(sys.argv)
