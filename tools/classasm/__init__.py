"""Assembler and disassembler of the object machine's class files."""
