# Netpackage files and gzip response bodies inflate with zlib, the engine's declared library.
target_link_libraries(corvello_net PUBLIC ZLIB::ZLIB)
target_compile_definitions(corvello_net PRIVATE CORVELLO_ENGINE_USES_ZLIB)
