// orvel-wintest MODULE.dll: the Windows test host. Loads the DLL with LoadLibrary the way a
// player does, checks the descriptor as laid out in memory, runs every regression scenario in a
// fresh load (unloading between, so that each starts from the load state), on every render path
// the CPU has, and compares every frame's checksum with the recorded table. Plain C++ and Win32, so
// that it runs under Wine. Prints one line per case and closes with "N passed, M failed"; exits 1
// on any failure.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/module_loader.h"
#include "frame/render_path.h"
#include "tests/regression/scenarios.h"
#include "tests/support/skewed_call.h"
#include "tests/support/trig_reference.h"

using namespace orvel::regression;

namespace {

int passed = 0;
int failed = 0;

void Report(const std::string& name, const std::string& problem) {
    std::printf("%-66s %s\n", name.c_str(), problem.empty() ? "ok" : problem.c_str());
    ++(problem.empty() ? passed : failed);
}

// The module must be gone from the process once the last handle is freed, or the next load
// would not start from the load state.
std::string StillLoaded(const std::string& path) {
    return GetModuleHandleA(path.c_str()) ? "the module stayed loaded after FreeLibrary" : "";
}

uint32_t Word(const unsigned char* record, size_t offset) {
    uint32_t word;
    std::memcpy(&word, record + offset, sizeof word);
    return word;
}

// The fields' values, read both through the record type and as raw memory at the host's offsets
// (on a 32-bit build: 0, 4, ..., 24), then the 292 zero bytes that follow.
std::string CheckDescriptor(const orvel::LoadedModule& module) {
    const ModuleInfo* info = module.info();
    if (module.query()() != info) return "QueryModule returned another record on a second call";
    if (info->version != 0) return "version is not 0";
    if (!info->name || std::strcmp(info->name, "Zintara :: Orvel (v1.2b)") != 0)
        return "wrong name";
    if (info->requirements != 6) return "requirements are not 6";
    if (!info->initialize || !info->render || !info->reservedA || !info->reservedB)
        return "a null operation";
    const auto* bytes = reinterpret_cast<const unsigned char*>(info);
    if (sizeof(void*) == 4) {
        const uint32_t expected[7] = {
            0,
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->name)),
            6,
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->initialize)),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->render)),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->reservedA)),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->reservedB)),
        };
        for (size_t i = 0; i < 7; ++i) {
            if (Word(bytes, 4 * i) != expected[i]) {
                char message[80];
                std::snprintf(message, sizeof message, "offset %u holds 0x%08X", unsigned(4 * i),
                              static_cast<unsigned>(Word(bytes, 4 * i)));
                return message;
            }
        }
        if (sizeof(ModuleInfo) != 28) return "the record is not 28 bytes";
    }
    for (int i = 0; i < kModuleInfoTailBytes; ++i) {
        if (bytes[sizeof(ModuleInfo) + i] != 0)
            return "tail byte " + std::to_string(i) + " is not zero";
    }
    if (info->reservedA() != 1 || info->reservedB() != 1) return "a reserved operation not 1";
    return "";
}

// A scenario run `times` times in a row on a thread of its own; crcs holds the last run.
struct ThreadRun {
    const ModuleInfo* info;
    int scenario;
    uint32_t crcs[kFramesPerScenario];
    int times;
};

DWORD WINAPI RunOnThread(LPVOID argument) {
    auto* run = static_cast<ThreadRun*>(argument);
    for (int i = 0; i < run->times; ++i)
        RunScenario(*run->info, kScenarios[run->scenario], run->crcs);
    return 0;
}

std::string RunThread(ThreadRun& run) {
    HANDLE thread = CreateThread(nullptr, 0, RunOnThread, &run, 0, nullptr);
    if (!thread) return "CreateThread failed";
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return "";
}

