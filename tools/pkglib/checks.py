"""Checks across the files of a package, which pkgtool makes before it writes any of them.

Refused (the package would run wrong from its first frame):
- Command scripts that use the record area (rms_set, rms_get and the copies) while the settings
  give the area no bytes and no script sizes it (rms_resize): the first access would end the
  program with "Size of the recordstore is 0".
- Command scripts that name a global beyond the ones the settings give: there are
  windowedGlobalsBase + 8 of them (8 without the setting, g0 to g7, which w0 to w7 name too), and
  every global past them reads and writes one shared scratch value.
- Command scripts that name a local (lN, or the other object's oN) beyond the settings'
  localVariableCount: each use logs "IndexOutOfBounds in CBuffer", reads 0 and keeps nothing.

Warned (the package runs, and a part of it does nothing or the wrong thing):
- Text lines that the scripts draw in the current font (draw_text and draw_text_number with a
  constant line, a class file's drawTextLine and drawTextLineNumber with a pushed constant),
  with the text constants that const_set gives expanded, that hold a character no sprite font
  of the package has a glyph for: it draws nothing.
- Key tests of slots 0 to 26 (if_key_*, call_if_*, a class file's isKeyHeld) and set_key_mapping
  in a package without "k.map": no key reaches those slots.
- A sound that a script plays (snd_play, playSound) whose id "s.map" does not map, or maps to a
  sound file that the package lacks: nothing plays.
- An object set, level, tile set or text file that a script names (set_object_set,
  set_level_data, set_module_name, set_text_file and the class natives that name them) and that
  no file of the package holds: the module load that uses it ends the program.
- A keyword of an object set whose picture (NAME + the keyword's number + ".png", or ".rls")
  the package lacks: loading the set ends the program ("Could not load object set: NAME"); and
  sheets or images drawn from a keyword the set does not have.
- A module load that reads the text file with the object set (a class file's loadModule of
  any set, a command script's load_module of a set with a sprite font) in a package without
  "text.txt" and no other text file named: it ends with "Unable to initialize text".
- Sound files that s.map lists and the package lacks (those a script plays are told there).
- A sprite font whose second layer draws another sheet's sprites: glyph g of a font is sprite
  first + g, and sprite first + g + the glyph count is drawn over it wherever both are in the
  set and not empty (the 32768 flag changes only the spacing), so the sheet after a font's is
  drawn over its text; a glyph sheet of the font's size right behind it that no font entry names
  is taken for a second layer on purpose. And a font entry that does not start at the first
  sprite of a sheet, which shifts every glyph, or lies past the set's sprites.
- A store that rms_save_named or rms_load_named names with its file's ".rs" ("best.rs" is the
  store of the file "best.rs.rs").
- Command scripts that name a tile set in a package with a level, and no camera command
  (camera_jump_cell, camera_target, camera_to_object ...) in any module: until one runs after a
  module load, no cell is drawn and every frame of the level is black.
- JSON commands on a constant slot when no script makes JSON slots (json_alloc), or on a slot
  past the most that a constant json_alloc makes: they do nothing.
- A command-script load_module whose new module names no tile set: each load empties the
  module's file names, the tile set's (set_module_name) included, so a script names it again
  before each load, or "*" for a module without a map. It is warned when the module's code
  never names it, or when a path of the module's control flow reaches the load with no
  set_module_name on the way: from the module's start, through jumps, branches, key tests and
  switch tables, into the objects that new and new_prio start (with the names as they were
  there) and into subroutines, behind whose call a path goes on only where the subroutine can
  return without naming it. A target held in a variable ends the path. Only in a package with
  maps (a level file, or a tile set that a script names), not in one whose modules all go
  without.

A package that installs or starts netpackages (app_download, app_start, httpInstallNetpack,
installAutoPackages, startPackage) or downloads a store under a name from a text line may have,
after the download, any file in place of its own: the files that modules name after a download
may have come (object sets, levels, tile sets, text files and keyword pictures) are not judged
then, and one note says so when it leaves a warning out. What a download cannot change is still
judged: s.map and its sounds, read when the engine starts, and the files that module 0 of the
command scripts names when module 0 itself downloads nothing, read before any download in a
player's first run. A store downloaded under a constant name (blob_download) is a file of that
name, and so is each file of a netpackage that the manifest holds.

Only top-level entries of the usual names are read (and the members of "res.bar"), and only what
the scripts name with constants: a file built another way (raw bytes) or a value chosen at run
time is beyond what these checks can tell, and they say nothing of it.
"""
import re

from classasm import asm as class_asm
from classasm import natives as native_table
from classasm import table as opcode_table
from pkglib import fields, scripts, spritesheet
from scriptasm import asm as script_asm

# Commands that need the record area to hold bytes, and the one that gives it bytes itself.
RECORD_AREA_COMMANDS = ("rms_set", "rms_get", "rms_copy_to_code", "rms_copy_from_code")
RECORD_AREA_SIZER = "rms_resize"
# What draws a text line in the current font: (command or native, index of the line argument).
DRAWING_COMMANDS = {"draw_text": 0, "draw_text_number": 0}
DRAWING_NATIVES = {"drawTextLine": 0, "drawTextLineNumber": 0}
# Two-byte in-text codes (font switch, row height, letter spacing: the code and a digit), and
# text constants, which a font does not draw as they stand.
IN_TEXT_CODE = (0xAA, 0xA4, 0xAC)
CONSTANT = re.compile(rb"\$\(([^)]*)\)")
# Script variables 0..59 are the globals g0..g59, 60..119 the object's own locals l0..l59 and
# 128..255 the other object's o0..o127; an object has the settings' localVariableCount locals.
GLOBAL_VARIABLES = 60
OWN_LOCALS = range(60, 120)
OTHER_LOCALS = range(128, 256)
DEFAULT_LOCALS = 16
# The key tests (their key operand is the first) and the slots that only k.map binds.
KEY_COMMANDS = ("if_key_pressed", "if_key_released", "if_key_held",
                "call_if_pressed", "call_if_released", "call_if_held")
