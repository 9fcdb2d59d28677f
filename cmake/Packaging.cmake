# The installed layout and the Debian package: `make package` (or cpack in build/) makes
# build/mpserver_<version>_<arch>.deb.
#
#   /opt/mpserver/mpserver             the server; its log, mpserver.log, is written beside it
#   /etc/mpserver/settings.txt         the port (a conffile)
#   /var/lib/mpserver/                 the service's working directory: Tokens, *.ZAP, mpserver.sock
#   /lib/systemd/system/mpserver.service, /etc/logrotate.d/mpserver (a conffile),
#   /usr/lib/tmpfiles.d/mpserver.conf  (the host's instance lock file), and the README.
#   /usr/share/doc/mpserver/examples/nginx-site.conf  a site file for nginx that serves the
#                                      server over TLS (not enabled: see the README)
#
# The destinations are relative to an install prefix of "/", so `cmake --install build`
# lays out the same tree (DESTDIR=... or --prefix moves it elsewhere). The account
# mpserver and the ownership of the two writable folders come from packaging/postinst.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

install(TARGETS mpserver DESTINATION opt/mpserver)
install(FILES config/settings.txt DESTINATION etc/mpserver)
install(DIRECTORY DESTINATION var/lib/mpserver)
install(FILES packaging/mpserver.service DESTINATION lib/systemd/system)
install(FILES packaging/logrotate DESTINATION etc/logrotate.d RENAME mpserver)
install(FILES packaging/tmpfiles.conf DESTINATION usr/lib/tmpfiles.d RENAME mpserver.conf)
install(FILES README.md docs/openapi.yaml DESTINATION usr/share/doc/mpserver)
install(FILES packaging/nginx-site.conf DESTINATION usr/share/doc/mpserver/examples)

execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE MP_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mpserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP/JSON server of the hand-held sales-floor application")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MP_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "mpserver developers <root@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nginx-light)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/conffiles;${CMAKE_SOURCE_DIR}/packaging/postinst;${CMAKE_SOURCE_DIR}/packaging/prerm;${CMAKE_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