// Counts the DLL's own calls of the allocation functions it imports: the entries of its import
// address table for them are pointed at counting stand-ins (calls from the host or the system
// do not pass through that table, so they are not counted).
namespace allocations {

int count = 0;
void* (*realMalloc)(size_t) = nullptr;
void* (*realCalloc)(size_t, size_t) = nullptr;
void* (*realRealloc)(void*, size_t) = nullptr;
LPVOID(WINAPI* realHeapAlloc)(HANDLE, DWORD, SIZE_T) = nullptr;

void* CountingMalloc(size_t n) {
    ++count;
    return realMalloc(n);
}
void* CountingCalloc(size_t n, size_t size) {
    ++count;
    return realCalloc(n, size);
}
void* CountingRealloc(void* p, size_t n) {
    ++count;
    return realRealloc(p, n);
}
LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T n) {
    ++count;
    return realHeapAlloc(heap, flags, n);
}

template <class Fn>
void Replace(ULONG_PTR* slot, Fn** real, Fn* counting) {
    DWORD old;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *real = reinterpret_cast<Fn*>(*slot);
    *slot = reinterpret_cast<ULONG_PTR>(counting);
    VirtualProtect(slot, sizeof *slot, old, &old);
}

// Returns how many entries it replaced.
int Hook(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int replaced = 0;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const char*>(
                reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            auto* slot = reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
            if (std::strcmp(name, "malloc") == 0) {
                Replace(slot, &realMalloc, CountingMalloc);
            } else if (std::strcmp(name, "calloc") == 0) {
                Replace(slot, &realCalloc, CountingCalloc);
            } else if (std::strcmp(name, "realloc") == 0) {
                Replace(slot, &realRealloc, CountingRealloc);
            } else if (std::strcmp(name, "HeapAlloc") == 0) {
                Replace(slot, &realHeapAlloc, CountingHeapAlloc);
            } else {
                continue;
            }
            ++replaced;
        }
    }
    return replaced;
}

}  // namespace allocations

struct RenderFrames {
    const ModuleInfo* info;
    int frames;
};

