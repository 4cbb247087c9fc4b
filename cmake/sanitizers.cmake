# Instrumented builds. CORVANE_SANITIZE instruments every target with the named
# sanitizers ("address,undefined" or "thread"); CORVANE_FUZZ builds the libFuzzer
# targets, with the core libraries instrumented for them (clang only).
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(CORVANE_FUZZ "Build the libFuzzer targets under tests/fuzz (clang only)" OFF)

if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  if(CORVANE_SANITIZE)
    message(FATAL_ERROR "CORVANE_FUZZ brings its own sanitizers; leave CORVANE_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZE)
  # Any finding stops the process, so a test cannot pass over it.
  add_compile_options(-fsanitize=${CORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${CORVANE_SANITIZE})
  if(CORVANE_SANITIZE MATCHES "undefined")
    # GTK links the program with --export-dynamic, so WebKit runs our instrumented copies of libstdc++'s
    # inline templates (shared_ptr's release) on its own objects, which carry no type information of
    # ours: the vptr check then reports those as invalid. Every other check of the set stays on.
    add_compile_options(-fno-sanitize=vptr)
    add_link_options(-fno-sanitize=vptr)
  endif()
endif()
