# The compiler's and the linker's own protections. On Linux those Debian's dpkg-buildflags gives a
# package with hardening=+all (_FORTIFY_SOURCE=2, the strong stack protector, stack clash
# probes, CET branch tracking and shadow-stack notes, PIE, RELRO with immediate binding); on
# Windows mingw-w64's that a PE has: ASLR with a 64-bit address space, DEP, and the stack
# protector from the static libssp, so that capture.exe still needs no DLL beside it.
# tests/packaging/hardening.py reads them back from the binaries.
option(CAPTURE_HARDENED "Build with the compiler's and linker's hardening" ON)
if(NOT CAPTURE_HARDENED)
  return()
endif()

# _FORTIFY_SOURCE needs the optimizer, which the Release build's -O3 is (Debian's is -O2, a
# level, not a protection: at -O2 the colour conversion costs two instructions a pulse more, past
# the instruction budget of bench/own_instructions.py).
add_compile_options(-Wformat -Werror=format-security -fstack-protector-strong)
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
if(WIN32)
  # Stack clash probes are Windows' own (every frame over a page is probed by ___chkstk_ms), and
  # a PE has no CET notes for -fcf-protection to fill.
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
else()
  add_compile_options(-fstack-clash-protection -fcf-protection)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_link_options(-Wl,-z,relro,-z,now)
endif()
