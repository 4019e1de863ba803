"""Builds and damages ZIP archives for the installer tests.

    zip_fixture.py make ARCHIVE MANIFEST
        MANIFEST: one entry a line, tab separated: name, file with the
        content, date "YYYY-MM-DD HH:MM:SS", method ("stored" or "deflated").
        A name ending in "/" is a folder entry (no content file).
    zip_fixture.py damage ARCHIVE NAME
        Flips bytes in the middle of the entry's stored data, so that its
        CRC check fails while the archive stays readable.
    zip_fixture.py repeat ARCHIVE COUNT
        Rewrites the central directory to list its first entry COUNT times,
        every record pointing at the same local entry.
"""
import struct
import sys
import zipfile


def make(archive, manifest):
    with open(manifest, encoding="utf-8") as lines, \
            zipfile.ZipFile(archive, "w") as out:
        for line in lines:
            name, source, date, method = line.rstrip("\n").split("\t")
            stamp = tuple(int(part) for part in
                          date.replace("-", " ").replace(":", " ").split())
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = (zipfile.ZIP_STORED if method == "stored"
                                  else zipfile.ZIP_DEFLATED)
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
                out.writestr(info, b"")
                continue
            info.external_attr = 0o644 << 16
            with open(source, "rb") as content:
                out.writestr(info, content.read())


def damage(archive, name):
    with zipfile.ZipFile(archive) as source:
        info = source.getinfo(name)
    with open(archive, "r+b") as data:
        data.seek(info.header_offset + 26)
        name_length = int.from_bytes(data.read(2), "little")
        extra_length = int.from_bytes(data.read(2), "little")
        start = info.header_offset + 30 + name_length + extra_length
        middle = start + info.compress_size // 2
        data.seek(middle)
        chunk = bytearray(data.read(4))
        data.seek(middle)
        data.write(bytes(byte ^ 0xFF for byte in chunk))


def repeat(archive, count):
    with open(archive, "rb") as source:
        data = source.read()
    end = data.rfind(b"PK\x05\x06")
    offset = struct.unpack("<I", data[end + 16:end + 20])[0]
    name_length, extra_length, comment_length = struct.unpack(
        "<HHH", data[offset + 28:offset + 34])
    first = data[offset:offset + 46 + name_length + extra_length + comment_length]
    directory = first * count
    with open(archive, "wb") as out:
        out.write(data[:offset] + directory + data[end:end + 8] +
                  struct.pack("<HHII", count, count, len(directory), offset) +
                  data[end + 20:])


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "damage":
        damage(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "repeat":
        repeat(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command " + sys.argv[1])
