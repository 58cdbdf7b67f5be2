// Preloaded into a suite (LD_PRELOAD): once the temporary file of its JUnit
// report, named by STOP_WHILE_REPORTING (".NAME.xml."), exists and is given
// its mode, the process sends itself SIGTERM, as a user's Ctrl-C would come,
// and the writer waits there for the stop to end the process.

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isTheReport(int fd) {
    const char* const name = std::getenv("STOP_WHILE_REPORTING");
    std::array<char, 4096> path{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size() - 1);
    return name != nullptr && length > 0 && std::strstr(path.data(), name) != nullptr;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int fchmod(int fd, mode_t mode) noexcept;

int fchmod(int fd, mode_t mode) noexcept {
    using Fchmod = int (*)(int, mode_t);
    static const auto next = reinterpret_cast<Fchmod>(::dlsym(RTLD_NEXT, "fchmod"));
    const int result = next(fd, mode);
    if (isTheReport(fd)) {
        ::kill(::getpid(), SIGTERM);
        for (;;) {
            ::pause();
        }
    }
    return result;
}
}