KEY_NATIVES = {"isKeyHeld": 0}
MAPPED_SLOTS = range(0, 27)
SOUND_COMMANDS = {"snd_play": 0}
SOUND_NATIVES = {"playSound": 0}
# What names a module's file: command or native -> (argument index, what it names).
NAMING_COMMANDS = {"set_object_set": "object set", "set_level_data": "level", "set_module_name": "tile set",
                   "set_text_file": "text file"}
NAMING_NATIVES = {"setObjectSetName": (0, "object set"), "setLevelName": (0, "level"),
                  "setTileSetName": (0, "tile set"), "setTextName": (0, "text file")}
# A tile set is an image of either kind; object sets and levels are "NAME.bin", a text file
# "NAME.txt" (an extension given is replaced).
FILE_EXTENSIONS = {"object set": (".bin",), "level": (".bin",), "tile set": (".png", ".bmp"), "text file": (".txt",)}
DEFAULT_TEXT_FILE = "text.txt"
CLASS_MODULE_LOAD = "loadModule"
# A keyword's bit: always active, or one bit of the 32-bit mask (past it never active).
ALWAYS_ACTIVE, MASK_BITS = 65535, 32
# What brings files from elsewhere at run time: then the package's own files are not all there is.
# A store downloaded under a constant name is a file of that name.
NETPACK_TYPES = ("netpack", "netpackfile")
FETCHING_COMMANDS = ("app_download", "app_start", "blob_download_text")
NAMED_DOWNLOAD = "blob_download"
NETPACK_NATIVES = ("startPackage", "installAutoPackages", "httpInstallNetpack")
MODULE_LOAD, TILE_SET_NAMER = "load_module", "set_module_name"
# The commands that change where an object goes on (the target is the last operand): jumps,
# branches (which may also go on behind), calls, the object starts, and what ends a path.
JUMPS = ("jump", "goto", "jump16")
BRANCHES = ("jump_if_eq", "jump_if_ne", "goto_if_eq", "goto_if_ne",
            "if_key_pressed", "if_key_released", "if_key_held")
CALLS = ("call", "call_object")
CONDITIONAL_CALLS = ("call_if_pressed", "call_if_released", "call_if_held")
OBJECT_STARTS = ("new", "new_prio")
PATH_ENDS = ("end", "exit", "goto_saved", "return", MODULE_LOAD)
SWITCHES = {"switch_range": ".switch", "switch_match": ".match"}
# A store is named without its file's ".rs".
NAMED_STORES = ("rms_save_named", "rms_load_named")
STORE_EXTENSION = ".rs"
# What places the camera of a command-script level; until one runs after a module load, no cell
# of the map is drawn.
CAMERA_COMMANDS = ("camera_jump_cell", "camera_jump_grid", "camera_target", "camera_target_cell",
                   "camera_to_object", "camera_to_object_b3")
# JSON values live in the slots that json_alloc makes; these operands name a slot.
JSON_ALLOC = "json_alloc"
JSON_FAMILY = "json"
JSON_SLOT_OPERANDS = ("slot", "source", "target", "array", "object", "value")
MAX_CALL_DEPTH = 64  # subroutines the check follows one inside another


class Facts:
    def __init__(self):
        self.settings = None     # the settings entry of _set.bin
        self.commands = []       # (where, mnemonic) of every command-script line
        self.glyphs = None       # the codes that some sprite font draws; None without sprite fonts
        self.drawn = {}          # text line number -> where a script draws it
        self.constants = {}      # text constant key -> value, from const_set
        self.texts = []          # (entry name, lines) of the text files
        self.files = set()       # the package's file names, lower-case
        self.sound_map = None    # the soundmap entry of s.map
        self.fetches = []        # (where, what) of the commands and natives after which any file may come
        self.late = set()        # indexes of names and loads a download may come before: ("name", i), ("load", i)
        self.globals = []        # (where, token, global number) of every global a script names
        self.locals = []         # (where, token, local number, whether the other object's) of every local
        self.keys = []           # (where, what, slot or None for set_key_mapping)
        self.sounds = []         # (where, what, sound id)
        self.names = []          # (where, what, kind, name) of the module files the scripts name
        self.bare_loads = []     # (where, module) of loads whose new module names no tile set
        self.maps = False        # the package has a level file, or a script names a tile set
        self.sprite_sets = []    # SpriteSet of each object set with fonts and sheets
        self.keyword_sets = []   # (entry name, keywords, {keyword: [sheet labels]}, fonts) of each object set
        self.loads = []          # (where, what) of every module load
        self.stores = []         # (where, what, name) of the stores named with a constant
        self.levels = False      # the package has a level file
        self.cameras = False     # a command script places the camera
        self.tile_sets = []      # (where, name) of the tile sets that command scripts name
        self.json_allocs = []    # (where, slot count or None for a variable) of each json_alloc
        self.json_slots = []     # (where, what, slot or None for a variable) of each JSON command's slot


def _constant(assembler, token):
    """The value of a constant operand, or None for a variable or a label."""
    try:
        if assembler.variable(token) is not None:
            return None
        return assembler.expression(token, {}, True)
    except script_asm.AsmError:
        return None


def _globals_named(assembler, stmt, where, facts):
    for token in stmt.operands:
        if token.startswith('"'):
            continue
        try:
            number = assembler.variable(token)
        except script_asm.AsmError:
            continue
        if number is None:
            continue
        number &= 255
        if number < GLOBAL_VARIABLES:
            facts.globals.append((where, token, number))
        elif number in OWN_LOCALS or number in OTHER_LOCALS:
            base = OWN_LOCALS.start if number in OWN_LOCALS else OTHER_LOCALS.start
            facts.locals.append((where, token, number - base, base == OTHER_LOCALS.start))


