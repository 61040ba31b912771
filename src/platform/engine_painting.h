#pragma once
// How the web engine paints pages. Without a GPU render node the engine's GL is software
// (llvmpipe), and its GPU painting then compiles shaders through LLVM for every new view: a ring
// card reached the screen 150-700 ms after its first paint, the engine's painting thread
// compiling all the while. Painting on the CPU has no such step.
#include <filesystem>

namespace ql::platform {

// Whether `dri` (normally /dev/dri) holds a render node this process may open for reading and
// writing: the engine then draws with the GPU.
bool has_render_node(const std::filesystem::path& dri);

// Asks the engine to paint on the CPU when there is no render node, unless the environment
// already says how it should paint. It is read when the engine's processes start, so this runs
// first in main, before any thread that might read the environment.
void choose_engine_painting();

}  // namespace ql::platform
