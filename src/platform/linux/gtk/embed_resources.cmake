# Turns every file under UI_DIR into one C++ source with the bytes of each
# file and its MIME type, so the page ships inside the executable.
#
#   cmake -DUI_DIR=<dir> -DOUT=<file.cpp> -P embed_resources.cmake
#
# The output is written only when its text changes, so an unchanged page
# does not relink the program.

if(NOT UI_DIR OR NOT OUT)
  message(FATAL_ERROR "embed_resources.cmake needs -DUI_DIR and -DOUT")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${UI_DIR}" "${UI_DIR}/*")
list(SORT files)

function(mime_for path out)
  string(TOLOWER "${path}" lower)
  if(lower MATCHES "\\.html?$")
    set(mime "text/html")
  elseif(lower MATCHES "\\.m?js$")
    set(mime "text/javascript")
  elseif(lower MATCHES "\\.css$")
    set(mime "text/css")
  elseif(lower MATCHES "\\.json$")
    set(mime "application/json")
  elseif(lower MATCHES "\\.svg$")
    set(mime "image/svg+xml")
  elseif(lower MATCHES "\\.png$")
    set(mime "image/png")
  elseif(lower MATCHES "\\.ico$")
    set(mime "image/x-icon")
  elseif(lower MATCHES "\\.woff2$")
    set(mime "font/woff2")
  else()
    set(mime "application/octet-stream")
  endif()
  set(${out} "${mime}" PARENT_SCOPE)
endfunction()

set(arrays "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  # Editor droppings and hidden files are not part of the page.
  get_filename_component(name "${rel}" NAME)
  if(name MATCHES "^\\." OR name MATCHES "~$")
    continue()
  endif()
  file(READ "${UI_DIR}/${rel}" hex HEX)
  file(SIZE "${UI_DIR}/${rel}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Wrap long lines so compilers and diffs stay comfortable.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  mime_for("${rel}" mime)
  # A zero-length file still needs one element.
  if(size EQUAL 0)
    set(bytes "0x00")
  endif()
  string(APPEND arrays "// ${rel}\nconst unsigned char kData${index}[] = {\n${bytes}\n};\n")
  string(APPEND table "    {\"/${rel}\", \"${mime}\", std::span<const unsigned char>(kData${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from the files under ui/ at build time. Do not edit.\n#include \"platform/linux/gtk/resources.h\"\n\nnamespace vemra::platform::linux_x11 {\nnamespace {\n\n${arrays}\nconst Resource kResources[] = {\n${table}};\n\n}  // namespace\n\nstd::span<const Resource> all_resources() {\n  return std::span<const Resource>(kResources, ${index});\n}\n\n}  // namespace vemra::platform::linux_x11\n")
if(index EQUAL 0)
  set(text "// Generated: no files under ui/.\n#include \"platform/linux/gtk/resources.h\"\n\nnamespace vemra::platform::linux_x11 {\n\nstd::span<const Resource> all_resources() { return {}; }\n\n}  // namespace vemra::platform::linux_x11\n")
endif()

if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
