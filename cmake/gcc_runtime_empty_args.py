#!/usr/bin/env python3
"""Copy GCC's libstdc++.a for clang on 32-bit MinGW, with every function that
takes an empty class by value renamed.

GCC passes such an argument (a tag like std::forward_iterator_tag) in a
4-byte stack slot and clang in none. The archive's code and clang's code
both emit the inline ones (std::string's _M_construct, say) under one name,
and the linker keeps one copy for both callers, so one side calls the other
with the wrong stack. Renamed in the archive, GCC's code calls only GCC's
copies and clang's code only its own; a call across is then an undefined
symbol at link time instead of a broken stack at run time.

Which classes are empty is asked of clang, from the library's own headers.
"""
import argparse
import pathlib
import re
import subprocess
import sys

SUFFIX = '.gcc'
BUILTIN = re.compile(
    r'^(const )?(unsigned |signed )?(char|wchar_t|char8_t|char16_t|char32_t|short|int|long|'
    r'long long|bool|float|double|long double|void|decltype\(nullptr\)|__int128)( const)?$')
# Types the headers cannot name, since they live in the library's sources,
# that hold data: a pointer wrapped, or copy_options_existing_file's flags.
NOT_EMPTY = re.compile(r'^(__gnu_cxx::__normal_iterator<|std::shared_ptr<|'
                       r'std::filesystem::copy_options_existing_file$)')


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def params(name):
    """The parameter types of a demangled function name, or [] for data."""
    name = name.replace('(anonymous namespace)', '__anon')
    depth, end = 0, None
    for i in range(len(name) - 1, -1, -1):
        c = name[i]
        if c == ')':
            if depth == 0:
                end = i
            depth += 1
        elif c == '(':
            depth -= 1
            if depth == 0 and end is not None:
                inner = name[i + 1:end]
                break
    else:
        return []
    out, depth, cur = [], 0, ''
    for c in inner:
        depth += c in '<(['
        depth -= c in '>)]'
        if c == ',' and depth == 0:
            out.append(cur.strip())
            cur = ''
        else:
            cur += c
    if cur.strip():
        out.append(cur.strip())
    return out


def by_value_classes(types):
    for t in types:
        if (t.endswith(('&', '*')) or BUILTIN.match(t) or t == '...' or '(*)' in t or
                '(&)' in t or '::*' in t):
            continue
        yield t


def empty_types(candidates, args, work):
    """The candidates that clang's __is_empty calls empty."""
    pending = sorted(candidates)
    while True:
        src = [f'#include <{h}>' for h in ('bits/stdc++.h', 'cxxabi.h', 'ext/bitmap_allocator.h',
                                            'ext/mt_allocator.h', 'debug/formatter.h')]
        first = len(src) + 1
        src += [f'extern const bool tvx_empty_{i} = __is_empty({t});' for i, t in enumerate(pending)]
        tu = work / 'empty_types.cpp'
        tu.write_text('\n'.join(src) + '\n')
        cmd = [args.clang, f'--target={args.target}', '-std=c++17', '-S', '-emit-llvm', '-o', '-',
               '-Xclang', '-fno-access-control', '-Wno-everything']
        for d in args.include:
            cmd += ['-isystem', d]
        p = subprocess.run(cmd + [str(tu)], capture_output=True, text=True)
        if p.returncode == 0:
            break
        bad = {int(m.group(1)) - first
               for m in re.finditer(rf'{re.escape(tu.name)}:(\d+):\d+: error', p.stderr)}
        bad = {i for i in bad if 0 <= i < len(pending)}
        if not bad:
            sys.exit(p.stderr)
        for i in bad:
            if not NOT_EMPTY.match(pending[i]):
                sys.exit(f'cannot tell whether {pending[i]} is empty:\n{p.stderr}')
        pending = [t for i, t in enumerate(pending) if i not in bad]
    values = dict(re.findall(r'@tvx_empty_(\d+) = .*constant i8 ([01])', p.stdout))
    if len(values) != len(pending):
        sys.exit('clang did not answer for every type')
    return {t for i, t in enumerate(pending) if values[str(i)] == '1'}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--archive', required=True)
    ap.add_argument('--output', required=True)
    ap.add_argument('--clang', required=True)
    ap.add_argument('--target', required=True)
    ap.add_argument('--nm', required=True)
    ap.add_argument('--cxxfilt', required=True)
    ap.add_argument('--objcopy', required=True)
    ap.add_argument('--include', action='append', default=[])
    args = ap.parse_args()
    out = pathlib.Path(args.output)
    work = out.parent
    work.mkdir(parents=True, exist_ok=True)

    syms = sorted({line.split()[-1] for line in run([args.nm, '--no-sort', args.archive]).splitlines()
                   if line.strip() and not line.endswith(':') and ' __Z' in ' ' + line})
    names = run([args.cxxfilt, '-_'], input='\n'.join(syms)).splitlines()
    taking = {s: list(by_value_classes(params(n))) for s, n in zip(syms, names) if '(' in n}
    empty = empty_types({t for ts in taking.values() for t in ts}, args, work)
    renamed = sorted(s for s, ts in taking.items() if any(t in empty for t in ts))
    if not renamed:
        sys.exit('no function of the archive takes an empty class: wrong archive?')
    table = work / 'renamed-symbols.txt'
    table.write_text(''.join(f'{s} {s}{SUFFIX}\n' for s in renamed))
    (work / 'empty-types.txt').write_text(''.join(f'{t}\n' for t in sorted(empty)))
    run([args.objcopy, f'--redefine-syms={table}', args.archive, str(out)])


if __name__ == '__main__':
    main()
