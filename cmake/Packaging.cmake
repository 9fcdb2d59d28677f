# The installed layout and the Debian package: `make package` (or cpack in build/) makes
# build/mpserver_<version>_<arch>.deb.
#
#   /usr/lib/mpserver/mpserver         the server (root's, like its folder)
#   /usr/lib/mpserver/mpserver.log     a symbolic link to /var/log/mpserver/mpserver.log: the
#                                      log is the executable's path with ".log"
#   /usr/sbin/mpserver                 the server on root's PATH; its --command finds the
#                                      service's control socket; its manual page mpserver(8)
#   /etc/mpserver/settings.txt         the port (a conffile)
#   /usr/lib/systemd/system/mpserver.service, /etc/logrotate.d/mpserver (a conffile),
#   /usr/lib/tmpfiles.d/mpserver.conf  (the host's instance lock file), and in
#   /usr/share/doc/mpserver the README, the API description, the copyright and the changelog.
#   /usr/share/doc/mpserver/examples/nginx-site.conf  a site file for nginx that serves the
#                                      server over TLS (not enabled: see the README)
#
# The destinations are relative to an install prefix of "/", so `cmake --install build`
# lays out the same tree (DESTDIR=... or --prefix moves it elsewhere). The account
# mpserver and the two folders it writes, /var/lib/mpserver (its working directory and
# data) and /var/log/mpserver, come from packaging/postinst.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

set(MP_PACKAGE_MAINTAINER "Seed cc4bda47 maintainers <maintainers@users.noreply.c-seed-cc4bda47.example>"
    CACHE STRING "The package's maintainer: name <address>")

set(MP_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${MP_PACKAGING_DIR})
file(CREATE_LINK /var/log/mpserver/mpserver.log ${MP_PACKAGING_DIR}/mpserver.log SYMBOLIC)
configure_file(packaging/copyright ${MP_PACKAGING_DIR}/copyright @ONLY)
configure_file(packaging/changelog.in ${MP_PACKAGING_DIR}/changelog @ONLY)
configure_file(packaging/mpserver.8 ${MP_PACKAGING_DIR}/mpserver.8 COPYONLY)
foreach(file changelog mpserver.8)  # compressed as Debian wants them, reproducibly
  execute_process(COMMAND gzip -9nc ${MP_PACKAGING_DIR}/${file}
                  OUTPUT_FILE ${MP_PACKAGING_DIR}/${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS mpserver DESTINATION usr/lib/mpserver)
install(FILES ${MP_PACKAGING_DIR}/mpserver.log DESTINATION usr/lib/mpserver)
install(PROGRAMS packaging/mpserver.sh DESTINATION usr/sbin RENAME mpserver)
install(FILES ${MP_PACKAGING_DIR}/mpserver.8.gz DESTINATION usr/share/man/man8)
install(FILES config/settings.txt DESTINATION etc/mpserver)
install(FILES packaging/mpserver.service DESTINATION usr/lib/systemd/system)
install(FILES packaging/logrotate DESTINATION etc/logrotate.d RENAME mpserver)
install(FILES packaging/tmpfiles.conf DESTINATION usr/lib/tmpfiles.d RENAME mpserver.conf)
install(FILES README.md docs/openapi.yaml ${MP_PACKAGING_DIR}/copyright
              ${MP_PACKAGING_DIR}/changelog.gz
        DESTINATION usr/share/doc/mpserver)
install(FILES packaging/nginx-site.conf DESTINATION usr/share/doc/mpserver/examples)

execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE MP_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mpserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP/JSON server of the hand-held sales-floor application")
# The extended description: CPack indents each line and puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Managers on the shop floor log in from their hand-held devices, look goods up
by scan code, open, save and delete customer orders under per-order locks,
look buyers up by card, phone or name, read the discount settings and pick
the positions of discount orders.

The package runs the server as the systemd service mpserver under a system
account of its own, with its data in /var/lib/mpserver and its log in
/var/log/mpserver. The operator gives it console commands with
mpserver --command.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MP_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nginx-light)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/conffiles;${CMAKE_SOURCE_DIR}/packaging/postinst;${CMAKE_SOURCE_DIR}/packaging/prerm;${CMAKE_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
