# The program, its tests and the emulated device under AddressSanitizer and
# UndefinedBehaviorSanitizer (the sanitize preset): the first report ends the run.
option(CAPTURE_SANITIZE "Build everything with -fsanitize=address,undefined" OFF)
if(NOT CAPTURE_SANITIZE)
  return()
endif()
if(WIN32)
  message(FATAL_ERROR "CAPTURE_SANITIZE is for the Linux build")
endif()
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