class _ModuleFlow:
    """The control flow of one module's statements, as far as constant labels tell it."""

    def __init__(self, assembler):
        self.statements = assembler.statements
        self.table = assembler.table
        self.labels = {s.label: i for i, s in enumerate(self.statements) if s.label}
        self.returns = {}  # subroutine start -> whether it can return with no tile set named
        self.depth = 0

    def _mnemonic(self, i):
        return getattr(self.table.lookup(self.statements[i].op), "mnemonic", None)

    def _target(self, token):
        return self.labels.get(token)  # None for a variable, a number or an expression

    def _switch_targets(self, i, mnemonic):
        stmt = self.statements[i]
        row = self.table.lookup(stmt.op)
        table = stmt.operands[len(row.operands):]
        after = i + 1
        if not table and after < len(self.statements) and self.statements[after].op == SWITCHES[mnemonic]:
            table = self.statements[after].operands
            after += 1
        if mnemonic == "switch_match":
            return table[1::2], after  # no key matches: on behind the table
        return table, None

    def _successors(self, i, mnemonic):
        """Where a path goes on from command i, with no tile set named on it."""
        operands = self.statements[i].operands
        target = self._target(operands[-1]) if operands else None
        if mnemonic in PATH_ENDS:
            return []
        if mnemonic in JUMPS:
            return [target]
        if mnemonic in BRANCHES or mnemonic in OBJECT_STARTS:
            return [target, i + 1]
        if mnemonic in CALLS or mnemonic in CONDITIONAL_CALLS:
            behind = mnemonic in CONDITIONAL_CALLS or (target is not None and self._can_return(target))
            return [target] + [i + 1] * behind
        if mnemonic in SWITCHES:
            targets, after = self._switch_targets(i, mnemonic)
            return [self._target(t) for t in targets] + [after]
        return [i + 1]

    def _can_return(self, start):
        if start not in self.returns:
            # A recursive call (or subroutines nested past what the check follows) counts as
            # naming it: its other paths decide.
            self.returns[start] = False
            if self.depth < MAX_CALL_DEPTH:
                self.depth += 1
                self.returns[start] = self.walk(start)[1]
                self.depth -= 1
        return self.returns[start]

    def walk(self, start):
        """(the load_module commands reached, whether a return is reached) on the paths from
        start that name no tile set."""
        loads, returns, seen, todo = [], False, set(), [start]
        while todo:
            i = todo.pop()
            if i is None or i in seen or i >= len(self.statements):
                continue
            seen.add(i)
            op = self.statements[i].op
            if not op:
                todo.append(i + 1)
                continue
            if op.startswith("."):
                continue  # no path runs on into data
            mnemonic = self._mnemonic(i)
            if mnemonic == TILE_SET_NAMER:
                continue
            if mnemonic == MODULE_LOAD:
                loads.append(i)
            elif mnemonic == "return":
                returns = True
            elif mnemonic and "invalid" in self.table.lookup(op).flags:
                continue
            todo += self._successors(i, mnemonic) if mnemonic else [i + 1]
        return sorted(loads), returns


def _script_facts(ctx, entry, facts):
    for module, (name, parts) in enumerate(scripts.pieces(entry, ctx)):
        assembler = script_asm.Assembler(parts, name)
        names_tile_set, loads = False, {}
        first_name, first_load, fetched = len(facts.names), len(facts.loads), len(facts.fetches)
        for index, stmt in enumerate(assembler.statements):
            if not stmt.op or stmt.op.startswith("."):
                continue
            row = assembler.table.lookup(stmt.op)
            mnemonic = getattr(row, "mnemonic", None)
            if not mnemonic:
                continue
            where = f"{stmt.file}:{stmt.line}"
            facts.commands.append((where, mnemonic))
            _globals_named(assembler, stmt, where, facts)
            operands = stmt.operands
            if mnemonic == TILE_SET_NAMER:
                names_tile_set = True
            elif mnemonic == MODULE_LOAD:
                loads[index] = (where, operands[0] if operands else "?")
                facts.loads.append((where, f"{MODULE_LOAD} {operands[0] if operands else '?'}"))
            if mnemonic in CAMERA_COMMANDS:
                facts.cameras = True
            if mnemonic in NAMED_STORES and operands:
                try:
                    facts.stores.append((where, mnemonic, script_asm.parse_string(operands[0]).decode("latin-1")))
                except script_asm.AsmError:
                    pass
            elif mnemonic == JSON_ALLOC and operands:
                facts.json_allocs.append((where, _constant(assembler, operands[0])))
            elif row.family == JSON_FAMILY:
                for form, token in zip(row.operands, operands):
                    if form.what in JSON_SLOT_OPERANDS:
                        facts.json_slots.append((where, mnemonic, _constant(assembler, token)))
            if mnemonic in FETCHING_COMMANDS:
                facts.fetches.append((where, mnemonic))
            elif mnemonic == NAMED_DOWNLOAD and len(operands) > 1:
                try:
                    facts.files.add(_file_name(script_asm.parse_string(operands[1]).decode("latin-1")))
                except script_asm.AsmError:
                    facts.fetches.append((where, mnemonic))
            if mnemonic in KEY_COMMANDS and operands:
                slot = _constant(assembler, operands[0])
                if slot is not None:
                    facts.keys.append((where, mnemonic, abs(slot)))
            elif mnemonic == "set_key_mapping":
                facts.keys.append((where, mnemonic, None))
            elif mnemonic in SOUND_COMMANDS and len(operands) > SOUND_COMMANDS[mnemonic]:
                sound = _constant(assembler, operands[SOUND_COMMANDS[mnemonic]])
                if sound is not None:
                    facts.sounds.append((where, mnemonic, sound))
            elif mnemonic in NAMING_COMMANDS and operands:
                try:
                    named = script_asm.parse_string(operands[0]).decode("latin-1")
                except script_asm.AsmError:
                    continue
                facts.names.append((where, mnemonic, NAMING_COMMANDS[mnemonic], named))
                if mnemonic == TILE_SET_NAMER and named not in ("", "*"):
                    facts.maps = True
                    facts.tile_sets.append((where, named))
            elif mnemonic in DRAWING_COMMANDS and len(operands) > DRAWING_COMMANDS[mnemonic]:
                line = _constant(assembler, operands[DRAWING_COMMANDS[mnemonic]])
                if line is not None:
                    facts.drawn.setdefault(line - 2, where)
            elif mnemonic == "const_set" and len(operands) == 2:
                try:
                    key, value = (script_asm.parse_string(op) for op in operands)
                except script_asm.AsmError:
                    continue
                facts.constants.setdefault(key, value)
        # Module 0 runs first: what it names before any module downloads is read before any download.
        if module or len(facts.fetches) > fetched:
            facts.late |= {("name", i) for i in range(first_name, len(facts.names))}
            facts.late |= {("load", i) for i in range(first_load, len(facts.loads))}
        if not names_tile_set:
            facts.bare_loads += loads.values()
        elif loads and assembler.statements:
            facts.bare_loads += [loads[i] for i in _ModuleFlow(assembler).walk(0)[0]]


