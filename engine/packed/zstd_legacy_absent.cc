// The decoders of zstd's formats from before 1.0 kept out of the programs.
// Debian's static libzstd carries them (ZSTD_LEGACY_SUPPORT), and its
// decoder calls them only for a frame whose magic number is a legacy one,
// which no payload holds: the linker takes these in their place and leaves
// out the legacy objects, 86 KB of the installer. Such a frame is refused
// as an unknown one, through the decoder's own error path: no context can
// be made, no frame measured or described.
//
// Linked as an object file of each program, never from an archive: an
// archive member would be looked for only after libzstd.a had been
// searched. A libzstd that calls a decoder not named here pulls its legacy
// object back in, and the link fails on the names defined twice.
#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>

namespace {

constexpr size_t kUnknownFrame = size_t(0) - ZSTD_error_prefix_unknown;

size_t refused() { return kUnknownFrame; }

void frame_size_unknown(size_t* compressed, unsigned long long* bound) {
  *compressed = kUnknownFrame;
  *bound = ZSTD_CONTENTSIZE_ERROR;
}

}  // namespace

#define HALDRUN_NO_LEGACY_DECODER(v)                                                                                 \
  extern "C" void* ZSTD##v##_createDCtx() { return nullptr; }                                                        \
  extern "C" size_t ZSTD##v##_freeDCtx(void*) { return 0; }                                                          \
  extern "C" size_t ZSTD##v##_decompress_usingDict(void*, void*, size_t, const void*, size_t, const void*, size_t) { \
    return refused();                                                                                                \
  }                                                                                                                  \
  extern "C" void ZSTD##v##_findFrameSizeInfoLegacy(const void*, size_t, size_t* compressed,                         \
                                                    unsigned long long* bound) {                                     \
    frame_size_unknown(compressed, bound);                                                                           \
  }                                                                                                                  \
  extern "C" size_t ZSTD##v##_getFrameParams(void*, const void*, size_t) { return refused(); }                       \
  extern "C" void* ZBUFF##v##_createDCtx() { return nullptr; }                                                       \
  extern "C" size_t ZBUFF##v##_freeDCtx(void*) { return 0; }                                                         \
  extern "C" size_t ZBUFF##v##_decompressInitDictionary(void*, const void*, size_t) { return refused(); }            \
  extern "C" size_t ZBUFF##v##_decompressContinue(void*, void*, size_t*, const void*, size_t*) { return refused(); }

HALDRUN_NO_LEGACY_DECODER(v05)
HALDRUN_NO_LEGACY_DECODER(v06)
HALDRUN_NO_LEGACY_DECODER(v07)
