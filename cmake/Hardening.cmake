# Hardening of the optimised builds (Release, RelWithDebInfo): a stack
# protector, fortified C library calls (which need optimisation to check
# anything), full RELRO with every symbol bound at start, indirect-branch
# and shadow-stack protection where the compiler offers it, and executables
# built position-independent. Sanitizer builds go without: their run-time
# brings its own checks, and the fortified calls get in their way.
#
# Sets NORVAK_HARDENED_CONFIGS (a generator expression, true in a hardened
# configuration) and NORVAK_CF_PROTECTION (whether -fcf-protection is used)
# for the test that checks the installed files.
option(NORVAK_HARDEN "Build Release and RelWithDebInfo with the hardening flags" ON)

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_cxx_compiler_flag(-fcf-protection NORVAK_COMPILER_HAS_CF_PROTECTION)
set(NORVAK_CF_PROTECTION ${NORVAK_COMPILER_HAS_CF_PROTECTION})

if(NORVAK_HARDEN AND NOT NORVAK_SANITIZE)
    set(NORVAK_HARDENED_CONFIGS "$<CONFIG:Release,RelWithDebInfo>")
else()
    set(NORVAK_HARDENED_CONFIGS "0")
    set(NORVAK_CF_PROTECTION OFF)
endif()

check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(
    "$<${NORVAK_HARDENED_CONFIGS}:-fstack-protector-strong>"
    "$<${NORVAK_HARDENED_CONFIGS}:-U_FORTIFY_SOURCE>"
    "$<${NORVAK_HARDENED_CONFIGS}:-D_FORTIFY_SOURCE=2>")
add_link_options("$<${NORVAK_HARDENED_CONFIGS}:LINKER:-z,relro,-z,now>")
if(NORVAK_CF_PROTECTION)
    add_compile_options("$<${NORVAK_HARDENED_CONFIGS}:-fcf-protection>")
endif()
