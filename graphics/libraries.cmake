# The PNG reader inflates with zlib, the engine's declared dependency (linked by core/).
target_compile_definitions(corvello_graphics PRIVATE CORVELLO_ENGINE_USES_ZLIB)