DWORD WINAPI RenderFramesOnThread(LPVOID argument) {
    const auto* run = static_cast<const RenderFrames*>(argument);
    static uint32_t surface[320 * 200];
    static uint8_t snapshot[1540];
    std::memset(snapshot, 40, sizeof snapshot);
    for (int frame = 0; frame < run->frames; ++frame) {
        run->info->render(surface, 320, 200, 320, snapshot);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvel-wintest MODULE.dll\n");
        return 2;
    }
    const std::string path = argv[1];
    std::printf("orvel-wintest: %s, %d-bit\n", path.c_str(), int(8 * sizeof(void*)));

    // The module's sine and cosine, built by this compiler for this architecture.
    Report("sine and cosine correctly rounded at every angle the flower meets",
           orvel::testing::FirstNotCorrectlyRounded(orvel::testing::AnglesTheFlowerMeets()));

    {
        orvel::LoadedModule module(path);
        Report("descriptor", module.info() ? CheckDescriptor(module) : module.error());
    }
    Report("descriptor: unloaded", StillLoaded(path));

    // Every CPU that runs these builds has SSE2 (the 32-bit build is compiled for it), so the
    // detection, run here under whatever the platform is (Wine too), must find it.
    {
        std::string found;
        for (const char* renderPath : orvel::kRenderPathNames) {
            if (orvel::RenderPathAvailable(renderPath)) found += std::string(" ") + renderPath;
        }
        std::printf("render paths available:%s\n", found.c_str());
        Report("CPU detection finds SSE2",
               orvel::RenderPathAvailable("sse2") ? "" : "no sse2 path: detection failed");
    }

    // Each scenario in a fresh load, on this thread: the generator's state must start at 1 again.
    // Once for every render path this CPU has, each forced through ORVEL_PATH as a user would;
    // the variable is cleared afterwards, so the runs below take the default path.
    for (const char* renderPath : orvel::kRenderPathNames) {
        if (!orvel::RenderPathAvailable(renderPath)) continue;
        _putenv_s("ORVEL_PATH", renderPath);
        for (int s = 0; s < kScenarioCount; ++s) {
            static uint32_t crcs[kFramesPerScenario];
            std::string problem;
            {
                orvel::LoadedModule module(path);
                if (module.info()) {
                    RunScenario(*module.info(), kScenarios[s], crcs);
                    problem = CompareWithTable(s, crcs);
                } else {
                    problem = module.error();
                }
            }
            if (problem.empty()) problem = StillLoaded(path);
            Report(std::string("scenario ") + kScenarios[s].name + ", " + renderPath + " path",
                   problem);
        }
    }
    _putenv_s("ORVEL_PATH", "");

#if defined(__i386__)
    // A 32-bit Windows host guarantees only a 4-byte aligned stack: each skew on every path, in a
    // fresh load.
    for (const char* renderPath : orvel::kRenderPathNames) {
        if (!orvel::RenderPathAvailable(renderPath)) continue;
        _putenv_s("ORVEL_PATH", renderPath);
        for (uint32_t skew : {4u, 8u, 12u}) {
            static uint32_t crcs[kFramesPerScenario];
            std::string problem;
            {
                orvel::LoadedModule module(path);
                if (module.info()) {
                    const ModuleInfo skewed = orvel::testing::SkewedModule(*module.info(), skew);
                    RunScenario(skewed, kScenarios[1], crcs);
                    problem = CompareWithTable(1, crcs);
                } else {
                    problem = module.error();
                }
            }
            Report(std::string("scenario ") + kScenarios[1].name + ", " + renderPath +
                       " path, stack " + std::to_string(skew) + " bytes off alignment",
                   problem);
        }
    }
    _putenv_s("ORVEL_PATH", "");
#endif

    // The first scenario on a thread started after the load: its generator starts at 1 too.
    {
        static ThreadRun run{nullptr, 0, {}, 1};
        std::string problem;
        {
            orvel::LoadedModule module(path);
            run.info = module.info();
            problem = run.info ? RunThread(run) : module.error();
            if (problem.empty()) problem = CompareWithTable(0, run.crcs);
        }
        if (problem.empty()) problem = StillLoaded(path);
        Report(std::string("scenario ") + kScenarios[0].name + " on a new thread", problem);
    }

    // The generator's state belongs to the thread. In one load a new thread runs a scenario and
    // then this thread (whose generator still reads 1) runs it again; in another load the new
    // thread runs it twice. The second runs start from the same module state but from different
    // generators, so they must differ; a state shared by all threads would draw them alike.
    {
        static ThreadRun once{nullptr, 1, {}, 1}, twice{nullptr, 1, {}, 2};
        static uint32_t onThisThread[kFramesPerScenario];
        std::string problem;
        for (ThreadRun* run : {&once, &twice}) {
            orvel::LoadedModule module(path);
            if (!module.info()) {
                problem = module.error();
                break;
            }
            run->info = module.info();
            problem = RunThread(*run);
            if (!problem.empty()) break;
            if (run == &once) RunScenario(*module.info(), kScenarios[1], onThisThread);
        }
        if (problem.empty() && std::memcmp(onThisThread, twice.crcs, sizeof twice.crcs) == 0)
            problem = "the second thread continued the first thread's generator";
        Report("a thread draws from its own generator", problem);
    }

    // Nothing is allocated by Initialize or by frames on the loading thread or on a new one (the
    // first draw of a thread's random generator included), on the default path.
    {
        std::string problem;
        orvel::LoadedModule module(path);
        if (!module.info()) {
            problem = module.error();
        } else {
            const int hooked = allocations::Hook(GetModuleHandleA(path.c_str()));
            allocations::count = 0;
            module.info()->initialize();
            RenderFrames run{module.info(), 150};
            RenderFramesOnThread(&run);
            const int onLoadingThread = allocations::count;
            HANDLE thread = CreateThread(nullptr, 0, RenderFramesOnThread, &run, 0, nullptr);
            if (thread) {
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
            }
            const int onNewThread = allocations::count - onLoadingThread;
            if (!thread) {
                problem = "CreateThread failed";
            } else if (onLoadingThread != 0 || onNewThread != 0) {
                problem = std::to_string(onLoadingThread) + " allocations on the loading thread, " +
                          std::to_string(onNewThread) + " on a new one";
            }
            std::printf("allocation functions the DLL imports: %d\n", hooked);
        }
        Report("nothing allocated in Initialize or Render, on any thread", problem);
    }

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
