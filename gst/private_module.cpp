#include "gst/private_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/module_checks.h"

namespace orvel {

namespace {

// Closes a file descriptor on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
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

}  // namespace

std::unique_ptr<PrivateModule> PrivateModule::Load(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no module file given";
        return nullptr;
    }
    Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        error = path + (errno == ENOENT ? ": no such module file"
                                        : ": cannot open the module file (" +
                                              std::string(std::strerror(errno)) + ")");
        return nullptr;
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a module file (not a regular file)";
        return nullptr;
    }
    // The loader shares one load between opens of the same file (same device and inode), so the
    // copy is a new anonymous file, which also leaves nothing behind on disk.
    Fd copy{memfd_create("orvel-module", MFD_CLOEXEC)};
    if (copy.fd < 0 || !CopyAll(file.fd, copy.fd)) {
        error = path + ": cannot make a private copy of the module (" + std::strerror(errno) + ")";
        return nullptr;
    }
    const std::string copyPath = "/proc/self/fd/" + std::to_string(copy.fd);
    std::unique_ptr<PrivateModule> module(new PrivateModule);
    dlerror();
    module->handle_ = dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The loader also knows a load by its name: the descriptor stays open while the copy is
    // loaded, so no later copy can come under the same /proc/self/fd name.
    module->copy_ = copy.fd;
    copy.fd = -1;
    if (!module->handle_) {
        const char* why = dlerror();
        std::string cause = why ? why : "unknown reason";
        // dlerror starts with the copy's name, which means nothing to the user.
        if (cause.rfind(copyPath + ": ", 0) == 0) cause = cause.substr(copyPath.size() + 2);
        error = path + ": not a loadable module (" + cause + ")";
        return nullptr;
    }
    auto query = reinterpret_cast<QueryModuleFn>(dlsym(module->handle_, "QueryModule"));
    if (!query) {
        error = path + ": not a visualisation module (no QueryModule entry)";
        return nullptr;
    }
    module->info_ = query();
    if (!module->info_) {
        error = path + ": QueryModule returned no descriptor";
        return nullptr;
    }
    const ModuleInfo& info = *module->info_;
    if (const std::string missing =
            MissingOperations(info.initialize != nullptr, info.render != nullptr,
                              info.reservedA != nullptr, info.reservedB != nullptr);
        !missing.empty()) {
        error = path + ": " + missing;
        return nullptr;
    }
    info.initialize();
    return module;
}

PrivateModule::~PrivateModule() {
    if (handle_) dlclose(handle_);
    if (copy_ >= 0) close(copy_);
}

}  // namespace orvel
