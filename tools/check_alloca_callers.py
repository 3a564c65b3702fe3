#!/usr/bin/env python3
"""Checks the generated code of every routine that calls stack::_alloca.

stack_alloca and stack_alloca_release move their caller's stack pointer
behind the compiler's back. This check enforces the rules of stack/alloca.h
("Callers") that the generated code shows, one binary at a time: a routine
that calls them stays correct only if

  1. it sets up a frame pointer (push %rbp; mov %rsp,%rbp) in its prologue;
  2. after that, it never addresses memory through %rsp, except by pop and
     call and by the page probes of -fstack-clash-protection (or $0 and
     xor $0, which leave memory as it was), and pushes nothing once its
     prologue is over: every argument goes
     in a register (an outgoing stack argument or an %rsp-based spill slot
     would land in, or move with, the most recent block);
  3. it never moves %rsp up other than from the frame pointer (leave,
     lea N(%rbp),%rsp, mov %rbp,%rsp), and every return is preceded by such a
     restore and the pops that follow it. Lowering %rsp by a constant is the
     frame's allocation in whichever form the compiler writes it (sub $N,
     add $-N, lea -N(%rsp),%rsp: GCC writes a 128-byte frame as add $-128);
  4. at every call it makes, its unwind information computes the frame's
     address (the CFA) from %rbp, so that unwinding restores %rsp from it.
     In a Windows (PE) binary: the UNWIND_INFO of the code around every call
     names rbp as the frame register (UWOP_SET_FPREG), which is how Windows
     unwinding recovers %rsp from it;
  5. in a Windows (PE) binary, it never lowers %rsp by more than a page
     without probing: a fixed frame (or a constant-size allocation) larger
     than 4096 bytes is allocated by `mov $N,%eax; call ___chkstk_ms;
     sub %rax,%rsp`, which touches its pages from the highest down, and a
     `sub %REG,%rsp` is preceded by such a probe call since REG was set,
     unless REG holds a constant of at most a page. Windows commits stack
     pages only through the guard page below the committed ones, so a frame
     that skips it faults. (On Linux the kernel maps a stack page on any
     touch within the reservation, and _alloca probes from its own record of
     the pages touched, so no such rule applies there.);
  6. it calls the allocator and never jumps to it: a tail call would move
     the stack pointer of the routine's own caller;
  7. in a Windows (PE) binary, its prologue sets the frame pointer after its
     last push and before any save of a register at an offset (UWOP_SET_FPREG
     after every UWOP_PUSH_NONVOL, before every UWOP_SAVE_NONVOL and
     UWOP_SAVE_XMM128). Windows x64 unwinding undoes a prologue's operations
     from the last to the first: it undoes a push by reading the register at
     the current %rsp and raising %rsp by 8, and only at the frame pointer's
     operation does it put %rsp back where the prologue left it (the frame
     pointer minus its offset). In a routine whose %rsp the allocator has
     moved, a register pushed after the frame pointer was set is read from
     the blocks instead of its slot, and comes back wrong in the caller; and
     the offset of a save is counted from that same frame base, which a save
     made before the frame pointer was set does not share. This is the order
     Microsoft's rules give: the frame pointer marks the base of the fixed
     part of the frame (so with a dynamic allocation it is set after the
     pushes and the fixed allocation), and an unwind code that takes an
     offset may be used only once the frame pointer is set. GCC makes the
     other order when the routine asks for its own frame address
     (__builtin_frame_address): it then sets %rbp right after pushing it;
  8. nothing in the binary takes the allocator's address other than to call
     it directly: no instruction loads it, no data holds it. A routine that
     calls it through a pointer cannot be told from one that calls any other
     routine so, and would go unchecked. Where the allocator is in a shared
     object, a call through the PLT or through its GOT slot (-fno-plt) is a
     direct call; loading the slot into a register takes the address (GCC
     does so under -fno-plt to call it more than once).

On Windows x64 the frame pointer may sit above the bottom of the fixed frame
(lea N(%rsp),%rbp), and arguments beyond the fourth are stored at 0x20(%rsp)
and above rather than pushed: rule 2 reports those stores as arguments on
the stack.

Split-off parts of such a routine (GCC's .cold pieces, which hold landing
pads) are checked by rules 2 to 6. A routine that begins by jumping over data
of its own (clang's -fsanitize=function puts a signature there) is checked
from the jump's target.

What stays the caller's own duty, since the code cannot show it (stack/
alloca.h, "Callers"): every call made while a block is live passes at most
four arguments, so that all of them are in registers on both ABIs (the check
sees only the ABI of the binary it reads: six register arguments pass it on
Linux); no block is returned or stored where it outlives its owner (in a
global, an object that lives on); _alloca_release is called only on totals
of the routine's own; the alignment is a power of two; the owner is declared
ALLOCA_OWNER (never inlined) and the body that takes the blocks is inlined
into it. And the check reads only the binaries it is given: owners in
another shared object are checked when that object is.

Each violation is one line: the routine (demangled, with its symbol when
that differs), what it does wrong, the instruction (address: text), and the
rule it breaks.

The binaries are linked executables or shared libraries (ELF or PE, x86-64).
The check needs a disassembler alone, --objdump: binutils' objdump or LLVM's
llvm-objdump for ELF (either, whichever toolchain built the binary), and for
PE binutils' x86_64-w64-mingw32-objdump, whose dump of the unwind information
the check reads. The unwind information of an ELF binary (.eh_frame) it reads
itself.

Exit status: 0 when every routine that calls the allocator keeps the rules;
1 when one breaks a rule (its address taken among them), when no such
routine is found at all (the check would have nothing to look at), or when a
binary cannot be read (a stripped one, whose routines cannot be told apart,
or the disassembler missing); 2 for a wrong command line.
"""

