// A compressed payload of few bytes, decoded whole at the first read of
// either stream, on the reader's thread: no thread, ring or window of its
// own to pay for, and the command stream decoded once, for the run and the
// join of the data stream alike.
#pragma once

#include "engine/packed/packed_stream.h"

namespace haldrun {

// Both streams, each cut at its length. A frame that is damaged, asks for
// a window past its limit or holds more than its stream can gives what it
// decoded before; the streams end where their bytes do.
PackedStreams decode_at_once(const host::File& file, const PackedLayout& layout);

}  // namespace haldrun
