/*
 * Passes large-page hints to the current Env, whose base version ignores them.
 */
#include "host/memory.h"

#include "host/env.h"

namespace haldrun::host {

void Env::advise_large_pages(uint8_t*, size_t) {}

void advise_large_pages(uint8_t* data, size_t size) { env().advise_large_pages(data, size); }

}  // namespace haldrun::host
