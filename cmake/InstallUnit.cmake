# Install step that writes a systemd unit from its template in dist/. It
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
# The unit is named after its template, without ".in".
get_filename_component(unit_name "${VANTRELD_UNIT_TEMPLATE}" NAME)
string(REGEX REPLACE "\\.in$" "" unit_name "${unit_name}")
set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit_name}")
message(STATUS "Installing: ${unit}")
configure_file("${VANTRELD_UNIT_TEMPLATE}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
