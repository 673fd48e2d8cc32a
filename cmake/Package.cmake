# The Debian package: `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package does both). Its dependencies are worked out from the shared libraries that
# the executable and the plug-ins link.

set(CPACK_PACKAGE_NAME zaf)
set(CPACK_PACKAGE_VENDOR "The ZAF developers")
set(CPACK_PACKAGE_CONTACT "ZAF developers <zaf-developers@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture slideshow viewer with an always-on-top control panel")
# CPack puts the summary above this as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"ZAF shows the pictures of one folder one after another, stepped by hand or
on a timer, in two always-on-top windows: a small borderless control panel
and a picture window whose pop-up menu zooms, rotates, mirrors, saves (BMP,
JPEG), prints, sets the wallpaper, copies, pastes, deletes and drags the file
out. It follows the folder as files come and go, and reads further formats
through format plug-ins (PNG, GIF, TIFF, WebP, HEIF/AVIF, JPEG XL, JPEG 2000,
SVG and camera raw are included; zaf-spi-check tries a plug-in of one's own).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-ins find LocalAlloc and its kin in the executable, not in a library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/zaf)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
