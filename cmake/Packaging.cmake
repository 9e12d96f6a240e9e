# The Debian package norvak_VERSION_ARCH.deb (`make package`, which runs
# `cpack -G DEB` in a shared-library build for /usr): everything the install
# rules put under the prefix, that is the library, its headers, the CMake
# package, the pkg-config file, the tool, its manual page and its bash
# completion. The public headers include only the standard library and each
# other, so a program built against the package needs a C++20 compiler and
# nothing else.

# The license, where Debian keeps each package's.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/norvak RENAME copyright)

set(CPACK_PACKAGE_NAME norvak)
set(CPACK_PACKAGE_VENDOR "Norvak")
set(CPACK_PACKAGE_CONTACT "Norvak maintainers <maintainers@users.noreply.c-seed-a28a5c58.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tamper-evident electronic records in encrypted SQLite files")
set(CPACK_PACKAGE_DESCRIPTION
    "Norvak keeps the versions of a document in one encrypted SQLite file, each
signed with SHA-256 digests of its content and of its fields, and logs every
change in an encrypted audit log. This package holds the shared library, its
C++ headers, CMake package and pkg-config file, and the norvak tool that
keeps, verifies and reports on record files and audit logs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's binaries without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the libraries the binaries link
# (dpkg-shlibdeps); the package's own library gets a shlibs file and the
# ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Building a program against the package takes a C++20 compiler, and CMake
# or pkg-config to find it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++ (>= 4:12) | c++-compiler, cmake (>= 3.25) | pkgconf")
set(CPACK_GENERATOR DEB)
include(CPack)
