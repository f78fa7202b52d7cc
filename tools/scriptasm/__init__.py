"""Assembler, disassembler and command table of the script interpreter's bytecode."""
