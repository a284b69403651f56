# The Debian package, built by CPack from the install rules (scripts/package):
#   cpack --config build-package/CPackConfig.cmake  ->  quobin_<version>_<arch>.deb
# Its library dependencies are found by dpkg-shlibdeps from the programs' own links (libftdi1-2
# among them, where the build found libftdi1); named here are only the packages the programs
# need at run time that no link shows.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quobin)
set(CPACK_PACKAGE_VENDOR "${QUOBIN_PRODUCT_NAME}")
# The maintainer is the one who signed the changelog's latest entry (cmake/Install.cmake).
set(CPACK_PACKAGE_CONTACT "${QUOBIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ATtiny13 programmer over the modem lines of a serial port")
# The extended description, kept under 80 columns as the control file shows it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quobin Vantrel uploads Intel HEX programs into an ATtiny13 board whose"
  "programming pins are wired, through a few driver stages, to the modem lines"
  "of a PC serial port: DTR carries the data, the break state of TXD the clock,"
  "CTS the chip's answer and RTS the board's supply."
  ""
  "The package holds three programs: quobin, the window (German texts) with its"
  "upload panel, a byte and text terminal and the board's service panels;"
  "quobin-flash, a command-line uploader on the same core; and quobin-board, a"
  "simulated board that the other two can use instead of hardware, which runs"
  "the uploaded program on a simulated AVR core.")
# The version is the project's; without a Debian revision it is a native package, whose
# changelog is share/doc/quobin/changelog.gz.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not revealed by any link:
#  - fonts-wine holds the bitmap faces "MS Sans Serif" and "Courier" that the window loads from
#    /usr/share/wine/fonts by file name (ui/fonts.cpp);
#  - qt6-qpa-plugins holds the platform plugins (xcb, wayland) that Qt loads at start-up; the
#    Qt library only recommends it, and without one the window cannot open.
if(TARGET quobin_ui)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine, qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
