#include "engine/module.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvel {

namespace {

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)

// Closes a file descriptor on every path out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(other.release()) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

bool CopyAll(int from, int to) {
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t n = read(from, block.data(), block.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, block.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

// Opens the file as a module must be: there, readable, a regular file.
Result<Fd> OpenModuleFile(const std::string& path) {
    Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Fail(path + ": no such module file");
        if (errno == EACCES) return Fail(path + ": module file is not readable");
        return Fail(path + ": cannot open the module file (" + std::strerror(errno) + ")");
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(path + ": not a module file (not a regular file)");
    return file;
}

// dlerror's text names the file it was given; keep only the cause after it.
std::string LoadFailure(const std::string& path, const std::string& opened) {
    std::string cause = LastLoadError(opened);
    if (cause.rfind(opened + ": ", 0) == 0) cause = cause.substr(opened.size() + 2);
    return path + ": not a loadable module (" + cause + ")";
}

#endif

}  // namespace

std::string MissingOperations(const ModuleReport& r) {
    return MissingOperations(r.initialize, r.render, r.reservedA, r.reservedB);
}

Module::Module(Module&& other) noexcept
    : handle_(std::move(other.handle_)),
      copy_(std::exchange(other.copy_, -1)),
      info_(std::exchange(other.info_, nullptr)),
      report_(std::move(other.report_)),
      path_(std::move(other.path_)) {}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::move(other.handle_);
        copy_ = std::exchange(other.copy_, -1);
        info_ = std::exchange(other.info_, nullptr);
        report_ = std::move(other.report_);
        path_ = std::move(other.path_);
    }
    return *this;
}

Module::~Module() {
    Unload();
}

void Module::Unload() {
    handle_.reset();  // the library goes before the copy it was loaded from
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
    if (copy_ >= 0) close(copy_);
#endif
    copy_ = -1;
}

void Module::Read(const ModuleInfo* info) {
    info_ = info;
    report_.name = info->name ? info->name : "(none)";
    report_.version = info->version;
    report_.requirements = info->requirements;
    report_.initialize = info->initialize != nullptr;
    report_.render = info->render != nullptr;
    report_.reservedA = info->reservedA != nullptr;
    report_.reservedB = info->reservedB != nullptr;
}

Result<Module> Module::Open(const std::string& path, Copy copy) {
    if (path.empty()) return Fail("no module file given");
    Module module;
    module.path_ = path;
#if defined(__EMSCRIPTEN__)
    (void)copy;
    return Fail(path + ": this build has the module linked in and loads no module files");
#elif defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(path + ": no such module file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(path + ": not a module file (not a regular file)");
    if (copy == Copy::Private)
        return Fail(path + ": a private copy of the module is made on Linux only");
    module.handle_.reset(OpenLibrary(path));
    if (!module.handle_)
        return Fail(path + ": not a loadable module (" + LastLoadError(path) + ")");
#else
    Result<Fd> file = OpenModuleFile(path);
    if (!file) return file.error();
    std::string opened;
    if (copy == Copy::Private) {
        // The dynamic loader shares one load between opens of the same file (same device and
        // inode), so the copy is a new anonymous file, which also leaves nothing behind on disk.
        Fd made{memfd_create("orvel-module", MFD_CLOEXEC)};
        if (made.fd < 0 || !CopyAll(file->fd, made.fd))
            return Fail(path + ": cannot make a private copy of the module (" +
                        std::strerror(errno) + ")");
        // The loader also knows a load by its name: the descriptor stays open while the copy is
        // loaded, so no later copy can come under the same /proc/self/fd name.
        module.copy_ = made.release();
        opened = "/proc/self/fd/" + std::to_string(module.copy_);
    } else {
        // dlopen searches the library path for a bare name; a module is always a file we name.
        opened = path.find('/') == std::string::npos ? "./" + path : path;
    }
    dlerror();
    module.handle_.reset(OpenLibrary(opened));
    if (!module.handle_) return Fail(LoadFailure(path, opened));
#endif
#if !defined(__EMSCRIPTEN__)
    auto query = reinterpret_cast<QueryModuleFn>(FindSymbol(module.handle_.get(), "QueryModule"));
    if (!query) return Fail(path + ": not a visualisation module (no QueryModule entry)");
    const ModuleInfo* info = query();
    if (!info) return Fail(path + ": QueryModule returned no descriptor");
    module.Read(info);
    return module;
#endif
}

Result<Module> Module::Load(const std::string& path, Copy copy) {
    Result<Module> module = Open(path, copy);
    if (!module) return module;
    if (const ModuleReport& r = module->report(); !r.usable())
        return Fail(path + ": " + MissingOperations(r));
    module->info_->initialize();
    return module;
}

Result<Module> Module::Linked() {
#if defined(__EMSCRIPTEN__)
    static const bool initialised = [] {
        QueryModule()->initialize();
        return true;
    }();
    (void)initialised;
    Module module;
    module.path_ = "(linked in)";
    module.Read(QueryModule());
    return module;
#else
    return Fail("this build loads the module from a file; name one");
#endif
}

std::string DefaultModulePath() {
    if (const char* env = std::getenv("ORVEL_MODULE"); env && *env) return env;
#if defined(_WIN32)
    HMODULE self = nullptr;
    char name[MAX_PATH] = {};
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&DefaultModulePath), &self) ||
        !GetModuleFileNameA(self, name, MAX_PATH))
        return "orvel.dll";
    std::string path = name;
    const auto slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "orvel.dll";
#elif defined(__EMSCRIPTEN__)
    return "";
#else
    // The object that holds this code: a plug-in names its own file; the program's is found
    // through /proc, since the loader knows it only by the name it was started with.
    Dl_info info{};
    link_map* map = nullptr;
    std::string path;
    if (dladdr1(reinterpret_cast<void*>(&DefaultModulePath), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) &&
        map && map->l_name && *map->l_name) {
        path = map->l_name;
    } else {
        std::vector<char> self(4096);
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (n <= 0) return "orvel.so";
        path.assign(self.data(), static_cast<size_t>(n));
    }
    const auto slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "orvel.so";
#endif
}

}  // namespace orvel