import argparse
import os
import re
import struct
import subprocess
import sys

# The allocator's entry points: the assembly's two symbols, and, in a build
# under the address sanitizer, the header's inline routines of the same
# names that wrap them with redzones (stack::_alloca, stack::_alloca_release).
# Always inlined, those are out of line only where their address is taken;
# like the assembly's, they move the stack pointer of the routine that calls
# them.
ALLOCATOR = re.compile(r"<(stack_alloca(_release)?|_ZN5stack7_allocaEjjPj|_ZN5stack15_alloca_releaseEPj)(@plt|@GOT)?>")
# Hand-written assembly that calls the allocator on purpose with its own
# stack discipline (tests/stack/alloca_harness_x86_64.S): not compiled code.
HAND_WRITTEN = {"alloca_harness"}

# The rules above, as each violation names them.
RULES = {
    1: "set up a frame pointer in the prologue (ALLOCA_FRAME)",
    2: "address the frame only through the frame pointer and pass every argument in a register",
    3: "restore %rsp from the frame pointer on every exit",
    4: "name the frame pointer in the unwind information at every call",
    5: "probe every lowering of %rsp by more than a page (Windows)",
    6: "call the allocator, never jump to it",
    7: "set the frame pointer after the prologue's pushes and before its saves at an offset (Windows)",
    8: "call the allocator only directly, never through a pointer",
}


# Why each rule holds, as --list prints them with the rules.
REASONS = {
    1: "the allocator moves %rsp under the compiler; only a frame pointer stays put",
    2: "%rsp-based slots and stack arguments would land in, or move with, the most recent block",
    3: "an exit that raises %rsp by a constant leaves the blocks' displacement on the caller's stack",
    4: "unwinding by exception must recover %rsp from the frame pointer, not from the moved %rsp",
    5: "Windows commits stack pages only through the guard page, which a larger step can skip",
    6: "a tail call would move the stack pointer of the routine's own caller",
    7: "Windows unwinding undoes a push made after the frame pointer was set by reading at the current %rsp,"
       " which the blocks have moved, and counts saves' offsets from the frame base that the frame pointer sets",
    8: "a routine that calls the allocator through a pointer cannot be found in the code, so it cannot be checked",
}


def violation(rule, name, what, insn):
    return "%s: %s: %s  [rule %d: %s]" % (name, what, insn, rule, RULES[rule])


FUNC = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
# GNU objdump writes `call`, `push`, `sub`; llvm-objdump the same with the
# operand size (`callq`, `pushq`, `subq`). One spelling for both.
SIZED = {"callq", "retq", "pushq", "popq", "leaveq", "movq", "subq", "addq", "andq", "leaq", "jmpq", "orq", "xorq",
         "cmpq", "testq"}
# An address an instruction names, as both disassemblers write it after the
# instruction ("# 2900 <stack_alloca>", "# 0x2900 <stack_alloca>").
NAMED = re.compile(r"<([^>]+)>")


def number(text):
    """An immediate or a displacement as either disassembler writes it:
    0x80, -0x80, 128, -128, and 0xffffffffffffff80 (GNU objdump's -128)."""
    n = int(text, 0)
    return n - (1 << 64) if n >= 1 << 63 else n


class Insn:
    def __init__(self, address, text):
        self.address = address
        text, _, comment = text.partition("#")
        self.comment = comment.strip()
        text = text.strip()
        if text.startswith(("notrack ", "bnd ", "rex.W ")):
            text = text.split(None, 1)[1]
        parts = text.split(None, 1)
        mnemonic = parts[0] if parts else ""
        self.mnemonic = mnemonic[:-1] if mnemonic in SIZED else mnemonic
        self.operands = parts[1].strip().replace(", ", ",") if len(parts) > 1 else ""
        self.text = text.replace("\t", " ")

    def writes_rsp(self):
        if self.mnemonic in ("cmp", "test"):
            return False
        return self.operands.endswith(",%rsp") or self.mnemonic == "leave"

    def is_probe(self):
        """or $0 or xor $0 into memory: touches a stack page (the probes of
        -fstack-clash-protection) and leaves what it holds as it was, so it
        may address the stack through %rsp even inside a block."""
        return self.mnemonic in ("or", "xor", "orl", "xorl") and immediate(self.operands) == 0 \
            and "(" in self.operands

    def uses_rsp_memory(self):
        return "(%rsp" in self.operands

    def target(self):
        """The address a direct call or jump goes to, or None."""
        m = re.match(r"^(?:0x)?([0-9a-f]+) <", self.operands)
        return int(m.group(1), 16) if m else None

    def rip_target(self):
        """The address an %rip-relative operand stands for (both
        disassemblers write it after the instruction), or None."""
        if "(%rip)" not in self.operands:
            return None
        m = re.match(r"(?:0x)?([0-9a-f]+)\b", self.comment)
        return int(m.group(1), 16) if m else None

    def names(self):
        """The symbols the instruction names: a direct target, and the
        address an %rip-relative operand stands for."""
        return NAMED.findall(self.operands) + NAMED.findall(self.comment)

    def __str__(self):
        return "%x: %s" % (self.address, self.text)


def objdump_lines(objdump, binary, *options):
    return subprocess.run([objdump, "-d", "-w", "--no-show-raw-insn", *options, binary],
                          check=True, capture_output=True, text=True).stdout.splitlines()


