# The Debian package: `cpack -G DEB` in a build folder lays out what
# `cmake --install` does, under /usr (scripts/check-package.sh builds,
# installs and removes it).
set(CPACK_PACKAGE_NAME velm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vantile)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tool of the Vantile UI kit for Electron desktop apps")
# One line of the control file each, as Debian keeps them under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "velm creates a desktop application project from a template of the Vantile"
       "UI kit, installs its packages and Electron runtime, runs its development"
       "environment, builds a release, upgrades it to a newer template with code"
       "migrations, and logs in to the Vantile account service.")
set(CPACK_PACKAGE_CONTACT "Vantile <${VELM_SUPPORT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vantile <${VELM_SUPPORT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELM_DOCS_URL})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Crash reports name frames through the dynamic symbol table, which stripping keeps.
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps finds the libraries velm and the hoist's module are linked
# with; it cannot see those velm opens on first use (platform::LazyLibrary):
# libcurl.so.4 (http/curl_lazy.cpp), libarchive.so.13
# (archives/libarchive_lazy_posix.cpp), libcrypto.so.3 (core/crypto_lazy_posix.cpp) and
# ICU's libicuuc and libicui18n of the major version velm was compiled
# against (text/unicode.cpp).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX MATCH "^[0-9]+" _velm_icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libarchive13, libssl3, libicu${_velm_icu_major}")
# HTTPS needs the certificate authorities; the projects need the developer's tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "git, nodejs")

include(CPack)
