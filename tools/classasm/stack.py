"""The class assembler's stack check.

Each bytecode method's operand stack is followed along its control flow from depth 0: the values
the method pushes sit above its locals, and below those lie the frame's link words and the
caller's values. Each instruction's effect comes from the opcode table, a call's from the method
or native it calls. A path on which an instruction takes more values than the method has pushed
would take the frame's or the caller's words, and is refused at that instruction. Where the depth
cannot be known without running the code (paths that meet with different depths, a jump to
something that is not an instruction, a call whose effect depends on run-time data), the method
gets one note and the rest of that path is left to the machine's own checks.

The main code (the start offset) is followed the same way; it has no frame and ends with its
first yield (the thread that ran it runs callbacks afterwards, never its next instruction).
"""
import re

# The stack values a return takes from the method's own, and how many it leaves the caller.
RETURNS = {"return": (0, 0), "return_value": (1, 1), "return_this": (0, 1)}
CALLS = ("call_static", "call_virtual", "call_super")


class Unknown(Exception):
    """The depth cannot be known from here on; the message says why, place (when given) where."""

    def __init__(self, message, place=None):
        super().__init__(message)
        self.place = place


def family(mnemonic):
    """A sized mnemonic's family (call_static_8: call_static)."""
    m = re.fullmatch(r"(.+?)_(?:8|16|32)", mnemonic)
    return m.group(1) if m else mnemonic


