"""Records that other programs write, shown by id3show and written back by
id3stamp: a reader (mutagen) shows the same title, artist, album, year,
comment, genre and track before and after.

Usage: python3 show_reader.py path/to/id3stamp path/to/id3show
"""
import os
import sys
import tempfile
import unittest

from tool_and_reader import read_tag, show, stamp, start

FRAMES = {"title": "TIT2", "artist": "TPE1", "album": "TALB", "year": "TDRC",
          "comment": "COMM:ID3v1 Comment:eng", "track": "TRCK", "genre": "TCON"}
AUDIO = b"\xff\xfb\x90\x00" + bytes(996)


def record(title, artist, album, year, comment, genre, pad=b"\0"):
    """A record as other programs write it: fields padded with zero bytes."""
    def field(value, width):
        return value.ljust(width, pad)[:width]
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field(comment, 30) + bytes([genre]))


def v11_comment(text, track):
    return text.ljust(28, b"\0") + b"\0" + bytes([track])


def seen(path):
    """What the reader shows of each field; empty where there is no tag."""
    from mutagen.id3 import ID3NoHeaderError
    try:
        tag = read_tag(path)
    except ID3NoHeaderError:
        return {field: "" for field in FRAMES}
    return {field: str(tag.getall(frame)[0]) if tag.getall(frame) else "" for field, frame in FRAMES.items()}


class WrittenBack(unittest.TestCase):
    def test_records_of_other_programs(self):
        plain = record(b"Song", b"Band", b"Disc", b"1999", b"Nice", 17)
        lowercase = b"tag" + plain[3:]
        cases = [
            # name, file, lines shown, whether exact
            ("zero padding", AUDIO + plain, b"Song\nBand\nDisc\n1999\nNice\n17\n", True),
            ("track 7", AUDIO + record(b"S", b"B", b"D", b"2001", v11_comment(b"Hi", 7), 13),
             b"S\nB\nD\n2001\nHi" + bytes(27) + b"\x07\n13\n", True),
            ("track 32, a space", AUDIO + record(b"S", b"B", b"D", b"2001", v11_comment(b"Hi", 32), 13),
             b"S\nB\nD\n2001\nHi" + bytes(27) + b" \n13\n", True),
            ("track 10, a line feed", AUDIO + record(b"S", b"B", b"D", b"2001", v11_comment(b"Hi", 10), 13),
             b"S\nB\nD\n2001\nHi\n13\n", False),
            ("no genre, space padding", AUDIO + record(b"S", b"", b"", b"", b"", 255, pad=b" "),
             b"S\n\n\n\n\n-\n", True),
            ("a lowercase tag", AUDIO + lowercase, b"\n\n\n\n\n-\n", True),
            ("127 bytes", AUDIO[:127], b"\n\n\n\n\n-\n", True),
            ("128 bytes, no record", bytes(128), b"\n\n\n\n\n-\n", True),
            ("128 bytes, a record", plain, b"Song\nBand\nDisc\n1999\nNice\n17\n", True),
        ]
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for number, (name, data, _, _) in enumerate(cases):
                paths.append(os.path.join(folder, "%d.mp3" % number))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            status, out, err = show(paths)
            inexact = [p for p, case in zip(paths, cases) if not case[3]]
            self.assertEqual(err, b"".join(b"Can't show %s exactly\n" % p.encode() for p in inexact))
            self.assertEqual(status, 1 if inexact else 0)
            self.assertEqual(out, b"".join(case[2] for case in cases))
            for path, (name, _, lines, exact) in zip(paths, cases):
                with self.subTest(name):
                    before = seen(path)
                    stamp(path, lines)
                    after = seen(path)
                    if not exact:
                        self.assertEqual(before["track"], "10")
                        before["track"] = ""
                    self.assertEqual(after, before)


if __name__ == "__main__":
    start()
    unittest.main()
