# Installation of the documentation and shell completions, and the Debian
# package built from the whole installation with CPack.
#
# The programs install themselves (src/ and tools/); this file adds what a
# user's system needs around them and turns `cmake --install` into a .deb.
# scripts/package builds the package; the files Debian wants beside the
# programs (copyright, changelog, lintian overrides) live in packaging/debian/.

include(GNUInstallDirs)

set(VESTRANE_MAINTAINER "vestrane maintainers <maintainers@vestrane.invalid>")
set(VESTRANE_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

set(VESTRANE_MAN_PAGES
  ${PROJECT_SOURCE_DIR}/docs/vestrane.1
  ${PROJECT_SOURCE_DIR}/docs/vestrane-mock-app.1
  ${PROJECT_SOURCE_DIR}/docs/vestrane-mock-relay.1)

# Debian wants manual pages compressed; without gzip they install as they are
# and man reads them just the same.
find_program(VESTRANE_GZIP gzip)
option(VESTRANE_COMPRESS_MAN "Install the manual pages gzip-compressed" ON)
if(VESTRANE_COMPRESS_MAN AND VESTRANE_GZIP)
  set(VESTRANE_MAN_OUTPUTS)
  foreach(page ${VESTRANE_MAN_PAGES})
    get_filename_component(name ${page} NAME)
    set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
    # -n keeps the name and time stamp out of the archive, so that rebuilt
    # packages are identical.
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${VESTRANE_GZIP} -9 -n -c ${page} > ${out}
      DEPENDS ${page}
      VERBATIM)
    list(APPEND VESTRANE_MAN_OUTPUTS ${out})
  endforeach()
  add_custom_target(vestrane_man ALL DEPENDS ${VESTRANE_MAN_OUTPUTS})
  install(FILES ${VESTRANE_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${VESTRANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Completions go where each shell's packaged completions are looked up.
install(FILES ${PROJECT_SOURCE_DIR}/completions/vestrane.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vestrane)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_vestrane
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/vestrane.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The licence of the whole, with what the programs carry from Boost and, in
# the static program, from the C and C++ runtime libraries.
install(FILES ${VESTRANE_DEBIAN_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${VESTRANE_DEBIAN_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vestrane)

# CHANGELOG.md is where changes are written down; the Debian changelog is made
# from it. The converter refuses a CHANGELOG.md whose newest release is not
# this version, so a version bump without its entry fails the build.
find_program(VESTRANE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VESTRANE_PYTHON)
  find_program(VESTRANE_PYTHON NAMES python3)
endif()
if(VESTRANE_PYTHON AND VESTRANE_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
  add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${VESTRANE_PYTHON} ${VESTRANE_DEBIAN_DIR}/changelog.py ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${PROJECT_VERSION} ${VESTRANE_MAINTAINER} ${changelog}
    COMMAND ${VESTRANE_GZIP} -9 -n -c ${changelog} > ${changelog}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${VESTRANE_DEBIAN_DIR}/changelog.py
    VERBATIM)
  add_custom_target(vestrane_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(STATUS "changelog.gz: skipped, python3 or gzip not found")
endif()

# Stripping for the package also drops the compiler's version notes
# (.comment), as Debian's own packages do; CPack's plain strip keeps them.
# This runs after every program has been installed.
if(CMAKE_STRIP)
  install(CODE "set(VESTRANE_STRIP \"${CMAKE_STRIP}\")")
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        set(file "$ENV{DESTDIR}${file}")
        file(READ "${file}" magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
          execute_process(COMMAND "${VESTRANE_STRIP}" --remove-section=.comment "${file}"
                          COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endforeach()
    endif()
  ]])
endif()

# Directories made by the installation are world-readable whatever the
# installing user's umask; a package must not ship group-writable ones.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vestrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vestrane")
set(CPACK_PACKAGE_CONTACT ${VESTRANE_MAINTAINER})
# Apache-2.0. A Debian package states it in usr/share/doc/vestrane/copyright;
# this names the text for CPack's other generators.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line access to secrets held by the vestrane desktop app")
# The package installs where the build was configured to install, so that the
# relative path from the program to its relay helper stays the one compiled in.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME vestrane)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this text and indents it for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"vestrane gives scripts and automation agents controlled access to the
secrets held by the vestrane desktop app. It stores no secret values: every
read goes to the app, which may ask its user to approve the request. It
reaches the app over a local Unix socket or through an HTTP(S) relay.

The package also holds vestrane-mock-app and vestrane-mock-relay, stand-ins
for the desktop app and the relay for tests and trying out scripts.")
# Dependencies come from the ELF files of the package (the program, the relay
# helper and the mock tools alike) through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
