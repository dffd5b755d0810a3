"""What the reader tests share: the tool under test, named by the first
argument, and mutagen, the independent reader; without mutagen the test
exits with ctest's skip status and says why."""
import subprocess
import sys

__all__ = ["ID3", "TCON", "TOOL", "stamp"]

try:
    from mutagen.id3 import ID3, TCON
except ImportError:
    print("skipped: no mutagen for " + sys.executable + " (Debian's python3-mutagen)")
    sys.exit(77)

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "build/id3stamp"


def stamp(path, data):
    """Runs the tool on path with data as its input: it must succeed quietly."""
    run = subprocess.run([TOOL, path], input=data, capture_output=True, timeout=10)
    assert run.returncode == 0 and not run.stdout and not run.stderr, run
