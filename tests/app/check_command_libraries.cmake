# The shared libraries the dynamic loader brings in for COMMAND, as ldd
# lists them: none of GTK, GDK, WebKit, JavaScriptCore, libsoup, X11 or
# libcurl, and the command still runs (`vemra --version`).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 "${COMMAND}"
  OUTPUT_VARIABLE loaded
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the loader could not list the libraries of ${COMMAND} (${status})")
endif()
foreach(library libgtk-3 libgdk-3 libwebkit2gtk libjavascriptcoregtk libsoup libX11 libcurl)
  string(FIND "${loaded}" "${library}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${COMMAND} loads ${library}:\n${loaded}")
  endif()
endforeach()

execute_process(COMMAND "${COMMAND}" --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version MATCHES "^vemra ")
  message(FATAL_ERROR "${COMMAND} --version failed (${status}): ${version}")
endif()