def parse_disassembly(lines):
    functions = {}
    current = None
    for line in lines:
        m = FUNC.match(line)
        if m:
            current = m.group(2)
            functions[current] = (int(m.group(1), 16), [])
            continue
        m = INSN.match(line)
        if m and current is not None:
            functions[current][1].append(Insn(int(m.group(1), 16), m.group(2)))
    return functions


def disassemble(objdump, binary):
    return parse_disassembly(objdump_lines(objdump, binary))


def skip_entry_data(objdump, binary, functions, name):
    """A routine that begins by jumping over data of its own (clang's
    -fsanitize=function puts its signature there): its code is what follows
    the data. The disassembler, which reads the data as instructions, is
    asked again from the jump's target."""
    start, insns = functions[name]
    if not insns or insns[0].mnemonic != "jmp":
        return insns
    target = insns[0].target()
    later = [a for a, _ in functions.values() if a > start]
    end = min(later) if later else None
    if target is None or target <= start or (end is not None and target >= end):
        return insns
    rest = [i for i in insns if i.address >= target]
    if rest and rest[0].address == target:
        return rest
    options = ["--start-address=0x%x" % target] + (["--stop-address=0x%x" % end] if end is not None else [])
    again = parse_disassembly(objdump_lines(objdump, binary, *options))
    return [i for _, part in again.values() for i in part]


