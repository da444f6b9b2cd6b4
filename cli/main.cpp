// The batch tool's executable: gives closed standard descriptors /dev/null, takes the user's
// locale, installs interrupt cleanup and calls run() with the standard streams.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "stripes_cli.h"
#include "temporary_files.h"
#include "translation.h"

namespace {

// Descriptors 0, 1 and 2 closed at start-up get /dev/null, before anything is opened: otherwise
// the next file opened takes the number, and what is meant for standard output or standard error
// (a picture, a message) lands inside that file. /dev/null is opened against the stream's
// direction (standard input for writing, the others for reading), so a read or write on it fails
// with EBADF as on the closed descriptor: a picture sent to a closed standard output is a write
// error, not a silent success. Without /dev/null the number is held by a descriptor nothing can
// be read from or written to.
void occupy_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened < 0) {
            opened = ::open("/", O_PATH);
        }
        if (opened >= 0 && opened != fd) {
            // A lower number was free as well; it was filled on an earlier round, so this one is
            // only reached when the kernel hands out numbers in another order.
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    occupy_closed_standard_descriptors();

    // Messages, and the system's reasons within them, in the user's language.
    vospera::cli::use_user_locale();

    // An interrupted save removes its temporary file before the process ends.
    vospera::install_interrupt_cleanup();

    // Each file takes a few picture-sized buffers and frees them. By default glibc hands buffers of
    // this size back to the kernel at once and the next file faults in fresh zeroed pages, which
    // cost more than striping a sample-size picture (bench/batch_bench.sh: about 5 times the CPU
    // time). Buffers up to 32 MiB are kept for reuse instead; larger pictures are still mapped
    // and returned one by one, so memory stays bounded by the pictures in work.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);

    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const vospera::cli::Console console{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                              STDOUT_FILENO};
    return vospera::cli::run(args, console);
}
