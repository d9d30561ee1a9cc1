#pragma once

// How the vuredare-batch executable (launcher/main.cpp) reaches the tool in
// the module it loads. Free of Qt, as the executable is.

// The module's one exported function: runs the tool with the process's
// arguments and ends the process; it never returns.
extern "C" __attribute__((visibility("default"))) int vuredare_batch_tool_main(int argc, char** argv);

namespace vuredare::batch {

using ToolMain = decltype(&vuredare_batch_tool_main);
inline constexpr const char* kToolMainSymbol = "vuredare_batch_tool_main";

} // namespace vuredare::batch
