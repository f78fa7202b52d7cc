"""File-format writers of the package builder, one module per manifest entry type."""
