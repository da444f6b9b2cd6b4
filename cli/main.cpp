// The batch tool's executable: installs interrupt cleanup and calls run() with the standard streams.
#include <malloc.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "stripes_cli.h"
#include "pixel_storage.h"
#include "temporary_files.h"

int main(int argc, char** argv)
{
    // An interrupted save removes its temporary file before the process ends.
    vospera::install_interrupt_cleanup();

    // Each file takes a few picture-sized buffers and frees them. By default glibc hands buffers of
    // this size back to the kernel at once and the next file faults in fresh zeroed pages, which
    // cost more than striping a sample-size picture (bench/batch_bench.sh: about 5 times the CPU
    // time). Buffers up to 32 MiB are kept for reuse instead; larger pictures are still mapped
    // and returned one by one, so memory stays bounded by the pictures in work.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);

    // One picture after another on each thread: a big block freed is kept for the thread's next
    // picture, instead of being unmapped (which stops every other thread) and faulted in anew.
    vospera::PixelStorage::reuse_freed_blocks_per_thread();

    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const vospera::cli::Console console{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    return vospera::cli::run(args, console);
}
