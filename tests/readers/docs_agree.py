"""What the manual page and the README tell users, checked against the tool
and an independent reader (mutagen).

Usage: python3 docs_agree.py path/to/id3stamp
"""
import os
import re
import subprocess
import tempfile
import unittest

from tool_and_reader import read_tag, stamp, start

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(name):
    with open(os.path.join(TOP, name), encoding="utf-8") as f:
        return f.read()


class Documented(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "song.mp3")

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

    def test_the_readmes_conversion_makes_text_readers_show_as_written(self):
        found = re.search(r"^ *(iconv .*)$", read("README.md"), re.M)
        if found is None:
            self.fail("the README gives no iconv command")
        command = found.group(1)
        with open(os.path.join(self.dir.name, "tags-utf8.txt"), "w", encoding="utf-8") as f:
            f.write("Café Señor\nA\nB\n1999\nC\n17\n")
        subprocess.run(command, shell=True, cwd=self.dir.name, check=True)
        with open(os.path.join(self.dir.name, "tags.txt"), "rb") as f:
            self.assertEqual(self.shown(f.read()), ("Café Señor", "Rock"))


if __name__ == "__main__":
    start()
    unittest.main()