def _stack_effect(mnemonic, operand, natives):
    """(pops, pushes) of one instruction, or None where the called method decides."""
    if mnemonic.startswith("call_static") and operand in natives:
        native = natives[operand]
        return None if native.pushes is None else (native.pops, native.pushes)
    table = opcode_table.load()
    op = table.by_name.get(mnemonic) or (table.families.get(mnemonic) or [None])[0]
    if op is None or "?" in (op.pops, op.pushes) or op.operands and op.operands[0].jump:
        return None
    return int(op.pops), int(op.pushes)


def _argument_producer(instructions, depth, natives):
    """The instruction that pushed the value lying depth values below the top (0: the top), when
    the straight code before the call tells it; None at a label, a jump or a call of a method."""
    for item in reversed(instructions):
        if item is None:
            return None
        effect = _stack_effect(item[1], item[2], natives)
        if effect is None:
            return None
        pops, pushes = effect
        if depth < pushes:
            return item
        depth += pops - pushes
    return None


def _class_facts(ctx, entry, facts):
    source = fields.decoded_text(ctx.read_source(entry["source"]), entry["source"])
    by_id = native_table.load()
    by_name = native_table.names(by_id)
    natives, instructions, pool = {}, [], {}
    first_name, first_load = len(facts.names), len(facts.loads)
    # What a class file's natives take from the stack: native -> (argument index, what to note).
    argued = {name: (index, "drawn") for name, index in DRAWING_NATIVES.items()}
    argued.update({name: (index, "key") for name, index in KEY_NATIVES.items()})
    argued.update({name: (index, "sound") for name, index in SOUND_NATIVES.items()})
    argued.update({name: (index, kind) for name, (index, kind) in NAMING_NATIVES.items()})
    for number, raw in enumerate(source.splitlines(), 1):
        words = script_asm.strip_comment(raw).split()
        if not words:
            continue
        if words[0].endswith(":") or words[0] == ".method":
            instructions.append(None)
            continue
        if words[0] == ".native" and len(words) > 1:
            found = re.search(r"\bid=(\w+)", raw)
            ident = found.group(1) if found else ""
            number_id = class_asm.parse_int(ident)
            native = by_id.get(number_id if number_id is not None else by_name.get(ident, 0))
            if native:
                natives[words[1]] = native
            continue
        if words[0] == ".string" and len(words) > 2:
            found = re.match(r"\s*\.string\s+\S+\s+(\".*\")\s*$", script_asm.strip_comment(raw))
            if found:
                try:
                    pool[words[1]] = script_asm.parse_string(found.group(1)).decode("latin-1")
                except script_asm.AsmError:
                    pass
            continue
        if words[0].startswith("."):
            continue
        operand = words[1] if len(words) > 1 else None
        native = natives.get(operand) if words[0].startswith("call_static") else None
        if native and native.name == CLASS_MODULE_LOAD:
            facts.loads.append((f"{entry['source']}:{number}", CLASS_MODULE_LOAD))
        if native and native.name in NETPACK_NATIVES:
            facts.fetches.append((f"{entry['source']}:{number}", native.name))
        if native and native.name in argued:
            index, what = argued[native.name]
            pushed = _argument_producer(instructions, native.pops - 1 - index, natives)
            value = pushed[2] if pushed and pushed[1].startswith("push") and pushed[2] else None
            where = f"{entry['source']}:{number}"
            if value is None:
                pass
            elif what in FILE_EXTENSIONS:
                if value.startswith("@") and value[1:] in pool:
                    facts.names.append((where, native.name, what, pool[value[1:]]))
            elif re.fullmatch(r"-?\d+", value):
                constant = int(value)
                if what == "drawn":
                    facts.drawn.setdefault(constant - 2, where)
                elif what == "key":
                    facts.keys.append((where, native.name, constant))
                else:
                    facts.sounds.append((where, native.name, constant))
        instructions.append((number, words[0], operand))
    if facts.fetches:
        # The class file's order of calls is not followed: every name of it may come after a download.
        facts.late |= {("name", i) for i in range(first_name, len(facts.names))}
        facts.late |= {("load", i) for i in range(first_load, len(facts.loads))}


