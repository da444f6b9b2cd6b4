# Hardening of the programs, which both read untrusted files: the flags Debian's dpkg-buildflags
# gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all, set here so that every build made for use (a
# plain build, the release presets, the package made from them) carries them, not only a build
# that happens to run under dpkg-buildpackage:
#   - the stack protector on every function with an array or a local whose address is taken;
#   - _FORTIFY_SOURCE=2, the C library's checked variants of memcpy, read, snprintf and the like
#     where the compiler knows the buffer's size (it needs optimisation, so only optimised
#     configurations get it);
#   - position-independent executables, so the loader places them at a random address;
#   - relro and bind-now: every symbol resolved at start-up and the relocations then read-only.
# The sanitizer build turns it off: the sanitizers instrument the same places themselves and the
# fortified functions would hide accesses from them.
option(VOSPERA_HARDENING "Build with Debian's hardening flags (stack protector, fortify, PIE, relro, bind-now)" ON)

if(VOSPERA_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong)
  # -U first: a toolchain that already defines it (as some distributions' compilers do) would
  # otherwise warn about the redefinition.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
