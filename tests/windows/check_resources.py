#!/usr/bin/env python3
"""Reads the version resource and the icon groups of the three Windows
deliverables back (with wrestool from icoutils) and compares them with the
values each file must carry; also checks, with objdump, that each needs only
Windows' own DLLs and that the program is a GUI program without a console.

Usage: check_resources.py ULMOS.exe VST3_INNER_DLL ULMOS.clap
"""

import re
import struct
import subprocess
import sys

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16

PROGRAM_AND_VST3 = {
    'strings': {
        'CompanyName': 'DORVEKO',
        'FileDescription': 'ULMOS',
        'FileVersion': '1.0.0',
        'ProductName': 'ULMOS',
        'ProductVersion': '1.0.0',
    },
    'string_table': '040904E4',
    'translation': (0x0409, 0x04e4),
    'file_version': (1, 0, 0, 0),
    'product_version': (0, 0, 0, 0),
    'file_os': 0,
    'file_type': 0,
    'icon_groups': {'IDI_ICON1': [(16, 32), (32, 32), (48, 32), (64, 32), (128, 32), (256, 32)]},
}

PROGRAM = dict(PROGRAM_AND_VST3, subsystem='Windows GUI')
VST3 = dict(PROGRAM_AND_VST3, subsystem=None)

CLAP = {
    'strings': {
        'CompanyName': 'DORVEKO',
        'FileDescription': 'ULMOS',
        'FileVersion': '1.0.0.0',
        'InternalName': 'ULMOS',
        'OriginalFilename': 'ULMOS',
        'ProductName': 'ULMOS',
        'ProductVersion': '1.0.0',
    },
    'string_table': '040904B0',
    'translation': (0x0409, 0x04b0),
    'file_version': (1, 0, 0, 0),
    'product_version': (1, 0, 0, 0),
    'file_os': 0x00040004,   # VOS_NT_WINDOWS32
    'file_type': 2,          # VFT_DLL
    'icon_groups': {},
    'subsystem': None,
}

# DLLs of the compiler's runtime or of libraries that must be linked in.
NON_SYSTEM_DLL = re.compile(r'^(lib.*|zlib.*|.*png.*|.*jpeg.*)\.dll$', re.IGNORECASE)


def wrestool(*args):
    return subprocess.run(['wrestool', *args], check=True, capture_output=True).stdout


def resource_names(path, resource_type):
    """Names (or numbers, as text) of the resources of one type."""
    names = []
    for line in wrestool('-l', f'--type={resource_type}', path).decode().splitlines():
        for field in line.split():
            if field.startswith('--name='):
                names.append(field[len('--name='):].strip("'"))
    return names


def aligned(offset):
    return (offset + 3) & ~3


def parse_block(data, offset):
    """One VS_VERSIONINFO-style block: (key, value bytes, value type, children, end)."""
    length, value_length, value_type = struct.unpack_from('<HHH', data, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b'\0\0':
        key_end += 2
    key = data[key_start:key_end].decode('utf-16-le')
    value_start = aligned(key_end + 2)
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = aligned(value_start + value_size)
    while child < end:
        parsed = parse_block(data, child)
        children.append(parsed)
        child = aligned(parsed[4])
    return key, value, value_type, children, end


def read_version(path):
    data = wrestool('-x', '-R', f'--type={RT_VERSION}', path)
    key, fixed, _, children, _ = parse_block(data, 0)
    assert key == 'VS_VERSION_INFO', f'version resource key {key!r}'
    (signature, _, file_ms, file_ls, product_ms, product_ls,
     _, _, file_os, file_type, _, _, _) = struct.unpack('<13I', fixed)
    assert signature == 0xFEEF04BD, 'no fixed file information'

    def words(ms, ls):
        return (ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff)

    version = {
        'file_version': words(file_ms, file_ls),
        'product_version': words(product_ms, product_ls),
        'file_os': file_os,
        'file_type': file_type,
        'tables': {},
        'translations': [],
    }
    for child_key, _, _, grandchildren, _ in children:
        if child_key == 'StringFileInfo':
            for table_key, _, _, strings, _ in grandchildren:
                version['tables'][table_key.upper()] = {
                    name: value.decode('utf-16-le').rstrip('\0') for name, value, _, _, _ in strings}
        elif child_key == 'VarFileInfo':
            for var_key, value, _, _, _ in grandchildren:
                if var_key == 'Translation':
                    version['translations'] += [struct.unpack_from('<HH', value, i)
                                                for i in range(0, len(value), 4)]
    return version


def read_icon_groups(path):
    groups = {}
    for name in resource_names(path, RT_GROUP_ICON):
        data = wrestool('-x', '-R', f'--type={RT_GROUP_ICON}', f'--name={name}', path)
        _, _, count = struct.unpack_from('<HHH', data, 0)
        images = []
        for i in range(count):
            width, _, _, _, _, bit_count, _, _ = struct.unpack_from('<BBBBHHIH', data, 6 + 14 * i)
            images.append((width or 256, bit_count))
        groups[name] = sorted(images)
    return groups


def read_pe_header(path):
    """(imported DLL names, subsystem text) from objdump's private headers."""
    text = subprocess.run(['x86_64-w64-mingw32-objdump', '-p', path],
                          check=True, capture_output=True, text=True).stdout
    dlls = re.findall(r'^\s*DLL Name: (\S+)', text, re.MULTILINE)
    subsystem = re.search(r'^Subsystem\s+\S+\s+\((.*)\)', text, re.MULTILINE)
    return dlls, subsystem.group(1) if subsystem else None


def check(path, expected):
    failures = []

    def expect(what, actual, wanted):
        if actual != wanted:
            failures.append(f'{what}: {actual!r}, expected {wanted!r}')

    version = read_version(path)
    expect('string tables', sorted(version['tables']), [expected['string_table']])
    expect('strings', version['tables'].get(expected['string_table']), expected['strings'])
    expect('translation', version['translations'], [expected['translation']])
    for field in ('file_version', 'product_version', 'file_os', 'file_type'):
        expect(field, version[field], expected[field])
    expect('icon groups', read_icon_groups(path), expected['icon_groups'])
    if not expected['icon_groups']:
        expect('icons', resource_names(path, RT_ICON), [])

    dlls, subsystem = read_pe_header(path)
    expect('DLLs besides Windows\' own', [d for d in dlls if NON_SYSTEM_DLL.match(d)], [])
    if expected['subsystem']:
        expect('subsystem', subsystem, expected['subsystem'])

    for failure in failures:
        print(f'FAIL {path}: {failure}')
    if not failures:
        print(f'ok   {path}')
    return not failures


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program, vst3, clap = sys.argv[1:]
    results = [check(program, PROGRAM), check(vst3, VST3), check(clap, CLAP)]
    sys.exit(0 if all(results) else 1)


if __name__ == '__main__':
    main()
