#!/usr/bin/env python3
"""Installs Quendral's factory samples and impulse responses into the user's content folder.

Copies the files the build synthesised (--source) into "Factory Samples" and "Impulse Responses"
under the content folder, and makes the very long stress-test file in place. A manifest in the
content folder records the digest of every file installed, so that:
  - a missing file is installed (again);
  - a file still as it was installed is replaced when the factory version changes;
  - a file the user changed, or put there before, is never overwritten;
  - when everything is in place the run ends after hashing the build's own files.

Usage: install.py --source FOLDER [--content-root FOLDER] [--stress-test-seconds S]
"""

import argparse
import hashlib
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST_NAME = ".factory-content-manifest.json"
FOLDERS = ("Factory Samples", "Impulse Responses")

# Files that earlier versions of the project wrote under these names without a manifest (the
# synthetic stand-ins that `make run` placed before there was factory content). They are ours,
# not the user's, so they are replaced like any file still as it was installed.
EARLIER_VERSIONS = {
    "Impulse Responses/QD_IR_CapricornCave.flac":
        "113841f97055e54ec4ca3044d133f9aa0f931724965d6b0295413c8a9b0be558",
    "Impulse Responses/QD_IR_CarInterior.flac":
        "d852e5c4e7c841fcd508fe0ca3019ee7b6ed983892e8e56b4a8d879b8c82064e",
    "Impulse Responses/QD_IR_ElementeSnow.flac":
        "3d374e20bfee89e480ee909f7c0520e394887986cc604760759230699fa2ce6f",
    "Impulse Responses/QD_IR_FostexSpring.flac":
        "b7704cf913fa5b13547018cf5a8350ffdcd8d8c5fa49d2cc2610cbe34209e079",
    "Impulse Responses/QD_IR_LittleBedroom.flac":
        "b0ac600b299272bdd80c2fca67f67a85bedcda553ade2547f1e36fee60ec030a",
    "Impulse Responses/QD_IR_LiverpoolPhilharmonicHall.flac":
        "4e809076d3aefa5a232b6323bdb473a859794021c5833e7a91afedf8b23a4171",
    "Impulse Responses/QD_IR_LushSpring.flac":
        "1463901b7e9136944cb7b535abce056681863cc7498f6318001437dfb18168a7",
    "Impulse Responses/QD_IR_STCave.flac":
        "eb16025eb422518962e39c38962a9f5772901b927afd3d53ac41a4b41841caae",
    "Impulse Responses/QD_IR_SpectralReverbTail.flac":
        "591e65b5fde108eda257a6653c827e648cf2f4c99721e00adb0a37f25efd33c1",
    "Impulse Responses/QD_IR_WineTankPlateSpring.flac":
        "60cd52d59d8033746f4c972e5463c63419f5e95d1ed578857c0dbb00dcfdbe1c",
    "Impulse Responses/QD_IR_WinterForest.flac":
        "a4c751bf6ec729f7ac8922c39017a9f2035f6c9111f09b6a9bb0571441394ac9",
}


def documents_folder():
    """The documents folder as the instrument finds it on Linux: ~/.config/user-dirs.dirs, else
    ~/Documents."""
    home = os.path.expanduser("~")
    try:
        with open(os.path.join(home, ".config", "user-dirs.dirs"), encoding="utf-8") as dirs:
            for line in dirs:
                line = line.strip()
                if line.startswith("XDG_DOCUMENTS_DIR"):
                    value = line.split("=", 1)[1].strip().strip('"').replace("$HOME", home)
                    if os.path.isdir(value):
                        return value
    except OSError:
        pass
    return os.path.join(home, "Documents")


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def is_plain_file(path):
    return os.path.isfile(path) and not os.path.islink(path)


