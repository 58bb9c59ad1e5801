# Warnings for the project's own targets. CI turns them into errors.
add_library(vemra_warnings INTERFACE)
target_compile_options(vemra_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  target_compile_options(vemra_warnings INTERFACE -Werror)
endif()
