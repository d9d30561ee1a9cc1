// The vuredare-batch executable. It links neither Qt nor the pipeline: it
// loads the tool, a module with Qt and the pipeline, and starts initialising
// the OpenGL driver on a thread of its own as the tool starts.
//
// Mesa's driver (with LLVM) takes 20-25 ms to load and initialise, the
// longest step before the first pixel. Linked with Qt, the executable had
// Qt's 50 libraries first in the symbol scope that each of the driver's
// relocations searches (4-5 ms more), and the tool began the driver only
// once it had planned the run. Loaded as a module with local symbols, Qt
// stays out of that scope. The driver comes after the module, not before:
// the dynamic loader loads one library at a time, and a run that renders
// nothing (--version, a convention check) would otherwise wait for it.

#include "batch/allocator_settings.h"
#include "batch/tool_entry.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Where the tool's module lies, from the executable's folder; set by the
// build to match the install layout.
constexpr const char* kToolModule = VUREDARE_TOOL_MODULE;

// Initialises the display that the tool's headless context takes: the same
// platform and native display, so the same display, whose second
// initialisation waits for this one and then finds it done. Any failure is
// left for the tool to meet and report.
void initialiseSurfacelessDisplay()
{
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless"))
        return;
    const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY)
        eglInitialize(display, nullptr, nullptr);
}

void startLoadingDriver()
{
    // Under an address-space limit the tool first checks that the driver
    // fits, and says so when it does not: it is left to load it then.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY)
        return;
    // The thread takes no signals: Ctrl+C is the tool's to handle.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread(initialiseSurfacelessDisplay).detach();
    } catch (const std::system_error&) {
        // Without the thread the tool loads the driver itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string toolModulePath()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "vuredare-batch: cannot find its own location (/proc/self/exe): %s\n", error.message().c_str());
        return {};
    }
    return (executable.parent_path() / kToolModule).lexically_normal().string();
}

// The tool's entry; null, once the reason is printed, when it cannot be loaded.
vuredare::batch::ToolMain loadTool()
{
    const std::string path = toolModulePath();
    if (path.empty())
        return nullptr;
    // Every symbol is bound now, so a module that does not match the
    // libraries installed fails here, with the reason, not halfway through.
    void* tool = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!tool) {
        std::fprintf(stderr, "vuredare-batch: cannot load its tool module: %s\n", dlerror());
        return nullptr;
    }
    const auto toolMain = reinterpret_cast<vuredare::batch::ToolMain>(dlsym(tool, vuredare::batch::kToolMainSymbol));
    if (!toolMain)
        std::fprintf(stderr, "vuredare-batch: %s is not its tool module: %s\n", path.c_str(), dlerror());
    return toolMain;
}

} // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, vuredare::batch::kMappedAllocationBytes);
    mallopt(M_TRIM_THRESHOLD, vuredare::batch::kPoolTrimBytes);
    const vuredare::batch::ToolMain toolMain = loadTool();
    if (!toolMain)
        return EXIT_FAILURE;
    startLoadingDriver();
    return toolMain(argc, argv);
}
