#!/usr/bin/env python3
"""pe_resources.py: reads the resources of a Windows program (a PE32+ file) and checks them.

    pe_resources.py show EXE
    pe_resources.py check EXE --icon ICO --version X.Y [--company NAME] [--manifest]

"show" prints the resource types, the version information's strings and the icon sizes.
"check" fails (exit 1, saying what is wrong) unless EXE carries: the icon of ICO (every image
of it, byte for byte, in one icon group), version information whose fixed part and whose
"FileVersion" and "ProductVersion" strings give X.Y ("0.1" is 0.1.0.0), a "CompanyName" of
NAME when asked, and with --manifest a manifest asking for per-monitor DPI awareness (V2), long
paths and the common controls of version 6. Standard library only: the PE headers, the
resource directory and the VS_VERSIONINFO tree are read as Microsoft's PE format describes them.
"""
import argparse
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
RESOURCE_DIRECTORY = 2  # index of the resource table among the optional header's directories


class PeError(Exception):
    pass


def resources(data: bytes) -> dict:
    """{type: {name: {language: bytes}}}, names and types as numbers or strings."""
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        raise PeError(f"unknown optional header 0x{magic:x}")
    rva, size = struct.unpack_from("<II", data, directories + 8 * RESOURCE_DIRECTORY)
    table = []
    for i in range(sections):
        at = optional + optional_size + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, at + 8)
        table.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(address: int) -> int:
        for vaddr, extent, rawptr in table:
            if vaddr <= address < vaddr + extent:
                return rawptr + address - vaddr
        raise PeError(f"address 0x{address:x} is in no section")

    if size == 0:
        return {}
    base = offset(rva)

    def name_of(entry_name: int):
        if entry_name & 0x80000000:
            at = base + (entry_name & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return entry_name

    def directory(at: int, depth: int):
        named, numbered = struct.unpack_from("<HH", data, at + 12)
        out = {}
        for i in range(named + numbered):
            entry_name, target = struct.unpack_from("<II", data, at + 16 + 8 * i)
            if target & 0x80000000:
                if depth >= 2:
                    raise PeError("resource tree deeper than type, name, language")
                out[name_of(entry_name)] = directory(base + (target & 0x7FFFFFFF), depth + 1)
            else:
                data_rva, data_size = struct.unpack_from("<II", data, base + target)
                start = offset(data_rva)
                out[name_of(entry_name)] = data[start:start + data_size]
        return out

    return directory(base, 0)


def first(by_language: dict) -> bytes:
    return next(iter(by_language.values()))


def version_tree(block: bytes, at: int = 0):
    """(key, value bytes, is text, children) of the VS_VERSIONINFO node at `at`, and its end."""
    length, value_length, kind = struct.unpack_from("<HHH", block, at)
    end = at + length
    p = at + 6
    key_end = p
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[p:p + value_bytes]
    p = (p + value_bytes + 3) & ~3
    children = []
    while p < end:
        child, child_end = version_tree(block, p)
        children.append(child)
        p = (child_end + 3) & ~3
    return (key, value, kind == 1, children), end


def version_info(res: dict):
    """(file version as four numbers, product version, {string: value})."""
    if RT_VERSION not in res:
        raise PeError("no version information")
    (key, value, _, children), _ = version_tree(first(next(iter(res[RT_VERSION].values()))))
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", value, 0)[0] != 0xFEEF04BD:
        raise PeError("version information without its fixed part")
    fms, fls, pms, pls = struct.unpack_from("<IIII", value, 8)
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for child_key, _, _, tables in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, _, entries in tables:
            for name, text, _, _ in entries:
                strings[name] = text.decode("utf-16-le").rstrip("\0")
    return split(fms, fls), split(pms, pls), strings


def icon_groups(res: dict):
    """Per icon group: {width: image bytes}."""
    images = {name: first(langs) for name, langs in res.get(RT_ICON, {}).items()}
    groups = []
    for langs in res.get(RT_GROUP_ICON, {}).values():
        group = first(langs)
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = {}
        for i in range(count):
            width, _, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes[width or 256] = images.get(ident, b"")
        groups.append(sizes)
    return groups


def ico_images(data: bytes):
    count = struct.unpack_from("<H", data, 4)[0]
    out = {}
    for i in range(count):
        width, _, _, _, _, _, length, start = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        out[width or 256] = data[start:start + length]
    return out


def version_numbers(text: str):
    parts = [int(p) for p in text.split(".")]
    return tuple(parts + [0] * (4 - len(parts)))


def check(path: str, icon: str, version: str, company, manifest: bool):
    res = resources(open(path, "rb").read())
    problems = []
    want_icon = ico_images(open(icon, "rb").read())
    if not any(group == want_icon for group in icon_groups(res)):
        have = [sorted(g) for g in icon_groups(res)]
        problems.append(f"no icon group holds the images of {icon} (sizes {sorted(want_icon)}; "
                        f"groups here: {have})")
    try:
        file_version, product_version, strings = version_info(res)
        want = version_numbers(version)
        if file_version != want or product_version != want:
            problems.append(f"fixed version {file_version}/{product_version}, not {want}")
        for name in ("FileVersion", "ProductVersion"):
            if version_numbers(strings.get(name, "0")) != want:
                problems.append(f"{name} is '{strings.get(name)}', not {version}")
        if company is not None and strings.get("CompanyName") != company:
            problems.append(f"CompanyName is '{strings.get('CompanyName')}', not '{company}'")
    except PeError as e:
        problems.append(str(e))
    if manifest:
        text = first(next(iter(res[RT_MANIFEST].values()))).decode("utf-8") if RT_MANIFEST in res else ""
        for needed, what in (("PerMonitorV2", "per-monitor DPI awareness (V2)"),
                             (">true</longPathAware>", "long paths"),
                             ('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                              "the common controls 6")):
            if needed not in " ".join(text.split()):
                problems.append(f"the manifest does not ask for {what}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    show = sub.add_parser("show")
    show.add_argument("exe")
    checking = sub.add_parser("check")
    checking.add_argument("exe")
    checking.add_argument("--icon", required=True)
    checking.add_argument("--version", required=True)
    checking.add_argument("--company")
    checking.add_argument("--manifest", action="store_true")
    args = parser.parse_args()
    try:
        if args.command == "show":
            res = resources(open(args.exe, "rb").read())
            print("types:", sorted(res, key=str))
            print("icons:", [sorted(g) for g in icon_groups(res)])
            if RT_VERSION in res:
                print("version:", version_info(res))
            return 0
        problems = check(args.exe, args.icon, args.version, args.company, args.manifest)
    except (PeError, struct.error, OSError) as e:
        problems = [str(e)]
    for p in problems:
        print(f"pe_resources: {args.exe}: {p}", file=sys.stderr)
    if not problems:
        print(f"pe_resources: {args.exe}: icon, version {args.version}"
              + (", manifest" if args.manifest else "") + " as asked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
