# zlib is the engine's one declared system library: gzip streams and the PNG reader inflate with it.
target_link_libraries(corvello_core PUBLIC ZLIB::ZLIB)
target_compile_definitions(corvello_core PRIVATE CORVELLO_ENGINE_USES_ZLIB)
