"""What the reader checks share: the tool under test, named by the first
argument, id3show and id3load by the second and third where they are
given, and mutagen, the independent reader. Importing this module only
defines; a check calls start() before its tests, which exits with ctest's
skip status, saying why, where this Python has no mutagen, and records why
for ctest's list of skipped tests (tests/support/skips)."""
import importlib.util
import os
import subprocess
import sys

__all__ = ["genre_name", "read_tag", "show", "stamp", "start"]

SKIP = 77  # ctest's SKIP_RETURN_CODE for these checks
tool = "build/id3stamp"
shower = "build/id3show"
loader = "build/id3load"


def start():
    """Takes the tool, id3show and id3load off the arguments, before
    unittest reads them, and checks that mutagen is here: without it, the
    check exits as skipped."""
    global tool, shower, loader
    if len(sys.argv) > 1:
        tool = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        shower = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        loader = sys.argv.pop(1)
    if importlib.util.find_spec("mutagen") is None:
        why = ("no mutagen for " + sys.executable + ": install Debian's python3-mutagen, and name Debian's Python "
               "with cmake -DPython3_EXECUTABLE=/usr/bin/python3")
        print("skipped: " + why)
        record = os.environ.get("ID3STAMP_SKIPPED")
        if record:
            name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
            with open(os.path.join(record, name), "w", encoding="utf-8") as f:
                f.write(why + "\n")
        sys.exit(SKIP)


def stamp(path, data):
    """Runs the tool on path with data as its input. Anything but a quiet
    success ends the check with a message, whatever python3 -O removes."""
    run = subprocess.run([tool, path], input=data, capture_output=True, timeout=10)
    if run.returncode != 0 or run.stdout or run.stderr:
        sys.exit("%s %s failed: status %d, output %r, error %r" % (tool, path, run.returncode, run.stdout, run.stderr))


def show(paths):
    """Runs id3show on the paths: its status, output and error."""
    run = subprocess.run([shower] + paths, capture_output=True, timeout=10)
    return run.returncode, run.stdout, run.stderr


# mutagen is imported when first used, once start() has found it.
def read_tag(path):
    """The file's tag as mutagen reads it (an ID3 object)."""
    from mutagen.id3 import ID3
    return ID3(path)


def genre_name(number):
    """The name mutagen gives a genre number."""
    from mutagen.id3 import TCON
    return TCON.GENRES[number]
