#!/usr/bin/env python3
"""Checks the generated code of every routine that calls stack::_alloca.

stack_alloca and stack_alloca_release move their caller's stack pointer
behind the compiler's back. A routine that calls them stays correct only if
(stack/alloca.h, "Callers"):

  1. it sets up a frame pointer (push %rbp; mov %rsp,%rbp) in its prologue;
  2. after that, it never addresses memory through %rsp, except by pop and
     call, and pushes nothing once its prologue is over: every argument goes
     in a register (an outgoing stack argument or an %rsp-based spill slot
     would land in, or move with, the most recent block);
  3. it never moves %rsp up other than from the frame pointer (leave,
     lea N(%rbp),%rsp, mov %rbp,%rsp), and every return is preceded by such a
     restore and the pops that follow it;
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
     (__builtin_frame_address): it then sets %rbp right after pushing it.

On Windows x64 the frame pointer may sit above the bottom of the fixed frame
(lea N(%rsp),%rbp), and arguments beyond the fourth are stored at 0x20(%rsp)
and above rather than pushed: rule 2 reports those stores as arguments on
the stack.

Split-off parts of such a routine (GCC's .cold pieces, which hold landing
pads) are checked by rules 2 to 6.

Each violation is one line: the routine (demangled, with its symbol when
that differs), what it does wrong, the instruction (address: text), and the
rule it breaks.

The binaries are linked executables or shared libraries (ELF or PE, x86-64);
--objdump must read their format: x86_64-w64-mingw32-objdump for PE.

Exit status: 0 when every routine that calls the allocator keeps the rules;
1 when one breaks a rule, when no such routine is found at all (the check
would have nothing to look at), or when a binary cannot be read; 2 for a
wrong command line.
"""

import argparse
import os
import re
import subprocess
import sys

ALLOCATOR = re.compile(r"<stack_alloca(_release)?(@plt)?>")
# Hand-written assembly that calls the allocator on purpose with its own
# stack discipline (tests/stack/alloca_harness_*.S): not compiled code.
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
}


def violation(rule, name, what, insn):
    return "%s: %s: %s  [rule %d: %s]" % (name, what, insn, rule, RULES[rule])


FUNC = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")


class Insn:
    def __init__(self, address, text):
        self.address = address
        text = text.split("#")[0].strip()
        if text.startswith(("notrack ", "bnd ", "rex.W ")):
            text = text.split(None, 1)[1]
        parts = text.split(None, 1)
        self.mnemonic = parts[0] if parts else ""
        self.operands = parts[1].strip() if len(parts) > 1 else ""
        self.text = text

    def writes_rsp(self):
        return self.operands.endswith(",%rsp") or (self.mnemonic in ("leave", "leaveq"))

    def uses_rsp_memory(self):
        return "(%rsp" in self.operands

    def __str__(self):
        return "%x: %s" % (self.address, self.text)


def disassemble(objdump, binary):
    out = subprocess.run([objdump, "-d", "-w", "--no-show-raw-insn", binary],
                         check=True, capture_output=True, text=True).stdout
    functions = {}
    current = None
    for line in out.splitlines():
        m = FUNC.match(line)
        if m:
            current = m.group(2)
            functions[current] = (int(m.group(1), 16), [])
            continue
        m = INSN.match(line)
        if m and current is not None:
            functions[current][1].append(Insn(int(m.group(1), 16), m.group(2)))
    return functions


def unwind_rows(readelf, binary):
    """[(start, end, [(loc, cfa_text)])] for every FDE of the binary."""
    out = subprocess.run([readelf, "--debug-dump=frames-interp", "-W", binary],
                         check=True, capture_output=True, text=True).stdout
    fdes = []
    rows = None
    for line in out.splitlines():
        if re.search(r" CIE( |$)", line):
            rows = None  # a CIE's initial rows belong to no FDE
            continue
        m = re.search(r"FDE cie=\w+ pc=([0-9a-f]+)\.\.([0-9a-f]+)", line)
        if m:
            rows = []
            fdes.append((int(m.group(1), 16), int(m.group(2), 16), rows))
            continue
        if re.search(r" CIE\b", line):
            rows = None  # a CIE's rows belong to no FDE
            continue
        m = re.match(r"^([0-9a-f]{8,16}) (\S+)", line)
        if m and rows is not None:
            rows.append((int(m.group(1), 16), m.group(2)))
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


def is_pe(binary):
    with open(binary, "rb") as f:
        return f.read(2) == b"MZ"


def cfa_at(fdes, address):
    for start, end, rows in fdes:
        if start <= address < end:
            rule = None
            for loc, cfa in rows:
                if loc <= address:
                    rule = cfa
            return rule
    return None


def restores_from_frame_pointer(insn):
    if insn.mnemonic in ("leave", "leaveq"):
        return True
    if insn.mnemonic in ("lea", "leaq") and re.fullmatch(r"-?(0x[0-9a-f]+)?\(%rbp\),%rsp", insn.operands):
        return True
    return insn.mnemonic in ("mov", "movq") and insn.operands == "%rbp,%rsp"


def is_dynamic_allocation(insns, i):
    """mov %rX,%rsp that ends `mov %rsp,%rX; ...; sub ...,%rX` (clang's
    variable-size allocation): the stack pointer moves down, not up."""
    reg = insns[i].operands.split(",")[0]
    lowered = False
    for j in range(i - 1, max(-1, i - 8), -1):
        prev = insns[j]
        if prev.operands.endswith("," + reg) and prev.mnemonic in ("sub", "subq", "and", "andq"):
            lowered = True
        elif prev.mnemonic in ("mov", "movq") and prev.operands == "%rsp," + reg:
            return lowered
        elif prev.operands.endswith("," + reg):
            return False
    return False


