# Install step that writes the systemd unit from dist/vantreld.service.in. It
# runs when the tree is installed, not when it is configured, so that the
# unit names the daemon and its man page below the prefix actually installed
# to (cmake --install --prefix P). Install.cmake sets VANTRELD_UNIT_TEMPLATE,
# VANTRELD_SBINDIR and VANTRELD_MANDIR before this runs.
foreach(dir SBINDIR MANDIR)
  if(IS_ABSOLUTE "${VANTRELD_${dir}}")
    set(CMAKE_INSTALL_FULL_${dir} "${VANTRELD_${dir}}")
  else()
    set(CMAKE_INSTALL_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${VANTRELD_${dir}}")
  endif()
endforeach()
set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/vantreld.service")
message(STATUS "Installing: ${unit}")
configure_file("${VANTRELD_UNIT_TEMPLATE}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
