"""What the manual page and the README tell users, checked against the tools
and an independent reader (mutagen).

Usage: python3 docs_agree.py path/to/id3stamp path/to/id3show path/to/id3load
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
        os.symlink(os.path.abspath(tool_and_reader.loader), os.path.join(self.bin, "id3load"))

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

    def write_music(self, records):
        """Files of 1000 zero bytes under ~/Music, tagged with these records
        (none for None); returns the folder."""
        music = os.path.join(self.dir.name, "Music")
        for name, record in records.items():
            path = os.path.join(music, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(bytes(1000))
            if record is not None:
                stamp(path, record)
        return music

    def test_many_files_listed_edited_written_back_and_checked(self):
        list_all, edit, write_back = blocks(section("Many files"))[:3]
        music = self.write_music({
            "Band/Disc/01 One.mp3": b"One\nBand\nDisc\n1999\n\n17\n",
            "Band/Disc/03 Song.mp3": b"Song\nBand\nDisc\n1999\nNice\n17\n",
            "Other/Album/Tab\tname.mp3": b"Else\nOther\nAlbum\n2001\n\n1\n",
            "Other/untagged.mp3": None,
        })
        self.sh(list_all)
        with open(os.path.join(music, "lib.tsv"), "rb") as f:
            listing = f.read().split(b"\n")
        self.assertEqual(listing[0], b"path\ttitle\tartist\talbum\tyear\tcomment\ttrack\tgenre")
        self.assertIn(b"./Other/Album/Tab\\tname.mp3\tElse\tOther\tAlbum\t2001\t\t\t1", listing)
        self.assertIn(b"./Other/untagged.mp3\t\t\t\t\t\t\t-", listing)
        self.sh(edit, cwd=music)
        self.assertEqual(self.sh(write_back, cwd=music), b"")
        for name in ["01 One.mp3", "03 Song.mp3"]:
            tag = read_tag(os.path.join(music, "Band", "Disc", name))
            self.assertEqual(tag.getall("TPE1")[0].text[0], "The Band")
        self.assertEqual(read_tag(os.path.join(music, "Band", "Disc", "03 Song.mp3")).getall("TRCK")[0].text[0], "3")
        self.assertEqual(read_tag(os.path.join(music, "Other", "Album", "Tab\tname.mp3")).getall("TPE1")[0].text[0],
                         "Other")
        with open(os.path.join(music, "Other", "untagged.mp3"), "rb") as f:
            self.assertEqual(f.read(), bytes(1000))

    def test_six_lines_per_file_fail_loudly_out_of_step(self):
        loop = blocks(section("Many files"))[3]
        music = self.write_music({name: None for name in ["a.mp3", "b.mp3", "c.mp3"]})
        with open(os.path.join(music, "files.txt"), "w") as f:
            f.write("a.mp3\nb.mp3\nc.mp3\n")
        records = [b"A\nBand\nDisc\n1999\nNice\n17\n", b"B\nBand\nDisc\n1999\nNice\n17\n",
                   b"C\nBand\nDisc\n1999\nNice\n17\n"]
        with open(os.path.join(music, "tags.txt"), "wb") as f:
            f.write(b"".join(records))
        self.sh(loop, cwd=music)
        self.assertEqual(self.sh("id3show a.mp3 b.mp3 c.mp3", cwd=music), b"".join(records))
        # A line lost: file b's comment. b and c are refused, and keep their records.
        with open(os.path.join(music, "tags.txt"), "wb") as f:
            f.write(records[0].replace(b"A\n", b"New\n", 1) + records[1].replace(b"Nice\n", b"") +
                    records[2].replace(b"C\n", b"Newer\n", 1))
        said = subprocess.run(["bash", "-c", loop], cwd=music, capture_output=True, timeout=60,
                              env=dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])).stderr
        self.assertIn(b"not tagged: b.mp3", said)
        self.assertEqual(self.sh("id3show b.mp3 c.mp3", cwd=music), records[1] + records[2])

    def test_the_readmes_conversion_makes_text_readers_show_as_written(self):
        to_utf8, to_latin1 = re.findall(r"^    (.*iconv .*)$", section("Letters beyond ASCII"), re.M)
        # A folder named in UTF-8: garbled in the converted listing, restored in
        # the listing converted back.
        music = self.write_music({"Café/song.mp3": "Café\nA\nB\n1999\nC\n17\n".encode("latin-1")})
        self.sh("id3show -l */song.mp3 > lib.tsv", cwd=music)
        self.sh(to_utf8, cwd=music)
        with open(os.path.join(music, "lib-utf8.tsv"), encoding="utf-8") as f:
            header, line = f.read().splitlines()
        self.assertEqual(line.split("\t")[1:], ["Café", "A", "B", "1999", "C", "", "17"])
        with open(os.path.join(music, "lib-utf8.tsv"), "w", encoding="utf-8") as f:
            f.write(header + "\n" + line.replace("Café", "Łódź Café Señor") + "\n")
        self.sh(to_latin1, cwd=music)
        self.sh("id3load new.tsv", cwd=music)
        tag = read_tag(os.path.join(music, "Café", "song.mp3"))
        self.assertEqual(tag.getall("TIT2")[0].text[0], "Lódz Café Señor")


if __name__ == "__main__":
    start()
    unittest.main()
