# libmad decodes MPEG audio for the players; audio/ is the only engine folder that sees it.
pkg_check_modules(MAD REQUIRED IMPORTED_TARGET mad)
target_link_libraries(corvello_audio PUBLIC PkgConfig::MAD)
target_compile_definitions(corvello_audio PRIVATE CORVELLO_ENGINE_USES_MAD)
# Tremor (integer Vorbis) and libogg decode Ogg Vorbis streams; audio/ only as well.
pkg_check_modules(TREMOR REQUIRED IMPORTED_TARGET vorbisidec ogg)
target_link_libraries(corvello_audio PUBLIC PkgConfig::TREMOR)
target_compile_definitions(corvello_audio PRIVATE CORVELLO_ENGINE_USES_TREMOR)
