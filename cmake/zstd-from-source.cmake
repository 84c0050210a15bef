# zstd for the Windows programs, built from Debian's source as
# scripts/fetch-zstd-source unpacks it (Debian ships no zstd for mingw-w64).
# Two archives: zstd_decompress (lib/common and lib/decompress), all that the
# engine, and so the installer, links; zstd_compress (lib/compress), which
# only the writing side's programs add. An installer that came to need the
# compressor would not link.
set(HALDRUN_ZSTD_SOURCE ${CMAKE_SOURCE_DIR}/build-windows/libzstd CACHE PATH
    "Debian's zstd source, unpacked by scripts/fetch-zstd-source")
if(NOT EXISTS ${HALDRUN_ZSTD_SOURCE}/lib/zstd.h)
  message(FATAL_ERROR "no zstd source in ${HALDRUN_ZSTD_SOURCE} (scripts/install-deps windows fetches it)")
endif()
enable_language(C)
set(ZSTD_LIB ${HALDRUN_ZSTD_SOURCE}/lib)
file(GLOB ZSTD_COMMON_SOURCES ${ZSTD_LIB}/common/*.c)
file(GLOB ZSTD_DECOMPRESS_SOURCES ${ZSTD_LIB}/decompress/*.c)
file(GLOB ZSTD_COMPRESS_SOURCES ${ZSTD_LIB}/compress/*.c)
add_library(zstd_decompress STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES})
add_library(zstd_compress STATIC ${ZSTD_COMPRESS_SOURCES})
target_link_libraries(zstd_compress PUBLIC zstd_decompress)
target_include_directories(zstd_decompress SYSTEM PUBLIC ${ZSTD_LIB})
foreach(part zstd_decompress zstd_compress)
  # Optimised in the Debug build too: the tests under wine compress and
  # decode whole payloads. Its own warnings are not ours to mend. No legacy
  # formats (pre-1.0 frames), which the payloads never use.
  target_compile_options(${part} PRIVATE -O2 -w)
  target_compile_definitions(${part} PRIVATE ZSTD_LEGACY_SUPPORT=0 XXH_NAMESPACE=ZSTD_)
endforeach()
# The compressor's own threads, as the Linux haldrun-pack has them: a frame
# is packed by jobs, the same bytes on any count of threads and on both
# systems. The decoder never starts one.
target_compile_definitions(zstd_compress PRIVATE ZSTD_MULTITHREAD=1)
target_compile_definitions(zstd_decompress PRIVATE ZSTD_MULTITHREAD=1)