PAGE = 4096
# The toolchains' stack probers: each touches the pages of %rax bytes below
# the stack pointer, highest first, and keeps %rax.
PROBERS = re.compile(r"<_{2,3}chkstk(_ms)?>")
IMMEDIATE = re.compile(r"^\$(0x[0-9a-f]+|\d+),")


def immediate(operands):
    m = IMMEDIATE.match(operands)
    return int(m.group(1), 0) if m else None


def unprobed_lowerings(name, insns):
    """Rule 5: every lowering of %rsp by more than a page is probed."""
    problems = []
    for i, insn in enumerate(insns):
        if insn.mnemonic not in ("sub", "subq") or not insn.operands.endswith(",%rsp"):
            continue
        n = immediate(insn.operands)
        if n is not None:
            if n > PAGE:
                problems.append(violation(5, name, "lowers %%rsp by %d bytes, more than a page, without probing" % n,
                                          insn))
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


def check_routine(name, insns, fdes, main_part, pe=False, pe_infos=()):
    problems = []
    body_start = 0
    if main_part:
        for i, insn in enumerate(insns):
            if insn.mnemonic in ("mov", "movq") and insn.operands == "%rsp,%rbp":
                body_start = i + 1
                break
            if insn.mnemonic in ("lea", "leaq") and re.fullmatch(r"(0x[0-9a-f]+)?\(%rsp\),%rbp", insn.operands):
                body_start = i + 1  # Windows x64: rbp some way above the bottom of the frame
                break
            if insn.uses_rsp_memory() and insn.mnemonic not in ("push", "pushq"):
                problems.append(violation(2, name, "addresses memory through %rsp before its frame pointer", insn))
        else:
            entry = insns[0] if insns else "(no instructions)"
            return [violation(1, name, "sets up no frame pointer (no mov %rsp,%rbp); its entry", entry)]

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
        elif insn.uses_rsp_memory() and not m.startswith("lea"):
            if pe and re.search(r",(0x[2-9a-f][0-9a-f]*)\(%rsp\)$", insn.operands):
                problems.append(violation(2, name, "passes an argument on the stack", insn))
            else:
                problems.append(violation(2, name, "addresses memory through %rsp", insn))

        if insn.writes_rsp() and not m.startswith(("push", "pop")):
            if restores_from_frame_pointer(insn):
                pass
            elif m in ("sub", "subq", "and", "andq"):
                pass  # the frame's own allocation, or a variable-size one: downwards
            elif m in ("mov", "movq") and is_dynamic_allocation(insns, i):
                pass
            elif m in ("lea", "leaq") and re.fullmatch(r"-0x[0-9a-f]+\(%rsp\),%rsp", insn.operands):
                problems.append(violation(2, name, "lowers %rsp to pass arguments on the stack", insn))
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
        if m.startswith("jmp") and ALLOCATOR.search(insn.operands):
            problems.append(violation(6, name, "tail-calls the allocator, which would move its caller's stack pointer",
                                      insn))
    if pe:
        problems += unprobed_lowerings(name, insns)
        problems += prologue_order(name, insns, pe_infos)
    return problems


def check_binary(objdump, readelf, binary):
    with open(binary, "rb") as f:
        if f.read(8) == b"!<arch>\n":
            raise ValueError("a static library: the check reads linked executables and shared libraries")
    functions = disassemble(objdump, binary)
    callers = sorted(name for name, (_, insns) in functions.items()
                     if name not in HAND_WRITTEN and not name.startswith("stack_alloca")
                     and any(ALLOCATOR.search(i.operands) for i in insns))
    pe = is_pe(binary)
    pe_infos = pe_unwind_info(objdump, binary) if pe else []
    fdes = pe_unwind_ranges(pe_infos) if pe else unwind_rows(readelf, binary)
    problems = []
    checked = []
    shown = display_names(functions)
    for name in callers:
        base = re.sub(r"\.cold(\.\d+)?$", "", name)
        parts = [(n, n == base) for n in functions if n == base or re.fullmatch(re.escape(base) + r"\.cold(\.\d+)?", n)]
        if (base, True) not in parts:
            parts.append((name, False))
        for part, main in parts:
            if shown[part] in checked:
                continue
            checked.append(shown[part])
            problems += check_routine(shown[part], functions[part][1], fdes, main, pe, pe_infos)
    return checked, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", default="objdump", metavar="PROG",
                        help="the disassembler for the binaries' format (default: objdump)")
    parser.add_argument("--readelf", default="readelf", metavar="PROG",
                        help="reads the unwind information of ELF binaries (default: readelf)")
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
            checked, problems = check_binary(args.objdump, args.readelf, binary)
        except (OSError, ValueError, subprocess.CalledProcessError) as e:
            detail = e.stderr.strip() if isinstance(e, subprocess.CalledProcessError) and e.stderr else e
            print("%s: cannot check %s: %s" % (name, binary, detail), file=sys.stderr)
            return 1
        total += len(checked)
        print("%s: %d routine%s that call%s the allocator (with their split-off parts)"
              % (binary, len(checked), "" if len(checked) == 1 else "s", "s" if len(checked) == 1 else ""))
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