class SpriteSet:
    """Where an object set's sheets and fonts lie among its sprites."""

    def __init__(self, entry):
        self.name = entry.get("name", "?")
        self.fonts = [int(value) for value in entry.get("fonts", [])]
        wide = int(entry["fontByte"]) & 0x80 if "fontByte" in entry else int(entry.get("glyphs", 192)) == 224
        self.glyph_count = 224 if wide else 192
        self.sheets = []  # (what to call it, first sprite, each sprite's width, a glyph sheet)
        self.count = len(entry.get("sprites", []))  # the entry's own sprites come first

    def add_sheet(self, label, sheet, glyphs):
        widths = [spritesheet.sprite_size(sprite)[0] for sprite in sheet["sprites"]]
        self.sheets.append((label, self.count, widths, glyphs))
        self.count += len(widths)

    def sheet_of(self, sprite):
        for index, (_, first, widths, _) in enumerate(self.sheets):
            if first <= sprite < first + len(widths):
                return index
        return None

    def width(self, sprite):
        index = self.sheet_of(sprite)
        if index is None:
            return 0 if sprite >= self.count or sprite < 0 else None  # None: one of the entry's own
        _, first, widths, _ = self.sheets[index]
        return widths[sprite - first]


def _object_set_facts(ctx, entry, facts):
    judged = "truncate" not in entry and "spriteCount" not in entry  # sets made short on purpose
    sprite_set = SpriteSet(entry)
    if judged and "fontByte" not in entry:
        users = {}  # keyword -> labels of the sheets and images drawn from its picture
        for number, ref in enumerate(entry.get("sheets", [])):
            value = ref["sheet"]
            label = f"the sheet '{value}'" if isinstance(value, str) else f"sheet {number} (written in the entry)"
            users.setdefault(int(ref.get("keyword", 0)), []).append(label)
        for number, image in enumerate(entry.get("images", [])):
            users.setdefault(int(image.get("keyword", 0)), []).append(f"image {number}")
        facts.keyword_sets.append((entry.get("name", "?"), entry.get("keywords", [{}]), users,
                                   bool(entry.get("fonts")), bool(entry.get("rle"))))
    for number, ref in enumerate(entry.get("sheets", [])):
        value = ref["sheet"]
        label = f"the sheet '{value}'" if isinstance(value, str) else f"sheet {number} (written in the entry)"
        # Read as the build reads it, every field checked: a sheet file's glyph count of 2 ** 32
        # would otherwise be a list of that many sprites.
        sheet = spritesheet.load({"sheet": value}, ctx)
        glyphs = "glyphs" in sheet
        if glyphs and entry.get("fonts"):
            facts.glyphs = (facts.glyphs or set()) | {ord(ch) for ch in sheet["glyphs"].get("chars", {})}
        sprite_set.add_sheet(label, sheet, glyphs)
    if judged and sprite_set.fonts and sprite_set.sheets:
        facts.sprite_sets.append(sprite_set)


def _file_name(name):
    return name.replace("\\", "/").lower()


def _package_files(entry, facts):
    kind, name = entry.get("type", "raw"), entry.get("name", "")
    facts.files.add(_file_name(name))
    if kind == "archive" and name == "res.bar":
        members = entry.get("entries", [])
        facts.files |= {_file_name(member.get("name", "")) for member in members}
        facts.maps |= any(member.get("type") == "level" for member in members)
        facts.levels |= any(member.get("type") == "level" for member in members)
    elif kind == "level":
        facts.maps = facts.levels = True
    elif kind == "recordstore" and name.endswith(".rs"):
        facts.files.add(_file_name(name[:-3]))  # a named blob is read like a file of that name
    elif kind in NETPACK_TYPES:
        facts.files |= _netpack_files(entry)


def _netpack_files(entry):
    """The names of the files of a netpackage entry that the manifest itself lists."""
    body = entry.get("body", {}) if entry.get("type") == "netpackfile" else entry
    files = body.get("files", []) if isinstance(body, dict) else []
    return {_file_name(f.get("name", "")) for f in files if isinstance(f, dict)}


def collect(members):
    facts = Facts()
    readers = {"scripts": _script_facts, "classfile": _class_facts, "objectset": _object_set_facts}
    for ctx, entry in members:
        kind, name = entry.get("type", "raw"), entry.get("name", "")
        _package_files(entry, facts)
        if kind == "settings" and name == "_set.bin":
            facts.settings = entry
        elif kind == "soundmap" and name == "s.map":
            facts.sound_map = entry
        elif kind == "text":
            lines = [line if isinstance(line, str) else line.get("text", "") for line in entry.get("lines", [])]
            facts.texts.append((name, lines))
        elif kind in readers and (kind == "objectset" or name == "allscripts1.bin"):
            try:
                with fields.unnoted():  # the build reads the same sources and tells their unknown fields
                    readers[kind](ctx, entry, facts)
            except (OSError, ValueError, KeyError, TypeError, AttributeError, fields.Refused):
                pass  # the build refuses a source it cannot read or take; the checks look no further
    return facts


def record_area_problem(facts):
    """The refusal's text when scripts use the record area that the settings leave empty."""
    if facts.settings is None or int(facts.settings.get("recordAreaSize", 0)) > 0:
        return None
    users = [(where, m) for where, m in facts.commands if m in RECORD_AREA_COMMANDS]
    if not users or any(m == RECORD_AREA_SIZER for _, m in facts.commands):
        return None
    where, mnemonic = users[0]
    return (f"{where}: {mnemonic} uses the record area, but _set.bin gives it no bytes: set "
            f"\"recordAreaSize\" (its size in bytes, two a slot) in the settings entry, or size it with "
            f"rms_resize; otherwise the first access ends the program with \"Size of the recordstore is 0\"")


def globals_problem(facts):
    """The refusal's text when scripts name a global beyond the ones the settings give."""
    if facts.settings is None:
        return None
    base = int(facts.settings.get("windowedGlobalsBase", 0))
    count = base + 8
    beyond = [(where, token, n) for where, token, n in facts.globals if n >= count]
    if not beyond:
        return None
    where, token, n = beyond[0]
    named = token if token == f"g{n}" else f"{token} (g{n})"
    more = f" (and {len(beyond) - 1} more uses of globals past g{count - 1})" if len(beyond) > 1 else ""
    return (f"{where}: {named} lies beyond the globals of the scripts{more}: _set.bin gives {count}, "
            f"g0 to g{count - 1} (\"windowedGlobalsBase\" {base} + 8; w0 to w7 are the last 8), and every "
            f"global past them reads and writes one shared scratch value; set \"windowedGlobalsBase\" in the "
            f"settings entry (52 gives g0 to g59, with w0 to w7 the same as g52 to g59)")


