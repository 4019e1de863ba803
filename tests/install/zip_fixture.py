"""Builds and damages ZIP archives for the installer tests.

    zip_fixture.py make ARCHIVE MANIFEST
        MANIFEST: one entry a line, tab separated: name, file with the
        content, date "YYYY-MM-DD HH:MM:SS", method ("stored" or "deflated").
        A name ending in "/" is a folder entry (no content file); the method
        "link" makes a symbolic link whose target is the content.
    zip_fixture.py big ARCHIVE NAME SIZE
        Writes a ZIP64 archive of one stored entry of SIZE zero bytes as a
        sparse file, fast whatever the size; its CRC is not computed.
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
            if method == "link":
                info.create_system = 3
                info.external_attr = 0o120777 << 16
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


def big(archive, name, size):
    name = name.encode()
    zip64 = struct.pack("<HHQQ", 1, 16, size, size)
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 0, 0, 0, 0x21, 0,
                        0xFFFFFFFF, 0xFFFFFFFF, len(name), len(zip64)) + name + zip64
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x031e, 45, 0, 0, 0,
                          0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF, len(name),
                          len(zip64), 0, 0, 0, 0o644 << 16, 0) + name + zip64
    directory_at = len(local) + size
    end64_at = directory_at + len(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, 1, 1,
                        len(central), directory_at)
    locator = struct.pack("<IIQI", 0x07064b50, 0, end64_at, 1)
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central),
                      0xFFFFFFFF, 0)
    with open(archive, "wb") as out:
        out.write(local)
        out.seek(directory_at)
        out.write(central + end64 + locator + end)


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
    elif sys.argv[1] == "big":
        big(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif sys.argv[1] == "repeat":
        repeat(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command " + sys.argv[1])
