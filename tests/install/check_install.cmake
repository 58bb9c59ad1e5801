# Installs with `cmake --install` into the prefix STAGE, checks the files,
# then removes them with `make uninstall` and checks that nothing is left.
# The build's own install_manifest.txt (what a real `make install` wrote,
# which `make uninstall` reads) is put back as it was, whatever happens.
cmake_minimum_required(VERSION 3.25)


set(errors "")
macro(fail text)
  list(APPEND errors "${text}")
endmacro()

set(manifest "${BUILD_DIR}/install_manifest.txt")
set(had_manifest FALSE)
if(EXISTS "${manifest}")
  set(had_manifest TRUE)
  file(READ "${manifest}" saved_manifest)
endif()

file(REMOVE_RECURSE "${STAGE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}"
  RESULT_VARIABLE install_status
  OUTPUT_VARIABLE install_output
  ERROR_VARIABLE install_output)

if(NOT install_status EQUAL 0)
  fail("cmake --install failed (${install_status}):\n${install_output}")
else()
  set(bin "${STAGE}/${BINDIR}/vemra")
  # The program the command becomes without a subcommand.
  set(program "${STAGE}/${LIBEXECDIR}/vemra/vemra")
  set(desktop "${STAGE}/${DATADIR}/applications/vemra.desktop")
  set(png "${STAGE}/${DATADIR}/icons/hicolor/128x128/apps/vemra.png")
  set(svg "${STAGE}/${DATADIR}/icons/hicolor/scalable/apps/vemra.svg")
  set(man "${STAGE}/${MANDIR}/man1/vemra.1")
  set(completion "${STAGE}/${DATADIR}/bash-completion/completions/vemra")
  set(expected_files "${bin}" "${program}" "${desktop}" "${png}" "${svg}" "${man}" "${completion}")

  foreach(path IN LISTS expected_files)
    if(NOT EXISTS "${path}")
      fail("not installed: ${path}")
    endif()
  endforeach()

  # The program is installed executable.
  foreach(executable "${bin}" "${program}")
    execute_process(COMMAND test -x "${executable}" RESULT_VARIABLE not_executable)
    if(NOT not_executable EQUAL 0)
      fail("${executable} is not executable")
    endif()
  endforeach()

  # The launcher entry: what a desktop's menu needs to list and start it.
  if(EXISTS "${desktop}")
    file(STRINGS "${desktop}" entry_lines)
    foreach(line "[Desktop Entry]" "Type=Application" "Name=Vemra" "Exec=vemra" "Icon=vemra"
                 "Categories=Utility;" "StartupNotify=false")
      if(NOT line IN_LIST entry_lines)
        fail("vemra.desktop lacks the line \"${line}\"")
      endif()
    endforeach()
    find_program(validator desktop-file-validate)
    if(validator)
      execute_process(COMMAND "${validator}" "${desktop}"
        RESULT_VARIABLE invalid OUTPUT_VARIABLE report ERROR_VARIABLE report)
      if(NOT invalid EQUAL 0 OR NOT report STREQUAL "")
        fail("desktop-file-validate rejects vemra.desktop:\n${report}")
      endif()
    else()
      message(STATUS "desktop-file-validate is not installed; the entry was checked by its lines only")
    endif()
  endif()

  # The icons: a 128 × 128 PNG (width and height in its header chunk) and an SVG.
  if(EXISTS "${png}")
    file(READ "${png}" signature HEX LIMIT 8)
    file(READ "${png}" size HEX OFFSET 16 LIMIT 8)
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "0000008000000080")
      fail("vemra.png is not a 128 x 128 PNG (signature ${signature}, size ${size})")
    endif()
  endif()
  if(EXISTS "${svg}")
    file(READ "${svg}" svg_text)
    if(NOT svg_text MATCHES "<svg[^>]*viewBox=\"0 0 128 128\"")
      fail("vemra.svg is not a square SVG drawing")
    endif()
  endif()

  # The manual page is roff that man formats without warnings, and the
  # completion is bash that defines the completion of `vemra`.
  if(EXISTS "${man}")
    file(READ "${man}" man_text)
    if(NOT man_text MATCHES "^\\.TH VEMRA 1")
      fail("vemra.1 does not start with a .TH line for VEMRA(1)")
    endif()
    find_program(groff groff)
    if(groff)
      execute_process(COMMAND "${groff}" -man -Tutf8 -ww -z "${man}"
        RESULT_VARIABLE man_status OUTPUT_VARIABLE man_report ERROR_VARIABLE man_report)
      if(NOT man_status EQUAL 0 OR NOT man_report STREQUAL "")
        fail("groff warns about vemra.1:\n${man_report}")
      endif()
    endif()
  endif()
  if(EXISTS "${completion}")
    execute_process(COMMAND bash -c "source \"$1\" && complete -p vemra" bash "${completion}"
      RESULT_VARIABLE completion_status OUTPUT_VARIABLE completion_out ERROR_VARIABLE completion_out)
    if(NOT completion_status EQUAL 0 OR NOT completion_out MATCHES "-F _vemra vemra")
      fail("the bash completion does not complete vemra:\n${completion_out}")
    endif()
  endif()

  # The manifest lists every installed file, so `make uninstall` removes them all.
  if(NOT EXISTS "${manifest}")
    fail("no install_manifest.txt was written")
  else()
    file(STRINGS "${manifest}" listed)
    foreach(path IN LISTS expected_files)
      if(NOT path IN_LIST listed)
        fail("install_manifest.txt does not list ${path}")
      endif()
    endforeach()
    execute_process(COMMAND make -C "${SOURCE_DIR}" --no-print-directory uninstall "BUILD_DIR=${BUILD_DIR}"
      RESULT_VARIABLE uninstall_status OUTPUT_VARIABLE uninstall_output ERROR_VARIABLE uninstall_output)
    if(NOT uninstall_status EQUAL 0)
      fail("make uninstall failed (${uninstall_status}):\n${uninstall_output}")
    endif()
    foreach(path IN LISTS listed)
      if(EXISTS "${path}")
        fail("make uninstall left ${path}")
      endif()
    endforeach()
  endif()
endif()

# Put the build's manifest back.
if(had_manifest)
  file(WRITE "${manifest}" "${saved_manifest}")
else()
  file(REMOVE "${manifest}")
endif()
file(REMOVE_RECURSE "${STAGE}")

if(errors)
  list(JOIN errors "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "install layout: bin, launcher entry, icons, manual page and bash completion in place; uninstall removes them")
