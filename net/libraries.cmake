# The one-shot gzip inflate of net/gzip.cpp uses zlib, the engine's declared dependency (linked
# by core/).
target_compile_definitions(corvello_net PRIVATE CORVELLO_ENGINE_USES_ZLIB)