def locals_problem(facts):
    """The refusal's text when scripts name a local beyond the ones the settings give each object."""
    if facts.settings is None:
        return None
    count = int(facts.settings.get("localVariableCount", DEFAULT_LOCALS))
    beyond = [(where, token, n, other) for where, token, n, other in facts.locals if n >= count]
    if not beyond:
        return None
    where, token, n, other = beyond[0]
    own = f"o{n}" if other else f"l{n}"
    named = token if token == own else f"{token} ({own})"
    whose = "the other object's local" if other else "local"
    more = f" (and {len(beyond) - 1} more uses of locals past {count - 1})" if len(beyond) > 1 else ""
    return (f"{where}: {named} is {whose} {n}, beyond the locals of an object{more}: _set.bin gives {count}, "
            f"l0 to l{count - 1} (\"localVariableCount\" {count}), and each use of a local past them logs "
            f"\"IndexOutOfBounds in CBuffer\", reads 0 and keeps nothing written; set \"localVariableCount\" in the settings entry "
            f"({n + 1} or more)")


def problems(facts):
    """The refusals: what makes the package run wrong from the start."""
    return [p for p in (record_area_problem(facts), globals_problem(facts), locals_problem(facts)) if p]


def drawn_codes(text, constants):
    """The character codes of a text that a font draws as glyphs; constants without a known
    value and the in-text codes are left out."""
    text = CONSTANT.sub(lambda m: constants.get(m.group(1), b""), text)
    out, i = [], 0
    while i < len(text):
        code = text[i]
        if code in IN_TEXT_CODE and i + 1 < len(text) and chr(text[i + 1]).isdigit():
            i += 2
            continue
        if code > 32 and code != ord("|"):
            out.append(code)
        i += 1
    return out


def glyph_warnings(facts):
    if facts.glyphs is None or (facts.settings and facts.settings.get("useSystemFont")):
        return []
    out = []
    for name, lines in facts.texts:
        for number in sorted(n for n in facts.drawn if 0 <= n < len(lines)):
            text = lines[number].encode("latin-1", "replace")
            missing = sorted({c for c in drawn_codes(text, facts.constants) if c not in facts.glyphs})
            if missing:
                chars = ", ".join(repr(chr(c)) for c in missing)
                out.append(f"{name} line {number} \"{lines[number]}\" (drawn at {facts.drawn[number]}): "
                           f"no sprite font of the package has a glyph for {chars}")
    return out


def _more(count):
    return f" (and {count} more)" if count else ""


def _layer_sheets(sprite_set, first, home):
    """Sheet index -> the sprites of that sheet (other than the font's own, home) that a font
    whose glyph 0 is sprite first draws as its glyphs' second layer."""
    count, found = sprite_set.glyph_count, {}
    for g in range(count):
        top = first + g + count
        index = sprite_set.sheet_of(top)
        if index not in (None, home) and sprite_set.width(first + g) and sprite_set.width(top):
            found.setdefault(index, []).append(top)
    return found


def _font_start_warning(sprite_set, font, value, home):
    """A font entry whose first sprite is not the first of a glyph sheet: where it lies, and the
    entry that starts at the glyph sheet meant, nearest to it (its own, when it lies inside one),
    with the entry's 32768 flag kept as written."""
    first = value & 0x7FFF
    label, start, widths, glyphs = sprite_set.sheets[home]
    fonts = [(abs(s - first), index) for index, (_, s, _, g) in enumerate(sprite_set.sheets) if g]
    meant = home if glyphs else (min(fonts)[1] if fonts else home)
    meant_label, meant_start = sprite_set.sheets[meant][0], sprite_set.sheets[meant][1]
    fix = (value & 0x8000) + meant_start
    where = f"starts {first - start} sprite(s) inside {label} (sprites {start} to {start + len(widths) - 1})"
    what = (f": each character draws the glyph {first - start} after its own" if glyphs
            else ", which is no glyph sheet: its characters draw that sheet's sprites")
    return (f"{font} {where}{what}; a font entry is the "
            f"number of its glyph sheet's first sprite (32768 + it for the spacing of the first layer alone): "
            f"{fix} starts it at {meant_label}")


def font_warnings(facts):
    out = []
    for sprite_set in facts.sprite_sets:
        count = sprite_set.glyph_count
        font_starts = {value & 0x7FFF for value in sprite_set.fonts}
        for number, value in enumerate(sprite_set.fonts):
            first = value & 0x7FFF
            font = f"{sprite_set.name}: font entry {number} ({value}, first sprite {first})"
            home = sprite_set.sheet_of(first)
            if home is None:
                if first >= sprite_set.count:
                    out.append(f"{font} lies past the set's {sprite_set.count} sprites: its text draws nothing")
                continue  # among the entry's own sprites, laid out by hand
            label, start, widths, glyphs = sprite_set.sheets[home]
            if first != start:
                out.append(_font_start_warning(sprite_set, font, value, home))
            for index, sprites in sorted(_layer_sheets(sprite_set, first, home).items()):
                other, other_start, other_widths, glyphs = sprite_set.sheets[index]
                # A second layer on purpose: a glyph sheet of the font's size right behind it that
                # is no font of its own.
                if (glyphs and other_start == first + count and len(other_widths) == count
                        and other_start not in font_starts):
                    continue
                out.append(f"{font} draws sprites {sprites[0]} to {sprites[-1]} of {other} over its glyphs: "
                           f"glyph g of a font is sprite first + g, drawn with sprite first + g + {count} over "
                           f"it as a second layer wherever both are not empty (the 32768 flag changes only "
                           f"the spacing); put the font's sheet after the other sheets, or an empty glyph "
                           f"sheet ({{\"glyphs\": {{\"count\": {count}}}}}) behind it")
    return out