class Installer:
    def __init__(self, root):
        self.root = root
        self.manifest_path = os.path.join(root, MANIFEST_NAME)
        self.counts = {"installed": 0, "updated": 0, "kept": 0, "up to date": 0}
        try:
            with open(self.manifest_path, encoding="utf-8") as f:
                self.manifest = json.load(f).get("files", {})
            if not isinstance(self.manifest, dict):
                self.manifest = {}
        except (OSError, ValueError, AttributeError):
            self.manifest = {}

    def report(self, outcome, relative):
        self.counts[outcome] += 1
        if outcome != "up to date":
            print("%-11s %s" % (outcome, os.path.join(self.root, relative)))

    def recorded(self, relative):
        entry = self.manifest.get(relative)
        return entry if isinstance(entry, dict) else {}

    def place(self, relative, new_file, new_digest, recipe=None):
        """Puts new_file (a temporary file beside the target, or a build file to copy) at
        relative, unless the user's own file is there."""
        target = os.path.join(self.root, relative)
        entry = self.recorded(relative)

        if os.path.lexists(target):
            if entry.get("sha256") == new_digest and is_plain_file(target):
                self.report("up to date", relative)  # never overwritten, so no need to read it
                return
            current = digest(target) if is_plain_file(target) else None
            if current == new_digest:
                self.record(relative, new_digest, recipe)
                self.report("up to date", relative)
                return
            if current is None or current not in (entry.get("sha256"), EARLIER_VERSIONS.get(relative)):
                self.report("kept", relative)  # changed by the user, or theirs from the start
                return
            self.write(new_file, target, replace=True)
            self.record(relative, new_digest, recipe)
            self.report("updated", relative)
            return

        self.write(new_file, target, replace=False)
        self.record(relative, new_digest, recipe)
        self.report("installed", relative)

    def write(self, source, target, replace):
        folder = os.path.dirname(target)
        if os.path.dirname(source) == folder:
            temporary = source  # made in place already
        else:
            handle, temporary = tempfile.mkstemp(prefix=".factory-", dir=folder)
            with os.fdopen(handle, "wb") as out, open(source, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    out.write(block)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        if replace:
            os.replace(temporary, target)
        else:
            try:
                os.link(temporary, target)  # refuses a name that appeared meanwhile
            finally:
                os.unlink(temporary)

    def record(self, relative, sha256, recipe):
        self.manifest[relative] = {"sha256": sha256} if recipe is None else {"sha256": sha256, "recipe": recipe}

    def save(self):
        handle, temporary = tempfile.mkstemp(prefix=".factory-manifest-", dir=self.root)
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            json.dump({"version": 1, "files": self.manifest}, out, indent=1, sort_keys=True)
            out.write("\n")
        os.replace(temporary, self.manifest_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the build's synthesised factory content")
    parser.add_argument("--content-root", help="default: the documents folder's Talvenmirrowick Audio/Quendral")
    parser.add_argument("--stress-test-seconds", type=float, help=argparse.SUPPRESS)
    args = parser.parse_args()

    root = args.content_root or os.path.join(documents_folder(), "Talvenmirrowick Audio", "Quendral")
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)

    installer = Installer(root)
    for folder in FOLDERS:
        source_folder = os.path.join(args.source, folder)
        for name in sorted(os.listdir(source_folder)):
            source = os.path.join(source_folder, name)
            if is_plain_file(source) and not name.startswith("."):
                installer.place(folder + "/" + name, source, digest(source))

    # The stress-test file is made here rather than copied: it is only ever needed installed.
    sys.dont_write_bytecode = True  # keeps the source tree clean
    sys.path.insert(0, HERE)
    import synthesise

    seconds = args.stress_test_seconds or synthesise.STRESS_TEST_SECONDS
    relative = "Factory Samples/" + synthesise.STRESS_TEST_NAME
    recipe = "%s, %g s" % (synthesise.STRESS_TEST_RECIPE, seconds)
    entry = installer.recorded(relative)
    target = os.path.join(root, relative)
    if entry.get("recipe") == recipe and os.path.lexists(target):
        installer.report("up to date", relative)  # made by this recipe before; the user's if changed
    else:
        handle, temporary = tempfile.mkstemp(prefix=".factory-", dir=os.path.dirname(target))
        os.close(handle)
        try:
            synthesise.write_stress_test(temporary, seconds)
            installer.place(relative, temporary, digest(temporary), recipe)
        finally:
            if os.path.exists(temporary):
                os.unlink(temporary)

    installer.save()
    c = installer.counts
    print("Factory content in %s: %d installed, %d updated, %d kept as you changed them, %d up to date"
          % (root, c["installed"], c["updated"], c["kept"], c["up to date"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