class Elf:
    """The sections of a 64-bit little-endian ELF file (x86-64), read by
    this check itself: whichever tool set built the binary, its unwind
    information and its data mean the same."""

    def __init__(self, data):
        if data[:6] != b"\x7fELF\x02\x01":
            raise ValueError("not a 64-bit little-endian ELF file")
        self.data = data
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
        headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        strings = headers[shstrndx][4] if headers else 0
        self.sections = []
        for name, kind, flags, addr, offset, size, link, _, _, entsize in headers:
            end = data.index(b"\0", strings + name)
            self.sections.append({"name": data[strings + name:end].decode(), "type": kind, "flags": flags,
                                  "addr": addr, "offset": offset, "size": size, "link": link,
                                  "entsize": entsize})

    def section(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def contents(self, section):
        if section["type"] == 8:  # SHT_NOBITS: no bytes in the file
            return b""
        return self.data[section["offset"]:section["offset"] + section["size"]]

    def symbols(self, section):
        """[(name, value, size)] of a symbol table section."""
        table, names = self.contents(section), self.contents(self.sections[section["link"]])
        out = []
        for pos in range(0, len(table) - 23, 24):
            name, _, _, _, value, size = struct.unpack_from("<IBBHQQ", table, pos)
            out.append((names[name:names.index(b"\0", name)].decode(errors="replace"), value, size))
        return out


def leb128(data, pos, signed):
    """The LEB128 number at data[pos] (DWARF's variable-length encoding) and
    the position after it."""
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            return (value - (1 << shift) if signed and byte & 0x40 else value), pos


def uleb(data, pos):
    return leb128(data, pos, signed=False)


def sleb(data, pos):
    return leb128(data, pos, signed=True)


def encoded(data, pos, encoding, address):
    """A pointer of .eh_frame in the encoding (DW_EH_PE_*) given, the field
    being at address: (value, position after it)."""
    kind = encoding & 0x0f
    if kind == 0x01:
        value, end = uleb(data, pos)
    elif kind == 0x09:
        value, end = sleb(data, pos)
    else:
        fmt = {0x00: "<Q", 0x02: "<H", 0x03: "<I", 0x04: "<Q", 0x0a: "<h", 0x0b: "<i", 0x0c: "<q"}[kind]
        value, = struct.unpack_from(fmt, data, pos)
        end = pos + struct.calcsize(fmt)
    if encoding & 0x70 == 0x10:  # pc-relative
        value += address
    return value & ((1 << 64) - 1), end


DWARF_REGISTERS = {6: "rbp", 7: "rsp"}
# The operands of the call frame instructions that do not set the CFA, by
# opcode: which to skip ("u" ULEB128, "s" SLEB128, "b" a block, "1"/"2"/"4"
# bytes).
CFA_OPERANDS = {0x05: "uu", 0x06: "u", 0x07: "u", 0x08: "u", 0x09: "uu", 0x10: "ub", 0x11: "us", 0x14: "uu",
                0x15: "us", 0x16: "ub", 0x2e: "u", 0x2f: "uu"}


def unwind_rows(elf):
    """[(start, end, [(loc, cfa_text)])] for every FDE of .eh_frame, its
    call frame instructions run: the rule for the frame's address (CFA) from
    each location on, as "rbp+16", "rsp+8" or "exp" (an expression)."""
    section = elf.section(".eh_frame")
    if section is None:
        return []
    data, base = elf.contents(section), section["addr"]
    cies = {}

    def cie_at(origin):
        if origin in cies:
            return cies[origin]
        pos = origin
        length, = struct.unpack_from("<I", data, pos)
        pos += 4
        if length == 0xffffffff:
            length, = struct.unpack_from("<Q", data, pos)
            pos += 8
        end = pos + length
        version = data[pos + 4]
        pos += 5
        augmentation = data[pos:data.index(b"\0", pos)].decode()
        pos += len(augmentation) + 1
        code_align, pos = uleb(data, pos)
        data_align, pos = sleb(data, pos)
        if version == 1:
            pos += 1
        else:
            _, pos = uleb(data, pos)
        fde_encoding = 0x00
        if augmentation.startswith("z"):
            size, pos = uleb(data, pos)
            after = pos + size
            for c in augmentation[1:]:
                if c == "R":
                    fde_encoding = data[pos]
                    pos += 1
                elif c == "P":
                    _, pos = encoded(data, pos + 1, data[pos], base + pos + 1)
                elif c == "L":
                    pos += 1
            pos = after
        cie = {"code_align": code_align, "data_align": data_align, "encoding": fde_encoding,
               "z": augmentation.startswith("z"), "initial": (pos, end)}
        cies[origin] = cie
        return cie

    def run(spans, cie, start):
        cfa, saved, loc, rows = ("?", 0), [], start, []

        def note():
            text = "exp" if cfa[0] == "exp" else "%s+%d" % (DWARF_REGISTERS.get(cfa[0], "r%s" % cfa[0]), cfa[1])
            if rows and rows[-1][0] == loc:
                rows[-1] = (loc, text)
            else:
                rows.append((loc, text))

        for pos, end in spans:
            while pos < end:
                op = data[pos]
                pos += 1
                high, low = op & 0xc0, op & 0x3f
                if high == 0x40:
                    loc += low * cie["code_align"]
                elif high == 0x80:
                    _, pos = uleb(data, pos)
                elif high == 0xc0:
                    pass
                elif op in (0x02, 0x03, 0x04):
                    size = {0x02: 1, 0x03: 2, 0x04: 4}[op]
                    delta = int.from_bytes(data[pos:pos + size], "little")
                    pos += size
                    loc += delta * cie["code_align"]
                elif op == 0x01:
                    loc, pos = encoded(data, pos, cie["encoding"], base + pos)
                elif op == 0x0a:
                    saved.append(cfa)
                elif op == 0x0b:
                    cfa = saved.pop() if saved else cfa
                elif op == 0x0c:
                    reg, pos = uleb(data, pos)
                    offset, pos = uleb(data, pos)
                    cfa = (reg, offset)
                elif op == 0x12:
                    reg, pos = uleb(data, pos)
                    offset, pos = sleb(data, pos)
                    cfa = (reg, offset * cie["data_align"])
                elif op == 0x0d:
                    reg, pos = uleb(data, pos)
                    cfa = (reg, cfa[1] if cfa[0] != "exp" else 0)
                elif op == 0x0e:
                    offset, pos = uleb(data, pos)
                    cfa = (cfa[0], offset)
                elif op == 0x13:
                    offset, pos = sleb(data, pos)
                    cfa = (cfa[0], offset * cie["data_align"])
                elif op == 0x0f:
                    size, pos = uleb(data, pos)
                    pos += size
                    cfa = ("exp", 0)
                elif op in CFA_OPERANDS:
                    for kind in CFA_OPERANDS[op]:
                        if kind == "s":
                            _, pos = sleb(data, pos)
                        else:
                            n, pos = uleb(data, pos)
                            if kind == "b":
                                pos += n
                elif op != 0x00:
                    raise ValueError("unknown call frame instruction 0x%02x in .eh_frame" % op)
                note()
        return rows

    fdes = []
    pos = 0
    while pos + 4 <= len(data):
        start = pos
        length, = struct.unpack_from("<I", data, pos)
        pos += 4
        if length == 0:
            break
        if length == 0xffffffff:
            length, = struct.unpack_from("<Q", data, pos)
            pos += 8
        end = pos + length
        pointer, = struct.unpack_from("<I", data, pos)
        if pointer != 0:  # an FDE; its CIE lies that many bytes back
            cie = cie_at(pos - pointer)
            pc, at = encoded(data, pos + 4, cie["encoding"], base + pos + 4)
            size, at = encoded(data, at, cie["encoding"] & 0x0f, 0)
            if cie["z"]:
                n, at = uleb(data, at)
                at += n
            if pc != 0:  # an FDE of code the linker dropped
                fdes.append((pc, pc + size, run([cie["initial"], (at, end)], cie, pc)))
        else:
            cie_at(start)
        pos = end
    return fdes


def pe_unwind_info(objdump, binary):
    """[(start, end, frame_register, [(prologue_offset, operation)])] for
    every UNWIND_INFO of a PE binary, from objdump's dump of .xdata: the
    frame register ("none" when there is none) and the unwind codes as
    objdump lists them, from the end of the prologue to its start
    ("push rbx", "FPReg: rbp = rsp + 0x20 (info = 0x0)", "save xmm6 at rsp +
    0x20", ...)."""
    out = subprocess.run([objdump, "-x", binary], check=True, capture_output=True, text=True).stdout
    infos = []
    current = None
    for line in out.splitlines():
        m = re.match(r"^\s*[0-9a-f]+ \(rva: [0-9a-f]+\): ([0-9a-f]+) - ([0-9a-f]+)", line)
        if m:
            current = [int(m.group(1), 16), int(m.group(2), 16), None, []]
            infos.append(current)
            continue
        if current is None:
            continue
        m = re.search(r"Frame reg: (\w+)", line)
        if m and current[2] is None:
            current[2] = m.group(1)
            continue
        m = re.match(r"^\s*pc\+0x([0-9a-f]+): (.*)$", line)
        if m:
            current[3].append((int(m.group(1), 16), m.group(2).strip()))
    return [(start, end, reg or "none", codes) for start, end, reg, codes in infos]


def pe_unwind_ranges(infos):
    """[(start, end, [("rbp+16" or "frame reg R")])] from pe_unwind_info(),
    shaped like unwind_rows() so that cfa_at() reads both."""
    ranges = []
    for start, end, reg, _ in infos:
        # Any rbp-based rule counts as "from the frame pointer" here.
        rows = [] if reg == "none" else [(start, "rbp+16" if reg == "rbp" else "frame reg " + reg)]
        ranges.append((start, end, rows))
    return ranges


def prologue_order(name, insns, infos):
    """Rule 7: in the unwind information of the routine's prologue, the
    frame pointer is set after every push and before every save at an
    offset."""
    if not insns:
        return []
    entry = insns[0].address
    for start, end, reg, codes in infos:
        if start == entry:
            break
    else:
        return []  # no unwind information of its own: rule 4 reports its calls
    if reg == "none":
        return []
    setframe = [offset for offset, op in codes if op.startswith("FPReg")]
    if not setframe:
        return []
    problems = []

    def instruction_ending_at(offset):
        # The unwind code's offset is that of the instruction after the one
        # it describes.
        before = [i for i in insns if i.address < entry + offset]
        return before[-1] if before else insns[0]

    for offset, op in codes:
        if op.startswith("push ") and offset > setframe[0]:
            problems.append(violation(7, name, "pushes %s after setting the frame pointer, so unwinding reads it at"
                                      " the current %%rsp, below the blocks" % op.split()[1],
                                      instruction_ending_at(offset)))
        elif op.startswith("save ") and offset < setframe[0]:
            problems.append(violation(7, name, "saves %s at an offset before setting the frame pointer, from which"
                                      " unwinding counts that offset" % op.split()[1], instruction_ending_at(offset)))
    return problems


def display_names(names):
    """{symbol: "demangled (symbol)"} for C++ symbols, the symbol itself for
    the rest (and for all of them when c++filt is not there)."""
    names = list(names)
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names) + "\n",
                             check=True, capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        out = names
    if len(out) != len(names):
        out = names
    return {n: n if d == n else "%s (%s)" % (d, n) for n, d in zip(names, out)}


