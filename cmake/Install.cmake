# Install rules: the daemon in sbin, vantreldctl in bin, the three libraries
# with their headers, a CMake package and a pkg-config file for each library,
# the systemd unit, the man pages and vantreldctl's shell completion.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vantreld RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The library target with its CMake package (target name::name) and its
# pkg-config file, from cmake/<name>Config.cmake.in and cmake/<name>.pc.in.
function(vantreld_install_package name)
  install(TARGETS ${name} EXPORT ${name}Targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT ${name}Targets NAMESPACE ${name}::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# A library whose headers live in the folder of its name and install below
# include/<name>; a header named *Internal.h serves only the library's own
# units and stays out.
function(vantreld_install_library name)
  vantreld_install_package(${name})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${name}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name}
          FILES_MATCHING PATTERN "*.h" PATTERN "*Internal.h" EXCLUDE)
endfunction()

vantreld_install_library(crux)
vantreld_install_library(zvini)

# The client library's one C header goes straight into include/, as C
# headers do; vantreldctl beside the other user commands.
vantreld_install_package(vantreldclient)
install(FILES ${PROJECT_SOURCE_DIR}/client/vantreld_client.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vantreldctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/vantreldctl.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/dist/completion/vantreldctl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vantreldctl)
install(FILES ${PROJECT_SOURCE_DIR}/dist/completion/_vantreldctl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${PROJECT_SOURCE_DIR}/man/vantreld_client.3
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# The unit is written at install time, with the prefix installed to.
install(CODE "set(VANTRELD_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/dist/vantreld.service.in\")
set(VANTRELD_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
set(VANTRELD_MANDIR \"${CMAKE_INSTALL_MANDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallUnit.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/man/vantreld.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/man/zvini.3
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# vantreld-mirror beside the daemon, with its unit (run after vantreld's).
if(TARGET vantreld-mirror)
  install(TARGETS vantreld-mirror RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  install(CODE "set(VANTRELD_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/dist/vantreld-mirror.service.in\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallUnit.cmake)
  install(FILES ${PROJECT_SOURCE_DIR}/man/vantreld-mirror.8
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
