#pragma once

namespace vuredare::batch {

// Ends the process with `code` once its output is flushed, without making
// whoever waits for it also wait while the kernel takes its memory apart
// (8-10 ms after a 2048 x 2048 map, a tenth of the whole run). A short-lived
// process that shares the memory holds it until this one has exited, then
// exits itself and does that work after the caller has moved on. Where the
// system cannot hand it over, the process exits as usual.
[[noreturn]] void exitBeforeTeardown(int code);

} // namespace vuredare::batch
