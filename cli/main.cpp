#include <iostream>
#include <string>
#include <vector>

#include "cli/stripes_cli.h"
#include "picture/temporary_files.h"

int main(int argc, char** argv)
{
    vospera::install_interrupt_cleanup();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vospera::cli::run(args, std::cout, std::cerr);
}