def cfa_at(fdes, address):
    for start, end, rows in fdes:
        if start <= address < end:
            rule = None
            for loc, cfa in rows:
                if loc <= address:
                    rule = cfa
            return rule
    return None


DISPLACEMENT = r"(-?(?:0x[0-9a-f]+|\d+))?"


def displacement(operands, base, destination):
    """N of `N(%base),destination` (0 for `(%base),destination`), or None."""
    m = re.fullmatch(DISPLACEMENT + r"\(%" + base + r"\)," + re.escape(destination), operands)
    if not m:
        return None
    return number(m.group(1)) if m.group(1) else 0


def restores_from_frame_pointer(insn):
    if insn.mnemonic == "leave":
        return True
    if insn.mnemonic == "lea" and displacement(insn.operands, "rbp", "%rsp") is not None:
        return True
    return insn.mnemonic == "mov" and insn.operands == "%rbp,%rsp"


def lowers_rsp_by(insn):
    """The bytes by which an instruction lowers %rsp by a constant (sub $N,
    add $-N, lea -N(%rsp),%rsp; GCC writes a 128-byte frame as add $-128,
    which fits an 8-bit immediate), or None."""
    n = immediate(insn.operands) if insn.operands.endswith(",%rsp") else None
    if insn.mnemonic == "sub" and n is not None:
        return n
    if insn.mnemonic == "add" and n is not None and n < 0:
        return -n
    if insn.mnemonic == "lea":
        d = displacement(insn.operands, "rsp", "%rsp")
        if d is not None and d < 0:
            return -d
    return None


def is_dynamic_allocation(insns, i):
    """mov %rX,%rsp that ends `mov %rsp,%rX; ...; sub ...,%rX` (clang's
    variable-size allocation, with its probing loop under
    -fstack-clash-protection): the stack pointer moves down, not up."""
    reg = insns[i].operands.split(",")[0]
    lowered = False
    for j in range(i - 1, max(-1, i - 16), -1):
        prev = insns[j]
        if prev.mnemonic in ("cmp", "test") or prev.mnemonic.startswith("j"):
            continue
        if prev.operands.endswith("," + reg) and prev.mnemonic in ("sub", "and"):
            lowered = True
        elif prev.mnemonic == "mov" and prev.operands == "%rsp," + reg:
            return lowered
        elif prev.operands.endswith("," + reg):
            return False
    return False


PAGE = 4096
# The toolchains' stack probers: each touches the pages of %rax bytes below
# the stack pointer, highest first, and keeps %rax.
PROBERS = re.compile(r"<_{2,3}chkstk(_ms)?>")
IMMEDIATE = re.compile(r"^\$(-?(?:0x[0-9a-f]+|\d+)),")


def immediate(operands):
    m = IMMEDIATE.match(operands)
    return number(m.group(1)) if m else None


def unprobed_lowerings(name, insns):
    """Rule 5: every lowering of %rsp by more than a page is probed."""
    problems = []
    for i, insn in enumerate(insns):
        n = lowers_rsp_by(insn)
        if n is not None:
            if n > PAGE:
                problems.append(violation(5, name, "lowers %%rsp by %d bytes, more than a page, without probing" % n,
                                          insn))
            continue
        if insn.mnemonic != "sub" or not insn.operands.endswith(",%rsp"):
            continue
        reg = insn.operands.split(",")[0]
        names = register_names(reg)
        # Back to the probe call, or to where the register got its value.
        n = None
        for j in range(i - 1, -1, -1):
            prev = insns[j]
            if prev.mnemonic.startswith("call") and PROBERS.search(prev.operands):
                break
            if prev.mnemonic.startswith(("call", "j")) or prev.operands.split(",")[-1] in names:
                n = immediate(prev.operands) if prev.mnemonic.startswith("mov") else None
                if n is None or n > PAGE:
                    what = "%d bytes, more than a page" % n if n is not None else "a size not known to be small"
                    problems.append(violation(5, name, "lowers %%rsp by %s without probing" % what, insn))
                break
        else:
            problems.append(violation(5, name, "lowers %rsp by a size not known to be small without probing", insn))
    return problems


