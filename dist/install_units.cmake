# Part of `cmake --install`: writes the systemd units into <prefix>/systemd
# with the installed program folder in them, whatever --prefix was given.
set(units_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/systemd")
file(MAKE_DIRECTORY "${units_folder}")
set(KV_PROGRAM_FOLDER "${CMAKE_INSTALL_PREFIX}")
configure_file("${KV_DIST_FOLDER}/kvupdate.service.in" "${units_folder}/kvupdate.service" @ONLY)
file(COPY "${KV_DIST_FOLDER}/kvupdate.timer" DESTINATION "${units_folder}")
message(STATUS "Installing: ${units_folder}/kvupdate.service")
message(STATUS "Installing: ${units_folder}/kvupdate.timer")