def key_warnings(facts):
    if "k.map" in facts.files:
        return []
    users = [(where, what, slot) for where, what, slot in facts.keys if slot is None or slot in MAPPED_SLOTS]
    if not users:
        return []
    where, what, slot = users[0]
    used = f"{what} switches the key layout" if slot is None else f"{what} tests key slot {slot}"
    return [f"{where}: {used}{_more(len(users) - 1)}, but the package has no k.map: without it no key "
            f"reaches slots 0 to 26 (the stylus 32 and the space bar 33 do)"]


def sound_file_warnings(facts, played):
    """The sound files that s.map lists and the package lacks, but for those a script plays (told
    there, with its place)."""
    if facts.sound_map is None:
        return []
    ids, count = facts.sound_map.get("ids", []), facts.sound_map.get("sounds", 0)
    told = {ids[sound] for sound in played if sound < len(ids)}
    missing = [n for n in range(count) if str(n) not in facts.files and n not in told]
    if not missing:
        return []
    names = ", ".join(f"'{n}'" for n in missing[:5]) + (f" and {len(missing) - 5} more" if len(missing) > 5 else "")
    return [f"s.map lists {count} sound file(s), '0' to '{count - 1}', but the package lacks {names}: "
            f"{'that sound does' if len(missing) == 1 else 'those sounds do'} not load and the ids mapped to "
            f"{'it' if len(missing) == 1 else 'them'} play nothing; add the file(s) or list fewer sounds"]


def sound_warnings(facts):
    played = {}
    for where, what, sound in facts.sounds:
        if sound >= 0:
            played.setdefault(sound, (where, what))
    listed = sound_file_warnings(facts, played)
    if not played:
        return listed
    if "s.map" not in facts.files:
        where, what = played[min(played)]
        return [f"{where}: {what} {min(played)} plays a sound, but the package has no s.map: nothing plays"]
    if facts.sound_map is None:
        return []  # s.map built another way
    ids, count = facts.sound_map.get("ids", []), facts.sound_map.get("sounds", 0)
    out = listed
    for sound, (where, what) in sorted(played.items()):
        if sound >= len(ids):
            mapped = f"only the sound ids 0 to {len(ids) - 1}" if ids else "no sound id"
            out.append(f"{where}: {what} {sound}: s.map maps {mapped}, so nothing plays")
        elif ids[sound] >= count:
            listed = f"only {count} sound files (0 to {count - 1})" if count else "no sound file"
            out.append(f"{where}: {what} {sound}: s.map maps id {sound} to sound {ids[sound]}, but lists "
                       f"{listed}, so nothing plays")
        elif str(ids[sound]) not in facts.files:
            out.append(f"{where}: {what} {sound}: s.map maps id {sound} to the sound file '{ids[sound]}', "
                       f"which the package lacks, so nothing plays")
    return out


def name_warnings(facts):
    out, seen = [], set()
    for where, what, kind, name in facts.names:
        key = _file_name(name)
        if key in ("", "*") or (kind, key) in seen:
            continue
        seen.add((kind, key))
        if kind == "text file" and "." in key.rsplit("/", 1)[-1]:
            key = key.rsplit(".", 1)[0]
        files = [key + ext for ext in FILE_EXTENSIONS[kind]]
        if not any(f in facts.files for f in files):
            wanted = " or ".join(f"'{f}'" for f in files)
            uses = ("reads it (a class file's, or one whose object set has a sprite font)" if kind == "text file"
                    else "uses it")
            out.append(f"{where}: {what} \"{name}\" names the {kind} {wanted}, which the package lacks: "
                       f"the module load that {uses} ends the program")
    return out


def module_load_warnings(facts):
    if not facts.maps:
        return []
    return [f"{where}: {MODULE_LOAD} {module} gives the new module no tile set, so no map: each load "
            f"empties the module's file names, the tile set's included, and a path of this module reaches the "
            f"load without naming it again; put {TILE_SET_NAMER} \"NAME\" before it (\"*\" for a module without a map)"
            for where, module in facts.bare_loads]


def _listed(labels):
    return ", ".join(labels[:3]) + (f" and {len(labels) - 3} more" if len(labels) > 3 else "")


def keyword_warnings(facts):
    """Keyword pictures the package lacks, and sheets or images drawn from a keyword the set lacks."""
    device = bool(facts.settings and facts.settings.get("rleDevice"))
    out = []
    for name, keywords, users, _, rle_set in facts.keyword_sets:
        rle = device or rle_set
        base = name[:-4] if len(name) >= 4 else ""
        for k, keyword in enumerate(keywords):
            bit, named = int(keyword.get("bit", ALWAYS_ACTIVE)), keyword.get("name", "")
            if named or (bit != ALWAYS_ACTIVE and bit >= MASK_BITS):
                continue  # a named keyword loads no picture; a bit past the mask is never active
            picture = f"{base}{k}{'.rls' if rle else '.png'}"
            # Which of the two the run reads is the device's setting, which a test may give another way.
            if any(_file_name(f"{base}{k}{ext}") in facts.files for ext in (".png", ".rls")):
                continue
            when = "" if bit == ALWAYS_ACTIVE else f" while its bit {bit} is active"
            drawn = f" (its sprites: {_listed(users[k])})" if users.get(k) else ""
            made = ("an \"rls\" entry" if rle else "a \"sheetpng\" entry") + " of the keyword's sheet"
            out.append(f"{name}: keyword {k} is the picture '{picture}'{drawn}, which the package lacks: "
                       f"loading the set{when} ends the program with \"Could not load object set: {base}\"; "
                       f"add {made} named \"{picture}\"")
        for k in sorted(users):
            if k >= len(keywords):
                out.append(f"{name}: {_listed(users[k])} draw from keyword {k}, but the set has "
                           f"{len(keywords)} keyword(s) (0 to {len(keywords) - 1}): they draw nothing; add keywords "
                           f"to \"keywords\" or give the sheet a keyword of the set")
    return out


