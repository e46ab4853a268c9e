#!/usr/bin/env python3
"""Writes a C++ source that references every declaration of host_interface.h.

Compiled, its undefined symbols are what a host built from the published
interface needs from the library; scripts/check-interface-symbols --probe
holds tests/contract/interface-symbols.txt to them. The header keeps one
declaration a line, which is all this reads: free functions and members are
referenced by address, virtual members and destructors by a qualified call,
class-wide data by address, the Sirocco constructor by a new.

Usage: interface_symbols.py host_interface.h > probe.cpp
"""
import re
import sys

hdr=open(sys.argv[1]).read()
out=['// Made by tests/contract/interface_symbols.py from host_interface.h: references','// every declaration, so that the symbols a host built from it needs show.','#include "host_interface.h"','','namespace {','volatile const void* g_sink;','template <typename T>','void Keep(T p) {','    g_sink = reinterpret_cast<const void*>(&p);','}','}  // namespace','','void ReferenceEverything(bspserv::TTAdaptee* tt, bspserv::BDAdaptee* bd, bspserv::SiroccoAdaptee* si) {']
ns='';cls=None
for line in hdr.split('\n'):
    m=re.match(r'^namespace (\w+) \{',line)
    if m: ns=m.group(1)+'::'; continue
    if line.startswith('}  // namespace') or line == '}': ns=''; cls=None; continue
    m=re.match(r'^class (\w+)[^;]*$',line)
    if m: cls=m.group(1); continue
    if line.startswith('};') : cls=None; continue
    if re.match(r'^\s*(//|#|enum|struct|public|private|alignas|class)',line) or not line.strip(): continue
    m=re.search(r'(~?\w+)\((.*)\)\s*(override|= 0)?;',line)
    if not m:
        m2=re.match(r'^\s*static .*?(\(\*(\w+)\)|(\w+)(\[\d+\])?);',line)
        if m2 and cls:
            name=m2.group(2) or m2.group(3)
            out.append(f'    Keep(&{ns}{cls}::{name});')
        continue
    name=m.group(1)
    if cls is None:
        out.append(f'    Keep(&{ns}{name});'); continue
    q=f'{ns}{cls}'
    if name in ('TTAdaptee','BDAdaptee'): continue
    if cls=='ChipAdaptee':
        if name.startswith('~'): out.append('    bd->ChipAdaptee::~ChipAdaptee();')
        continue
    obj={'TTAdaptee':'tt','BDAdaptee':'bd','SiroccoAdaptee':'si'}[cls]
    if name=='SiroccoAdaptee':
        out.append('    Keep(new bspserv::SiroccoAdaptee());'); continue
    if name.startswith('~'):
        out.append(f'    {obj}->{q}::{name}();'); continue
    if m.group(3)=='override':
        out.append(f'    Keep({obj}->{q}::{name}());'); continue
    out.append(f'    Keep(&{q}::{name});')
out.append('}')
sys.stdout.write('\n'.join(out)+'\n')
