"""What the manual page and the README tell users, checked against the tools
and an independent reader (mutagen).

Usage: python3 docs_agree.py path/to/id3stamp path/to/id3show
"""
import os
import re
import subprocess
import tempfile
import unittest

import tool_and_reader
from tool_and_reader import read_tag, stamp, start

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(name):
    with open(os.path.join(TOP, name), encoding="utf-8") as f:
        return f.read()


def section(name):
    """The README's section under this heading."""
    text = read("README.md")
    start = text.index("\n## " + name + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def blocks(text, kind="sh"):
    return re.findall(r"^```" + kind + r"\n(.*?)^```$", text, re.M | re.S)


class Documented(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "song.mp3")
        # The README's commands name the tools as installed.
        self.bin = os.path.join(self.dir.name, "bin")
        os.mkdir(self.bin)
        os.symlink(os.path.abspath(tool_and_reader.tool), os.path.join(self.bin, "id3stamp"))
        os.symlink(os.path.abspath(tool_and_reader.shower), os.path.join(self.bin, "id3show"))

    def sh(self, command, cwd=None, check=True):
        """Runs the command as bash would, with the tools on the PATH and
        the scratch folder as HOME: what it printed."""
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], HOME=self.dir.name)
        run = subprocess.run(["bash", "-c", command], cwd=cwd or self.dir.name, env=env, capture_output=True,
                             timeout=60)
        if check and run.returncode != 0:
            self.fail("%r failed: status %d, %r" % (command, run.returncode, run.stderr))
        return run.stdout

    def tearDown(self):
        self.dir.cleanup()

    def shown(self, data):
        with open(self.path, "wb") as f:
            f.write(bytes(1000))
        stamp(self.path, data)
        tag = read_tag(self.path)
        return tag.getall("TIT2")[0].text[0], tag.getall("TCON")[0].genres[0]

    def test_every_genre_of_the_manual_is_shown_by_that_name(self):
        page = read("man/id3stamp.1")
        section = page[page.index("\n.Sh GENRES\n"):]
        section = section[:section.index("\n.Sh ", 1)]
        listed = {}
        for row in re.findall(r"^\.It (.*)$", section, re.M):
            cells = row.split(" Ta ")
            for number, name in zip(cells[0::2], cells[1::2]):
                self.assertNotIn(int(number), listed)
                listed[int(number)] = name
        self.assertEqual(sorted(listed), list(range(192)))
        for number, name in listed.items():
            with self.subTest(genre=number):
                self.assertEqual(self.shown(b"T\nA\nB\n1999\nC\n%d\n" % number)[1], name)

    def test_tagging_one_file_prints_what_the_readme_shows(self):
        part = section("Tagging one file")
        first = blocks(part)[0]
        self.assertEqual(self.sh(first).decode("latin-1"), blocks(part, "text")[0])
        self.assertEqual(read_tag(self.path).getall("TPE1")[0].text[0], "O'Connor")
        with open(os.path.join(self.dir.name, "other.mp3"), "wb") as f:
            f.write(bytes(10))
        self.sh(blocks(part)[1])
        self.assertEqual(self.sh("id3show song.mp3 other.mp3"), b"Song\nO'Connor\nDisc\n2001\nNice\n17\n" * 2)

    def test_many_files_shown_edited_written_back_and_checked(self):
        show_all, write_back, check = blocks(section("Many files"))[:3]
        music = os.path.join(self.dir.name, "Music")
        os.makedirs(os.path.join(music, "Artist", "Album"))
        for name in ["One.mp3", "Two.mp3", "Three.mp3"]:
            with open(os.path.join(music, "Artist", "Album", name), "wb") as f:
                f.write(bytes(1000))
        stamp(os.path.join(music, "Artist", "Album", "Two.mp3"), b"Two\nArtist\nAlbum\n1999\n\n17\n")
        self.sh(show_all)
        tags = os.path.join(music, "tags.txt")
        with open(tags, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(len(lines), 3 * 6 + 1)
        self.assertEqual(lines[12:18], [b"Two", b"Artist", b"Album", b"1999", b"", b"17"])
        lines[0] = b"One"
        lines[3] = b"2001"
        with open(tags, "wb") as f:
            f.write(b"\n".join(lines))
        self.sh(write_back, cwd=music)
        self.assertEqual(self.sh(check, cwd=music), b"")
        # A line lost: the records after it are out of step, and the check shows it.
        with open(tags, "wb") as f:
            f.write(b"\n".join(lines[1:]))
        self.sh(write_back, cwd=music)
        self.assertNotEqual(self.sh(check, cwd=music, check=False), b"")

    def test_the_readmes_conversion_makes_text_readers_show_as_written(self):
        to_utf8, to_latin1 = re.findall(r"^    (.*iconv .*)$", section("Letters beyond ASCII"), re.M)
        with open(self.path, "wb") as f:
            f.write(bytes(1000))
        stamp(self.path, "Café\nA\nB\n1999\nC\n17\n".encode("latin-1"))
        with open(os.path.join(self.dir.name, "files.txt"), "w") as f:
            f.write("song.mp3\n")
        self.sh(to_utf8)
        with open(os.path.join(self.dir.name, "tags-utf8.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "Café\nA\nB\n1999\nC\n17\n")
        with open(os.path.join(self.dir.name, "tags-utf8.txt"), "w", encoding="utf-8") as f:
            f.write("Łódź Café Señor\nA\nB\n1999\nC\n17\n")
        self.sh(to_latin1)
        with open(os.path.join(self.dir.name, "tags.txt"), "rb") as f:
            self.assertEqual(self.shown(f.read()), ("Lódz Café Señor", "Rock"))


if __name__ == "__main__":
    start()
    unittest.main()