def text_file_warnings(facts):
    """A module load that reads the text file the package lacks: the load ends the program. It
    reads it with the object set when a font is loaded: in a class-based program always (the
    machine keeps its own fonts), in command scripts when the set has a sprite font."""
    if facts.settings and facts.settings.get("useSystemFont"):
        return []
    if DEFAULT_TEXT_FILE in facts.files or any(kind == "text file" for _, _, kind, _ in facts.names):
        return []
    named = {_file_name(name) + ".bin" for _, _, kind, name in facts.names if kind == "object set"}
    sets = [(name, has_fonts) for name, _, _, has_fonts, _ in facts.keyword_sets if _file_name(name) in named]
    for where, what in facts.loads:
        machine = what == CLASS_MODULE_LOAD
        reading = [name for name, has_fonts in sets if machine or has_fonts]
        if reading:
            why = "the class machine's fonts need" if machine else "its sprite font needs"
            return [f"{where}: {what} loads the module's object set ({', '.join(reading)}), and {why} the text "
                    f"file, but the package has no {DEFAULT_TEXT_FILE} and no script names another: the load ends "
                    f"the program with \"Unable to initialize text\"; add a \"text\" entry named "
                    f"\"{DEFAULT_TEXT_FILE}\""]
    return []


def _module_file_warnings(facts):
    return keyword_warnings(facts) + name_warnings(facts) + text_file_warnings(facts)


def _before_downloads(facts):
    """The facts of the module files as far as no download can have come before they are read: the
    names and loads read first, and the object sets they name."""
    early = Facts()
    early.__dict__.update(facts.__dict__)
    early.names = [n for i, n in enumerate(facts.names) if ("name", i) not in facts.late]
    early.loads = [n for i, n in enumerate(facts.loads) if ("load", i) not in facts.late]
    named = {_file_name(name) + ".bin" for _, _, kind, name in early.names if kind == "object set"}
    early.keyword_sets = [s for s in facts.keyword_sets if _file_name(s[0]) in named]
    return early


def _judged(facts):
    """(the warnings of the module files, those left out since a download may bring the files)."""
    every = _module_file_warnings(facts)
    if not facts.fetches:
        return every, []
    kept = _module_file_warnings(_before_downloads(facts))
    return kept, [w for w in every if w not in kept]


def store_warnings(facts):
    out = []
    for where, what, name in facts.stores:
        if len(name) > len(STORE_EXTENSION) and name.endswith(STORE_EXTENSION):
            out.append(f"{where}: {what}: \"{name}\" names the store whose file is \"{name}{STORE_EXTENSION}\", not "
                       f"the store \"{name[:-len(STORE_EXTENSION)]}\" (a store is named without its file's "
                       f"\"{STORE_EXTENSION}\")")
    return out


def camera_warnings(facts):
    """Command scripts that name a tile set in a package with a level, and never place the camera:
    every frame of the level is black."""
    if not facts.levels or not facts.tile_sets or facts.cameras:
        return []
    where, name = facts.tile_sets[0]
    return [f"{where}: set_module_name \"{name}\" gives the module a map, but no command script places the "
            f"camera ({', '.join(CAMERA_COMMANDS[:-1])}): until one runs after a load_module no cell of the "
            f"map is drawn, and every frame is black where the level should be"]


def json_warnings(facts):
    """JSON commands on slots that json_alloc does not make: they do nothing."""
    used = [(where, what, slot) for where, what, slot in facts.json_slots if slot is not None]
    if not used:
        return []
    if not facts.json_allocs:
        where, what, slot = used[0]
        return [f"{where}: {what} uses JSON slot {slot}, but no script makes JSON slots (json_alloc N before the "
                f"first JSON command): every JSON command does nothing"]
    counts = [(where, n) for where, n in facts.json_allocs if n is not None]
    if len(counts) < len(facts.json_allocs):
        return []  # a count chosen at run time
    where_alloc, most = max(counts, key=lambda c: c[1])
    beyond = [(where, what, slot) for where, what, slot in used if not 0 <= slot < most]
    if not beyond:
        return []
    where, what, slot = beyond[0]
    made = f"slots 0 to {most - 1}" if most > 0 else "no slot"
    more = f" (and {len(beyond) - 1} more uses of slots past them)" if len(beyond) > 1 else ""
    return [f"{where}: {what} uses JSON slot {slot}{more}, but json_alloc {most} at {where_alloc} makes {made}: a "
            f"JSON command on a slot past them does nothing; give json_alloc {max(slot for _, _, slot in beyond) + 1} "
            f"or more"]


def warnings(facts):
    """What runs but does nothing or the wrong thing, each with its place."""
    kept = _judged(facts)[0]
    return (glyph_warnings(facts) + font_warnings(facts) + [w for w in keyword_warnings(facts) if w in kept]
            + key_warnings(facts) + sound_warnings(facts)
            + [w for w in name_warnings(facts) + text_file_warnings(facts) if w in kept] + module_load_warnings(facts)
            + store_warnings(facts) + camera_warnings(facts) + json_warnings(facts))


def notes(facts):
    """One note when warnings were left out since a download may bring the files they name."""
    dropped = _judged(facts)[1]
    if not dropped:
        return []
    where, what = facts.fetches[0]
    more = f" (and {len(facts.fetches) - 1} more downloads)" if len(facts.fetches) > 1 else ""
    return [f"{where}: {what}{more} may bring any file in place of the package's own, and the tool cannot see "
            f"which: the files that modules name after a download may have come (object sets, levels, tile sets, "
            f"text files, keyword pictures) are not checked, and {len(dropped)} warning(s) of them are left out, "
            f"the first: {dropped[0]}. Still checked: s.map and its sounds (read when the engine starts) and the "
            f"files that module 0 names when it downloads nothing (read before any download)"]
