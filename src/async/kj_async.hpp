#pragma once

// kj's promises, for this layer's sources and headers: include this before any other kj or
// Cap'n Proto header. GCC's optimiser reads the value that kj's cross-thread fulfiller moves in
// as possibly uninitialised, a false -Wmaybe-uninitialized inside kj's own headers; it is
// silenced for those headers only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <kj/async.h>
#pragma GCC diagnostic pop
#else
#include <kj/async.h>
#endif
