# Warnings for the project's own targets. CI (the CI environment variable set
# and not "false") turns them into errors.
#
# -Wshadow: a name that hides another (a member, an outer local, a
# parameter) is a bug waiting to happen.
# -Wconversion and -Wsign-conversion: an implicit conversion that may change
# a value (narrowing an integer, a float to an integer, a signed value to an
# unsigned one and back) must be spelled out, after checking that it cannot.
# GCC leaves sign changes out of -Wconversion for C++ and Clang puts them in;
# naming -Wsign-conversion keeps both compilers to the same rules.
add_library(vemra_warnings INTERFACE)
target_compile_options(vemra_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  target_compile_options(vemra_warnings INTERFACE -Werror)
endif()
