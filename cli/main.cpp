#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/stripes_cli.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const vospera::cli::Console console{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    return vospera::cli::run(args, console);
}