def register_names(reg):
    """%rax -> {%rax, %eax, %ax, %al}; %r8 -> {%r8, %r8d, %r8w, %r8b}."""
    base = reg.lstrip("%")
    if base.startswith("r") and base[1:].isdigit():
        return {"%" + base + s for s in ("", "d", "w", "b")}
    core = base[1:]  # ax, si, bp ...
    names = {"%r" + core, "%e" + core, "%" + core}
    if core.endswith("x"):
        names.add("%" + core[0] + "l")
    return names


def tail_calls(name, insns):
    """Rule 6."""
    return [violation(6, name, "tail-calls the allocator, which would move its caller's stack pointer", insn)
            for insn in insns if insn.mnemonic == "jmp" and ALLOCATOR.search(insn.operands)]


def check_routine(name, insns, fdes, main_part, pe=False, pe_infos=()):
    problems = []
    body_start = 0
    if main_part:
        for i, insn in enumerate(insns):
            if insn.mnemonic == "mov" and insn.operands == "%rsp,%rbp":
                body_start = i + 1
                break
            if insn.mnemonic == "lea" and displacement(insn.operands, "rsp", "%rbp") is not None:
                body_start = i + 1  # Windows x64: rbp some way above the bottom of the frame
                break
            if insn.uses_rsp_memory() and insn.mnemonic != "push" and not insn.is_probe():
                problems.append(violation(2, name, "addresses memory through %rsp before its frame pointer", insn))
        else:
            entry = insns[0] if insns else "(no instructions)"
            return [violation(1, name, "sets up no frame pointer (no mov %rsp,%rbp); its entry", entry)] + \
                tail_calls(name, insns)

    in_prologue = main_part
    for i in range(body_start, len(insns)):
        insn = insns[i]
        m = insn.mnemonic
        if in_prologue and (m.startswith(("call", "j", "ret")) or
                            (insn.writes_rsp() and not m.startswith("push"))):
            in_prologue = False  # the callee-saved pushes are over
        if m.startswith("push") and not in_prologue:
            problems.append(violation(2, name, "passes an argument on the stack", insn))
        if m.startswith(("push", "pop")) or m.startswith("call") or m.startswith("ret"):
            if insn.uses_rsp_memory():
                problems.append(violation(2, name, "addresses memory through %rsp", insn))
        elif insn.uses_rsp_memory() and not m.startswith("lea") and not insn.is_probe():
            stored = re.search(r"," + DISPLACEMENT + r"\(%rsp\)$", insn.operands)
            if pe and stored and stored.group(1) and number(stored.group(1)) >= 0x20:
                problems.append(violation(2, name, "passes an argument on the stack", insn))
            else:
                problems.append(violation(2, name, "addresses memory through %rsp", insn))

        if insn.writes_rsp() and not m.startswith(("push", "pop")):
            if restores_from_frame_pointer(insn):
                pass
            elif m in ("sub", "and") or lowers_rsp_by(insn) is not None:
                pass  # the frame's own allocation (in any of its forms), or a variable-size one: downwards
            elif m == "mov" and is_dynamic_allocation(insns, i):
                pass
            else:
                problems.append(violation(3, name, "moves %rsp other than from the frame pointer", insn))

        if m.startswith("ret"):
            j = i - 1
            while j >= 0 and insns[j].mnemonic.startswith("pop"):
                j -= 1
            if j < 0 or not restores_from_frame_pointer(insns[j]):
                problems.append(violation(3, name, "returns without restoring %rsp from the frame pointer", insn))

        if m.startswith("call"):
            cfa = cfa_at(fdes, insn.address)
            if cfa != "rbp+16":
                problems.append(violation(4, name, "unwind information at a call does not use the frame pointer"
                                          " (CFA %s)" % (cfa or "unknown: no unwind information here"), insn))
    problems += tail_calls(name, insns)
    if pe:
        problems += unprobed_lowerings(name, insns)
        problems += prologue_order(name, insns, pe_infos)
    return problems


def is_allocator(name):
    return ALLOCATOR.fullmatch("<%s>" % name) is not None


