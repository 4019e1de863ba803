#!/usr/bin/env python3
"""Writes the seed archives of the unzip_archive fuzz target into
corpus/unzip_archive: real archives made by Python's zipfile and by 7-Zip,
and a few damaged ones. Run it again only to change the seeds; the files are
kept in the repository so that the replay does not depend on 7z.

    fuzz/make_archive_seeds.py
"""
import io
import os
import shutil
import struct
import subprocess
import tempfile
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "unzip_archive")
DATE = (2024, 3, 5, 10, 14, 0)


def info(name, method=zipfile.ZIP_DEFLATED, flag_bits=0, unix_mode=None):
    entry = zipfile.ZipInfo(name, DATE)
    entry.compress_type = method
    entry.flag_bits |= flag_bits
    if unix_mode is not None:
        entry.create_system = 3
        entry.external_attr = unix_mode << 16
    return entry


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for entry, data in entries:
            z.writestr(entry, data)
    return buffer.getvalue()


def with_raw_names(data, replacements):
    """Replaces name bytes in both headers (same lengths; the flag stays clear),
    as an archiver on a Russian DOS system writes them."""
    for old, new in replacements:
        assert len(old) == len(new)
        data = data.replace(old, new)
    return data


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def seven_zip(name, files, *options):
    work = tempfile.mkdtemp()
    try:
        for path, content in files.items():
            full = os.path.join(work, "in", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)
        target = os.path.join(work, "out.zip")
        subprocess.run(["7z", "a", "-tzip", *options, target, "."], cwd=os.path.join(work, "in"),
                       check=True, stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            write(name, f.read())
    finally:
        shutil.rmtree(work)


def main():
    warnings.simplefilter("ignore")  # the duplicate names are meant
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))

    sample = archive([
        (info("readme.txt", zipfile.ZIP_STORED), b"hello\n"),
        (info("docs/"), b""),
        (info("docs/a/b.txt"), b"abc" * 400),
        (info("kv.exe", unix_mode=0o100755), b"\x7fELF" + bytes(200)),
    ])
    write("zipfile_sample.zip", sample)

    write("zipfile_utf8_names.zip", archive([
        (info("Шаблоны/"), b""),
        (info("Шаблоны/Бланк заказа.doc"), "Бланк".encode() * 50),
        (info("DB/Справочник.dbf", zipfile.ZIP_STORED), b"\x03" + bytes(40)),
    ]))

    # CP866 names without the UTF-8 flag: "Акты/Отчёт_.txt" and its folder.
    cp866 = archive([
        (info("AKTY/"), b""),
        (info("AKTY/OTCHET.txt"), b"report " * 30),
    ])
    write("cp866_names.zip", with_raw_names(cp866, [
        (b"OTCHET", "Отчёт_".encode("cp866")),
        (b"AKTY/", "Акты/".encode("cp866")),
    ]))

    write("unsafe_names.zip", archive([
        (info("../outside.txt"), b"x"),
        (info("/tmp/absolute.txt"), b"x"),
        (info("a\\..\\..\\back.txt"), b"x"),
        (info("ok/inside.txt"), b"inside"),
        (info("link", zipfile.ZIP_STORED, unix_mode=0o120777), b"/etc/passwd"),
    ]))

    write("duplicate_names.zip", archive([
        (info("same.txt"), b"first"),
        (info("same.txt"), b"second, longer"),
        (info("a/same.txt"), b"flat collides with the root one"),
    ]))

    write("empty.zip", archive([]))

    # Damaged: the last data byte of the stored entry changed (CRC error), and
    # the sample cut short in its central directory.
    damaged = bytearray(archive([(info("data.bin", zipfile.ZIP_STORED), b"0123456789" * 10)]))
    damaged[30 + len("data.bin") + 99] ^= 0xFF
    write("bad_crc.zip", bytes(damaged))
    write("truncated.zip", sample[: len(sample) - 30])

    seven_zip("7z_deflate.zip", {
        "kv.exe": b"MZ" + bytes(300),
        "Шаблоны/Договор.doc": "Договор ".encode() * 40,
    })
    seven_zip("7z_zipcrypto.zip", {"secret.txt": b"secret " * 20},
              "-psecret", "-mem=ZipCrypto")
    seven_zip("7z_aes256.zip", {"secret.txt": b"secret " * 20}, "-psecret", "-mem=AES256")


if __name__ == "__main__":
    main()
