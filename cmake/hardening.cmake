# The hardening a distribution builds with, on by default: stack
# protector, fortified library calls where optimised, stack clash
# protection, control-flow protection on x86, full RELRO with immediate
# binding, and a position-independent executable. A flag the packager
# already passes (CXXFLAGS, LDFLAGS) is left to them.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(TOKLIST_HARDEN "Compile and link with the hardening flags distributions use" ON)

set(toklist_given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE} ${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
set(toklist_given_link "${CMAKE_EXE_LINKER_FLAGS}")

# Adds `flag` unless the given flags match `given`, and if the compiler takes it.
function(toklist_harden flag given)
  if(toklist_given_flags MATCHES "${given}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "toklist_has${flag}" var)
  # As an error, a flag that the compiler takes but ignores for this
  # machine (clang's stack clash protection on aarch64) is not taken.
  set(CMAKE_REQUIRED_FLAGS "-Werror")
  check_cxx_compiler_flag("${flag}" ${var})
  if(${var})
    add_compile_options("${flag}")
  endif()
endfunction()

if(TOKLIST_HARDEN AND NOT TOKLIST_SANITIZE AND NOT WIN32)
  toklist_harden(-fstack-protector-strong "-f(no-)?stack-protector")
  toklist_harden(-fstack-clash-protection "-f(no-)?stack-clash-protection")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    toklist_harden(-fcf-protection "-fcf-protection")
  endif()
  # Fortified calls need optimisation: not in Debug builds.
  if(NOT toklist_given_flags MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  if(NOT toklist_given_link MATCHES "-z,?now")
    add_link_options(-Wl,-z,relro,-z,now)
  endif()
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
