// The floor for reading a file: counts its line feeds with memchr over 1 MiB reads. The inspection
// has to do at least this much work, so it is the baseline it is measured against.
//
//   bench_line_count FILE

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_line_count FILE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "bench_line_count: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    std::uint64_t lines = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "bench_line_count: read: %s\n", std::strerror(errno));
            return 1;
        }
        if (got == 0) break;
        const char* p = buffer.data();
        const char* end = p + got;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    std::printf("%llu\n", static_cast<unsigned long long>(lines));
    return 0;
}
