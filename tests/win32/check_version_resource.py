#!/usr/bin/env python3
"""Reads dsp_brimwell.dll as a PE file, without Windows or Wine, and checks
its version resource (fixed file and product version, the strings) and that
winampDSPGetHeader2 is still its only export.

Usage: check_version_resource.py DLL VERSION   (VERSION as MAJOR.MINOR.PATCH)
"""
import struct
import sys

RT_VERSION = 16


class PeImage:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            raise ValueError("not a 32-bit PE image")
        directories = optional + 96
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address 0x%x lies in no section" % rva)

    def exports(self):
        rva, size = self.directories[0]
        if size == 0:
            return []
        base = self.offset(rva)
        count, names = struct.unpack_from("<I4xI", self.data, base + 24)
        result = []
        for i in range(count):
            name = self.offset(struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0])
            result.append(self.data[name:self.data.index(b"\0", name)].decode())
        return result

    def resource(self, type_id):
        """The bytes of the first resource of `type_id` (any name, any language)."""
        rva, size = self.directories[2]
        if size == 0:
            return None
        root = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        def first_leaf(entry):
            while entry & 0x80000000:
                entry = next(entries(root + (entry & 0x7FFFFFFF)))[1]
            data_rva, data_size = struct.unpack_from("<II", self.data, root + entry)
            start = self.offset(data_rva)
            return self.data[start:start + data_size]

        for name, entry in entries(root):
            if name == type_id:
                return first_leaf(entry)
        return None


def version_blocks(data, start=0, end=None):
    """The version resource's nested blocks as (key, value bytes, is_text, children)."""
    end = len(data) if end is None else end
    blocks = []
    while start + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = start + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if is_text else value_length
        value = data[value_start:value_start + value_bytes]
        children_start = (value_start + value_bytes + 3) & ~3
        blocks.append((key, value, is_text, version_blocks(data, children_start, start + length)))
        start = (start + length + 3) & ~3
    return blocks


def main():
    dll, version = sys.argv[1], sys.argv[2]
    failures = []

    def check(condition, what):
        print("%s %s" % ("ok  " if condition else "FAIL", what))
        if not condition:
            failures.append(what)

    image = PeImage(open(dll, "rb").read())
    check(image.exports() == ["winampDSPGetHeader2"], "the one export is winampDSPGetHeader2: %s" % image.exports())

    resource = image.resource(RT_VERSION)
    check(resource is not None, "a version resource is present")
    if resource is None:
        return 1
    [(key, fixed, _, children)] = version_blocks(resource)
    check(key == "VS_VERSION_INFO", "the resource is VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    major, minor, patch = (int(part) for part in version.split("."))
    wanted = ((major << 16) | minor, patch << 16)
    check(signature == 0xFEEF04BD, "the fixed file information's signature")
    check((file_ms, file_ls) == wanted, "file version %d.%d.%d.%d" % (file_ms >> 16, file_ms & 0xFFFF,
                                                                     file_ls >> 16, file_ls & 0xFFFF))
    check((product_ms, product_ls) == wanted, "product version %d.%d.%d.%d" % (
        product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF))

    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, values in tables:
                for name, value, _, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    for name, wanted_text in [("ProductName", "Brimwell"), ("FileVersion", version), ("ProductVersion", version),
                              ("OriginalFilename", "dsp_brimwell.dll")]:
        check(strings.get(name) == wanted_text, "%s is %r (%r)" % (name, wanted_text, strings.get(name)))
    check(bool(strings.get("FileDescription")), "FileDescription: %r" % strings.get("FileDescription"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