class Checker:
    def __init__(self, asm, instr_type):
        self.asm = asm
        p = asm.p
        self.at = {}
        self.data = []  # (start, end, line) of raw bytes in the code
        address = 0
        for item in p.code:
            if isinstance(item, instr_type):
                self.at[item.address] = item
                address = item.address + item.length()
            elif item[0] == "bytes":
                self.data.append((address, address + len(item[1]), item[2]))
                address += len(item[1])
        self.code_size = asm.code_size
        self.methods = p.methods
        self.vtables = []
        for vt in p.vtables:
            numbers = []
            for ref, line in vt:
                asm.line = line
                numbers.append(asm.method_number(ref))
            self.vtables.append(numbers)
        self.results = {}

    def entry(self, m):
        return self.asm.code_offset(m.code, m.line)

    # Where control goes.

    def instruction(self, address):
        ins = self.at.get(address)
        if ins is not None:
            return ins
        if not 0 <= address < self.code_size:
            raise Unknown(f"control reaches offset {address}, outside the code")
        for start, end, line in self.data:
            if start <= address < end:
                raise Unknown("control reaches raw bytes of the code", line)
        raise Unknown(f"control reaches offset {address}, inside an instruction")

    def targets(self, ins):
        """The jump targets of an instruction (absolute offsets)."""
        op = ins.op
        if not op.operands or not op.operands[0].jump:
            return []
        values = self.asm.operand_values(ins)
        if op.operands[0].kind == "switch":
            out, pos = [], ins.address + 5
            for _, offset in values:
                pos += 8
                out.append(pos + offset)
            return out
        return [ins.address + ins.length() + values[0][0]]

    def successors(self, ins, main):
        name = family(ins.op.mnemonic)
        after = ins.address + ins.length()
        if name in RETURNS or (main and name == "yield"):
            return []
        if name == "jmp":
            return self.targets(ins)
        return [after] + self.targets(ins)

    # Stack effects.

    def callee(self, number):
        """(values taken, values left) of a call of method number; left is None when the method
        never returns."""
        if not 1 <= number <= len(self.methods):
            raise Unknown(f"a call of method {number}, which the file does not have")
        m = self.methods[number - 1]
        if m.native_id is not None:
            native = self.asm.natives().get(m.native_id)
            if native is None or not m.checked:
                raise Unknown(f"a call of native method {m.name}, whose effect the native table does not give")
            if native.pushes is None:
                raise Unknown(f"a call of {native.name}, which leaves a value or none as it decides")
            return native.pops, native.pushes
        return m.args, self.result(m)

    def result(self, m):
        """How many values the method leaves its caller: 0 or 1, or None when it never returns."""
        if m.number not in self.results:
            try:
                self.results[m.number] = self.follow_returns(m)
            except Unknown as e:
                self.results[m.number] = e
        found = self.results[m.number]
        if isinstance(found, Unknown):
            raise found
        return found

    def returns(self, m):
        """The return instructions that the method's code reaches, or None when it cannot be followed."""
        seen, work, found = set(), [self.entry(m)], []
        while work:
            address = work.pop()
            if address in seen:
                continue
            seen.add(address)
            try:
                ins = self.instruction(address)
            except Unknown:
                return None
            if family(ins.op.mnemonic) in RETURNS:
                found.append(ins)
            work.extend(self.successors(ins, False))
        return sorted(found, key=lambda ins: ins.address)

    def check_returns(self, m):
        """Refuses a return of no value in a method whose other paths return one: a caller takes
        the value the method leaves it, and after that return it would take one of its own."""
        found = self.returns(m) or []
        valued = [ins for ins in found if RETURNS[family(ins.op.mnemonic)][1]]
        if not valued:
            return
        for ins in found:
            if not RETURNS[family(ins.op.mnemonic)][1]:
                self.asm.line = ins.line
                other = valued[0]
                self.asm.error(f"{ins.op.mnemonic} leaves no value, where method {m.name} returns one on other "
                               f"paths ({other.op.mnemonic} at {other.line[0]}:{other.line[1]}): after this return its "
                               f"caller would take a value of its own as the result; push a value and return_value")

    def follow_returns(self, m):
        seen, work, left = set(), [self.entry(m)], set()
        while work:
            address = work.pop()
            if address in seen:
                continue
            seen.add(address)
            try:
                ins = self.instruction(address)
            except Unknown as e:
                raise Unknown(f"a call of {m.name}, whose code cannot be followed ({e})") from None
            name = family(ins.op.mnemonic)
            if name in RETURNS:
                left.add(RETURNS[name][1])
            work.extend(self.successors(ins, False))
        if len(left) > 1:
            raise Unknown(f"a call of {m.name}, which returns a value on some paths and none on others")
        return left.pop() if left else None

    def effect(self, ins, top):
        """(values needed, values taken, values left or None when control does not come back)."""
        op = ins.op
        name = family(op.mnemonic)
        if name in RETURNS:
            needs = RETURNS[name][0]
            return needs, needs, 0
        if name in CALLS:
            number = self.asm.operand_values(ins)[0][0]
            if name == "call_static":
                takes, left = self.callee(number)
                return takes, takes, left
            # The count n of arguments after the receiver is popped first; the method then takes
            # its own arguments, the receiver first of them.
            if top is None:
                raise Unknown(f"{op.mnemonic} without a constant count of arguments pushed just before it")
            effects = set()
            self.check_count(ins, [vt[number] for vt in self.vtables if number < len(vt)], top)
            for vt in self.vtables:
                if number < len(vt):
                    takes, left = self.callee(vt[number])
                    effects.add((takes + 1, left))
            if not effects:
                raise Unknown(f"{op.mnemonic} of slot {number}, which no virtual table has")
            if len(effects) > 1:
                raise Unknown(f"{op.mnemonic} of slot {number}, whose methods take or leave different counts")
            takes, left = effects.pop()
            return max(takes, top + 2), takes, left
        if "?" in (op.pops, op.pushes):
            raise Unknown(f"{op.mnemonic}, whose effect depends on run-time data")
        return int(op.pops), int(op.pops), int(op.pushes)

    def check_count(self, ins, numbers, count):
        """A virtual or super call passes count arguments after the receiver; a method that
        declares fewer finds its receiver and arguments as pushed, but its return drops only
        what it declares, and leaves the rest on the caller's stack. Refused when every method
        the slot can reach declares fewer (where some do, the depth note tells it)."""
        methods = [self.methods[n - 1] for n in numbers if 1 <= n <= len(self.methods)]
        if methods and all(m.checked and count + 1 > m.args for m in methods):
            m = max(methods, key=lambda m: m.args)
            self.asm.line = ins.line
            written = " ".join(o for o in ins.operands if isinstance(o, str))
            self.asm.error(f"{ins.op.mnemonic} {written} passes {count} argument(s) after the receiver, but "
                           f"{m.name} declares args={m.args} (the receiver and {max(m.args - 1, 0)} more): its return "
                           f"would leave {count + 1 - m.args} value(s) on the stack")

    def grows_each_frame(self, address, back, more):
        """Refuses a loop back to address from the instruction at back that arrives with more
        values than the first path did, when the loop yields: it leaves them on the stack every
        frame until the stack is full."""
        if back < address:
            return
        loop = [ins for at, ins in self.at.items() if address <= at <= back]
        if any(family(ins.op.mnemonic) == "yield" for ins in loop):
            self.asm.line = self.at[back].line
            self.asm.error(f"{self.at[back].op.mnemonic} back to the loop at line {self.at[address].line[1]} leaves "
                           f"{more} more value(s) on the stack each time round, and the loop yields: every frame "
                           f"adds {more} until the stack is full; take what the loop pushes")

    # The walk.

    def check(self, what, entry, place, main):
        """Follows the code from entry at depth 0; refuses a pop below the frame; answers the note
        for the first place whose depth cannot be known, or None."""
        state = {}        # offset -> (depth, the constant on top or None)
        met = set()       # offsets where paths of different depths met
        work = [(entry, 0, None, place, None)]
        note = None

        def unknown(where, reason):
            nonlocal note
            if note is None:
                note = (where, f"the stack depth of {what} is not known past here: {reason}; "
                               "the machine checks it as it runs")

        while work:
            address, depth, top, came_from, back = work.pop()
            try:
                ins = self.instruction(address)
            except Unknown as e:
                unknown(e.place or came_from, str(e))
                continue
            if address in met:
                continue
            seen = state.get(address)
            if seen is not None:
                if seen[0] != depth:
                    if depth > seen[0] and back is not None:
                        self.grows_each_frame(address, back, depth - seen[0])
                    met.add(address)
                    unknown(ins.line, f"paths meet here with {seen[0]} and {depth} values on the stack")
                    continue
                if seen[1] is None or seen[1] == top:
                    continue
                top = None
            state[address] = (depth, top)
            try:
                needs, takes, left = self.effect(ins, top)
                following = self.successors(ins, main)
            except Unknown as e:
                unknown(ins.line, str(e))
                continue
            if depth < needs:
                self.asm.line = ins.line
                written = " ".join(o for o in ins.operands if isinstance(o, str))
                self.asm.error(f"{ins.op.mnemonic}{' ' + written if written else ''} pops below the frame of "
                               f"{what}: it takes {needs} value(s) and the method has pushed {depth} on this path")
            if left is None:
                continue
            pushed = None
            if ins.op.mnemonic.startswith("push"):
                pushed = self.asm.operand_values(ins)[0][0]
            elif ins.op.mnemonic == "dup":
                pushed = top
            for target in following:
                work.append((target, depth - takes + left, pushed, ins.line, address))
        return note


def check(asm, instr_type):
    """Checks every bytecode method and the main code of an assembled program; adds a note to
    asm.notes for each whose depth cannot be known all along."""
    c = Checker(asm, instr_type)
    p = asm.p
    start = asm.code_offset(*p.start) if p.start else 0
    walks = []
    at_start = [m for m in p.methods if m.native_id is None and c.entry(m) == start]
    # A file without a start names no main code unless it has code (which then starts at 0).
    if (p.start or c.code_size) and p.start_checked and all(m.checked for m in at_start):
        walks.append(("the main code", start, p.start[1] if p.start else (asm.source, 0), True))
    for m in p.methods:
        if m.native_id is None and m.checked and m not in at_start:
            walks.append((f"method {m.name}", c.entry(m), m.line, False))
    for m in p.methods:
        if m.native_id is None and m.checked and m not in at_start:
            c.check_returns(m)
    for what, entry, place, main in walks:
        note = c.check(what, entry, place, main)
        if note:
            (file, line), text = note
            asm.notes.append(f"{file}:{line}: note: {text}")