class Pe:
    """The image base and sections of a PE32+ file."""

    def __init__(self, data):
        self.data = data
        header, = struct.unpack_from("<I", data, 0x3c)
        if data[header:header + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        count, = struct.unpack_from("<H", data, header + 6)
        self.has_symbols = struct.unpack_from("<II", data, header + 12) != (0, 0)
        optional_size, = struct.unpack_from("<H", data, header + 20)
        optional = header + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20b:
            raise ValueError("not a 64-bit PE file")
        self.image_base, = struct.unpack_from("<Q", data, optional + 24)
        self.sections = []
        for i in range(count):
            at = optional + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode(errors="replace")
            vsize, vaddr, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
            flags, = struct.unpack_from("<I", data, at + 36)
            self.sections.append({"name": name, "addr": self.image_base + vaddr, "flags": flags,
                                  "bytes": data[raw_offset:raw_offset + min(vsize, raw_size)]})


def stored_addresses(data, addresses):
    """[(offset, address)] of every 8-byte-aligned little-endian word of data
    that is one of the addresses."""
    found = []
    for pos in range(0, len(data) - 7, 8):
        word, = struct.unpack_from("<Q", data, pos)
        if word in addresses:
            found.append((pos, word))
    return found


def symbol_at(symbols, address):
    for name, value, size in symbols:
        if name and value <= address < value + max(size, 1):
            return name
    return None


def stored_allocator(image, allocator, slots):
    """Where the binary's data (an Elf or a Pe) holds the allocator's
    address: a function pointer that some routine may call, out of the
    check's sight. [(where, what)]: the data's address (and its symbol), and
    the allocator's name. The GOT slots of the allocator are left out: the
    instructions that use them are checked (resolve_got_slots)."""
    addresses = {address: name for name, address in allocator.items()}
    found = []
    if isinstance(image, Pe):
        for section in image.sections:
            # Code, and what the image loader discards (debugging
            # information, base relocations), hold no function pointer a
            # routine could call; nor does the unwind information.
            if section["flags"] & 0x20000000 or section["flags"] & 0x02000000 or \
               section["name"] in (".pdata", ".xdata", ".reloc"):
                continue
            for pos, word in stored_addresses(section["bytes"], addresses):
                found.append(("%x (%s)" % (section["addr"] + pos, section["name"]), addresses[word]))
        return found
    elf = image
    symtab = elf.section(".symtab")
    symbols = elf.symbols(symtab) if symtab else []

    def where(address):
        name = symbol_at(symbols, address)
        return "%x" % address + (" (%s)" % name if name else "")

    for section in elf.sections:
        # Relocations that put the allocator's address into a word: one
        # relative to the load address (a position-independent program's
        # pointer), or by the allocator's symbol, other than the PLT's slot
        # of a call (R_X86_64_JUMP_SLOT) and the GOT's.
        if section["type"] == 4 and section["entsize"] == 24:
            table = elf.contents(section)
            names = [n for n, _, _ in elf.symbols(elf.sections[section["link"]])] if section["link"] else []
            for pos in range(0, len(table) - 23, 24):
                offset, info, addend = struct.unpack_from("<QQq", table, pos)
                kind, index = info & 0xffffffff, info >> 32
                if index == 0 and addend in addresses:
                    found.append((where(offset), addresses[addend]))
                elif 0 < index < len(names) and is_allocator(names[index]) and kind != 7 and offset not in slots:
                    found.append((where(offset), names[index]))
        # Words of the program's data that hold it (a program that is not
        # position-independent).
        elif section["flags"] & 0x2 and not section["flags"] & 0x4 and section["type"] in (1, 14, 15, 16) \
                and section["name"] not in (".eh_frame", ".eh_frame_hdr", ".gcc_except_table"):
            for pos, word in stored_addresses(elf.contents(section), addresses):
                found.append((where(section["addr"] + pos), addresses[word]))
    return found


def got_slots(elf):
    """{address: name} of the GOT slots that the dynamic linker fills with the
    allocator's address (R_X86_64_GLOB_DAT by its symbol): where the
    allocator comes from another shared object and the code calls it through
    its slot (-fno-plt) rather than through the PLT."""
    slots = {}
    for section in elf.sections:
        if section["type"] == 4 and section["entsize"] == 24 and section["link"]:
            names = [n for n, _, _ in elf.symbols(elf.sections[section["link"]])]
            table = elf.contents(section)
            for pos in range(0, len(table) - 23, 24):
                offset, info, _ = struct.unpack_from("<QQq", table, pos)
                if info & 0xffffffff == 6 and 0 < info >> 32 < len(names) and is_allocator(names[info >> 32]):
                    slots[offset] = names[info >> 32]
    return slots


def is_plt(name):
    """A stub of the PLT (GNU objdump names each, llvm-objdump only those of
    .plt): not a routine of the program's."""
    return name.endswith("@plt") or name.startswith(".plt")


def resolve_got_slots(functions, slots):
    """A call or jump through an allocator's GOT slot is a direct call or
    jump of the allocator (the slot holds nothing else): its operands are
    written so (<stack_alloca@GOT>) for the rules, and so is a call of the
    PLT's stub that jumps through the slot (<stack_alloca@plt>, where the
    disassembler gave the stub no name of its own). Any other use of the
    slot takes the allocator's address, and names it so for rule 8."""
    stubs = {}
    for name, (_, insns) in functions.items():
        for k, insn in enumerate(insns):
            slot = slots.get(insn.rip_target())
            if slot is None:
                continue
            if insn.mnemonic in ("call", "jmp") and insn.operands.startswith("*"):
                if is_plt(name):
                    entry = insns[k - 1] if k and insns[k - 1].mnemonic == "endbr64" else insn
                    stubs[entry.address] = slot
                else:
                    insn.operands = "<%s@GOT>" % slot
            elif not is_plt(name):
                insn.comment = "<%s>" % slot
    for _, insns in functions.values():
        for insn in insns:
            if insn.mnemonic in ("call", "jmp") and insn.target() in stubs:
                insn.operands = "%x <%s@plt>" % (insn.target(), stubs[insn.target()])


def takes_address(insn, allocator, immediates=True):
    """The allocator's name when the instruction takes its address (names it
    or, with `immediates`, holds it as an immediate) other than to call or
    jump to it."""
    if insn.mnemonic in ("call", "jmp") or not ("<" in insn.comment or "<" in insn.operands or
                                                "$" in insn.operands):
        return None
    for name in insn.names():
        # MinGW GCC loads an address from a pointer of its own (.refptr.X).
        name = re.sub(r"^\.refptr\.", "", name)
        if is_allocator(name):
            return name
    for m in re.finditer(r"\$(-?(?:0x[0-9a-f]+|\d+))", insn.operands) if immediates else ():
        for name, address in allocator.items():
            if number(m.group(1)) == address:
                return name
    return None


def check_binary(objdump, binary):
    with open(binary, "rb") as f:
        data = f.read()
    if data.startswith(b"!<arch>\n"):
        raise ValueError("a static library: the check reads linked executables and shared libraries")
    pe = data.startswith(b"MZ")
    image = Pe(data) if pe else Elf(data)
    if not (image.has_symbols if pe else image.section(".symtab") is not None):
        raise ValueError("no symbol table (stripped): its routines cannot be told apart, so none could be checked")
    functions = disassemble(objdump, binary)
    own = {name for name in functions if name in HAND_WRITTEN or name.startswith("stack_alloca") or is_allocator(name)
           or is_plt(name)}
    allocator = {name: start for name, (start, _) in functions.items() if is_allocator(name) and "@" not in name}
    slots = {} if pe else got_slots(image)
    resolve_got_slots(functions, slots)
    problems = []
    shown = display_names(functions)
    # The allocator's address, taken: a routine that calls through it is out
    # of the check's sight, so the binary is refused. (Code that is loaded
    # anywhere, an ELF position-independent executable or shared object,
    # holds no address as an immediate: one that equals the allocator's
    # address there is a number like any other.)
    immediates = pe or struct.unpack_from("<H", data, 16)[0] != 3  # not ET_DYN
    for name, (_, insns) in sorted(functions.items()):
        if name in own:
            continue
        for insn in insns:
            taken = takes_address(insn, allocator, immediates)
            if taken:
                problems.append(violation(8, shown[name], "takes the address of %s other than to"
                                          " call it; a routine that calls it through that pointer is not checked"
                                          % shown.get(taken, taken), insn))
    for where, taken in sorted(set(stored_allocator(image, allocator, slots))):
        problems.append("data at %s: holds the address of %s; a routine that calls it through that pointer is"
                        " not checked  [rule 8: %s]" % (where, shown.get(taken, taken), RULES[8]))
    # (A routine that begins by jumping over data of its own is read from the
    # jump's target: its data, read as instructions, may swallow a call.)
    callers = sorted(name for name, (_, insns) in functions.items()
                     if name not in own and any(i.mnemonic in ("call", "jmp") and ALLOCATOR.search(i.operands)
                                                for i in (skip_entry_data(objdump, binary, functions, name)
                                                          if insns and insns[0].mnemonic == "jmp" else insns)))
    if pe:
        version = subprocess.run([objdump, "--version"], capture_output=True, text=True).stdout
        if "LLVM" in version:
            raise ValueError("a PE binary's unwind information is read from binutils' objdump"
                             " (x86_64-w64-mingw32-objdump), not %s" % objdump)
        pe_infos = pe_unwind_info(objdump, binary)
        fdes = pe_unwind_ranges(pe_infos)
    else:
        pe_infos = []
        fdes = unwind_rows(image)
    checked = []
    for name in callers:
        base = re.sub(r"\.cold(\.\d+)?$", "", name)
        parts = [(n, n == base) for n in functions if n == base or re.fullmatch(re.escape(base) + r"\.cold(\.\d+)?", n)]
        if (base, True) not in parts:
            parts.append((name, False))
        for part, main in parts:
            if shown[part] in checked:
                continue
            checked.append(shown[part])
            insns = skip_entry_data(objdump, binary, functions, part) if main else functions[part][1]
            problems += check_routine(shown[part], insns, fdes, main, pe, pe_infos)
    return checked, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", default="objdump", metavar="PROG",
                        help="the disassembler: objdump or llvm-objdump for ELF, x86_64-w64-mingw32-objdump for PE"
                        " (default: objdump)")
    parser.add_argument("--list", action="store_true", help="also name the rules, each with its reason, and every"
                        " routine checked")
    parser.add_argument("binaries", nargs="+", metavar="BINARY", help="a linked executable or shared library")
    args = parser.parse_args()
    name = os.path.basename(sys.argv[0])
    total, failed = 0, False
    if args.list:
        for rule, text in RULES.items():
            print("rule %d: %s\n  because %s" % (rule, text, REASONS[rule]))
    for binary in args.binaries:
        try:
            checked, problems = check_binary(args.objdump, binary)
        except FileNotFoundError as e:
            what = binary if e.filename == binary else "the disassembler %s (binutils' objdump or LLVM's" \
                " llvm-objdump; for PE x86_64-w64-mingw32-objdump)" % args.objdump
            print("%s: cannot check %s: %s not found" % (name, binary, what), file=sys.stderr)
            return 1
        except (OSError, ValueError, subprocess.CalledProcessError) as e:
            detail = e.stderr.strip() if isinstance(e, subprocess.CalledProcessError) and e.stderr else e
            print("%s: cannot check %s: %s" % (name, binary, detail), file=sys.stderr)
            return 1
        total += len(checked)
        print("%s: %s the allocator (with %s split-off parts)"
              % (binary, "1 routine that calls" if len(checked) == 1 else "%d routines that call" % len(checked),
                 "its" if len(checked) == 1 else "their"))
        if args.list:
            for routine in checked:
                print("  checked " + routine)
        for p in problems:
            print("  FAIL " + p)
        failed = failed or bool(problems)
    if total == 0:
        print("no routine calls the allocator: nothing was checked")
        return 1
    print("codegen check: %s" % ("FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
