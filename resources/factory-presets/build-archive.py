#!/usr/bin/env python3
"""Writes the factory presets and their archive from the readable sources beside this script.

Each "<name>.txt" holds one preset: "parameter id = plain value" lines, plus
"sample = <factory sample file name>" and "impulse response = <catalogue id>"; "#" starts a
comment. A parameter the file does not name takes its default when the preset loads.

Usage: build-archive.py --archive FILE.zip [--presets FOLDER]
  The archive holds "Factory - <name>.qdpreset" entries at its top level, deflated, with fixed
  dates, so the same sources always give the same bytes. --presets also writes the files.
"""

import argparse
import io
import os
import re
import sys
import zipfile
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "factory-content"))
import synthesise  # noqa: E402  the factory content these presets may name

PARAMETER_ID = re.compile(r"^[A-Za-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$")
SAVED = "2025-01-01T00:00:00.000Z"


class SourceError(Exception):
    pass


def parse(path):
    name = os.path.splitext(os.path.basename(path))[0]
    preset = {"name": name, "sample": None, "impulse response": None, "parameters": []}
    seen = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if "=" not in line:
                raise SourceError("%s:%d: expected 'key = value'" % (path, number))
            key, value = (part.strip() for part in line.split("=", 1))
            if key in ("sample", "impulse response"):
                preset[key] = value
                continue
            if not PARAMETER_ID.match(key):
                raise SourceError("%s:%d: '%s' is not a parameter id" % (path, number, key))
            if key in seen:
                raise SourceError("%s:%d: '%s' is set twice" % (path, number, key))
            try:
                float(value)
            except ValueError:
                raise SourceError("%s:%d: '%s' is not a number" % (path, number, value))
            seen.add(key)
            preset["parameters"].append((key, value))
    return preset


def reference(tag, kind, content_id, relative, file_name):
    indent = " " * (6 + len(tag))
    return ("    <%s kind=%s contentId=%s\n%sfactoryRelativePath=%s\n%suserRelativePath=%s\n"
            "%sabsolutePath=\"\" fileName=%s sha256=\"\" fileSize=\"0\"/>\n"
            % (tag, quoteattr(kind), quoteattr(content_id), indent, quoteattr(relative), indent,
               quoteattr(relative), indent, quoteattr(file_name)))


def preset_text(preset):
    samples = [n for n, _ in synthesise.FACTORY_SAMPLES]
    responses = {i: f for i, f, _, _ in synthesise.IMPULSE_RESPONSES}

    out = io.StringIO()
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n\n')
    out.write('<QUENDRAL_PRESET presetVersion="1" product="Quendral" name=%s\n' % quoteattr(preset["name"]))
    out.write('                 savedUtc="%s">\n' % SAVED)
    out.write("  <QUENDRAL_STATE>\n")
    for key, value in preset["parameters"]:
        out.write("    <PARAM id=%s value=%s/>\n" % (quoteattr(key), quoteattr(value)))
    out.write("  </QUENDRAL_STATE>\n")
    out.write("  <ASSETS>\n")
    if preset["sample"] is not None:
        name = preset["sample"]
        if name not in samples:
            raise SourceError("%s: '%s' is not a factory sample" % (preset["name"], name))
        out.write(reference("SAMPLE", "sample", "", synthesise.SAMPLE_FOLDER + "/" + name, name))
    if preset["impulse response"] is not None:
        content_id = preset["impulse response"]
        if content_id not in responses:
            raise SourceError("%s: '%s' is not a factory impulse response" % (preset["name"], content_id))
        file_name = responses[content_id]
        out.write(reference("IMPULSE_RESPONSE", "impulseResponse", content_id,
                            synthesise.IR_FOLDER + "/" + file_name, file_name))
    out.write("  </ASSETS>\n")
    out.write("</QUENDRAL_PRESET>\n")
    return out.getvalue().encode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--archive", required=True)
    parser.add_argument("--presets", help="folder to write the preset files into as well")
    args = parser.parse_args()

    sources = sorted(f for f in os.listdir(HERE) if f.endswith(".txt"))
    try:
        entries = [("Factory - %s.qdpreset" % p["name"], preset_text(p))
                   for p in (parse(os.path.join(HERE, s)) for s in sources)]
    except SourceError as error:
        print(error, file=sys.stderr)
        return 1

    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data, compresslevel=9)
    data = buffer.getvalue()

    # Rewritten only when it changes, so the embedded resources are rebuilt only then.
    try:
        with open(args.archive, "rb") as existing:
            unchanged = existing.read() == data
    except OSError:
        unchanged = False
    if not unchanged:
        os.makedirs(os.path.dirname(os.path.abspath(args.archive)), exist_ok=True)
        with open(args.archive + ".new", "wb") as out:
            out.write(data)
        os.replace(args.archive + ".new", args.archive)

    if args.presets:
        os.makedirs(args.presets, exist_ok=True)
        for name, content in entries:
            with open(os.path.join(args.presets, name), "wb") as out:
                out.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
