# What `make install` (cmake --install) puts where a Linux desktop finds it:
#
#   <prefix>/bin/vemra                                  the command
#   <prefix>/libexec/vemra/vemra                        the program it starts
#   <prefix>/share/applications/vemra.desktop           the launcher entry
#   <prefix>/share/icons/hicolor/128x128/apps/vemra.png the application icon
#   <prefix>/share/icons/hicolor/scalable/apps/vemra.svg
#   <prefix>/share/man/man1/vemra.1                     the manual page
#   <prefix>/share/bash-completion/completions/vemra    bash completion
#
# The prefix is CMAKE_INSTALL_PREFIX (/usr/local unless configured). `make
# uninstall` removes exactly the files listed in install_manifest.txt.
include(GNUInstallDirs)

install(TARGETS vemra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program the command becomes when started without a subcommand.
if(TARGET vemra_desktop)
  install(TARGETS vemra_desktop RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vemra)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/vemra.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/128x128/apps/vemra.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/vemra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/docs/vemra.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/completion/vemra
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# A desktop that keeps an icon cache for this icon folder finds a new icon
# only after the cache is rebuilt: rebuild it when there is one. Not for a
# staged install (DESTDIR), where the cache is the packager's business.
install(CODE "set(_vemra_datadir \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  if(IS_ABSOLUTE "${_vemra_datadir}")
    set(_vemra_hicolor "${_vemra_datadir}/icons/hicolor")
  else()
    set(_vemra_hicolor "${CMAKE_INSTALL_PREFIX}/${_vemra_datadir}/icons/hicolor")
  endif()
  if("$ENV{DESTDIR}" STREQUAL "" AND EXISTS "${_vemra_hicolor}/icon-theme.cache")
    find_program(_vemra_icon_cache_tool gtk-update-icon-cache)
    if(_vemra_icon_cache_tool)
      execute_process(COMMAND "${_vemra_icon_cache_tool}" --quiet --ignore-theme-index --force "${_vemra_hicolor}")
    endif()
  endif()
]])
