# Install rules, the Debian package, and the tests that check what a user
# gets: the installed tree, the package, the manual page, the example
# front-ends and the sharded run.

include(GNUInstallDirs)

# The programs of the package, each with its own manual page, man/NAME.1.
set(CLIPCULL_PROGRAMS clipcull clipcull-select)

# Debian ships manual pages compressed; -n keeps the name and time stamp out
# of the gzip header, so the package does not change from build to build.
set(CLIPCULL_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
set(CLIPCULL_MAN_PAGES)
foreach(program IN LISTS CLIPCULL_PROGRAMS)
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.1)
  add_custom_command(
    OUTPUT ${CLIPCULL_MAN_DIR}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CLIPCULL_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${CLIPCULL_MAN_DIR}
    COMMAND gzip -9nf ${CLIPCULL_MAN_DIR}/${program}.1
    DEPENDS ${page}
    COMMENT "Compressing the manual page of ${program}"
    VERBATIM)
  list(APPEND CLIPCULL_MAN_PAGES ${CLIPCULL_MAN_DIR}/${program}.1.gz)
endforeach()
add_custom_target(clipcull_man ALL DEPENDS ${CLIPCULL_MAN_PAGES})

# The Debian changelog, compressed the same way. The package is native (its
# version has no Debian revision), so the file is changelog.gz.
set(CLIPCULL_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(CLIPCULL_CHANGELOG ${CLIPCULL_DEBIAN_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${CLIPCULL_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CLIPCULL_DEBIAN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog
          ${CLIPCULL_DEBIAN_DIR}
  COMMAND gzip -9nf ${CLIPCULL_DEBIAN_DIR}/changelog
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(clipcull_changelog ALL DEPENDS ${CLIPCULL_CHANGELOG})

# The copyright file in Debian's machine-readable format, holders and
# licence text taken from LICENSE: the text from its first word of terms on,
# every line indented by one space, an empty line written as a lone point.
# "Expat" is Debian's name for this MIT licence.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE clipcull_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${clipcull_license}")
set(clipcull_holders ${CMAKE_MATCH_1})
string(FIND "${clipcull_license}" "Permission is hereby granted" _terms)
string(SUBSTRING "${clipcull_license}" ${_terms} -1 clipcull_license)
string(STRIP "${clipcull_license}" clipcull_license)
string(REPLACE "\n" "\n " clipcull_license "${clipcull_license}")
string(REPLACE "\n \n" "\n .\n" clipcull_license "${clipcull_license}")
set(CLIPCULL_COPYRIGHT ${CLIPCULL_DEBIAN_DIR}/copyright)
file(CONFIGURE OUTPUT ${CLIPCULL_COPYRIGHT} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: clipcull

Files: *
Copyright: ${clipcull_holders}
License: Expat
 ${clipcull_license}
")

install(TARGETS ${CLIPCULL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CLIPCULL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/protocol.md docs/sharding.md ${CLIPCULL_COPYRIGHT}
        ${CLIPCULL_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS examples/clipcull_client.py examples/clipcull_client.js
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS scripts/shard.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CLIPCULL_MAINTAINER "clipcull maintainers <clipcull@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clipcull)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CLIPCULL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "reports the usable stretches of raw camera footage")
set(CPACK_STRIP_FILES ON)
# The Debian generator installs into /usr by itself.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary in front as the first line and indents the rest,
# an empty line becoming a lone point. The formats are those of
# clipcull-select's --format, each with the name it takes in brackets; the
# package test holds the list to the program's help.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "clipcull reads clip paths on standard input, decodes every frame, measures
the camera's motion with dense optical flow, scores each frame for
steadiness, smooth motion, sharpness and consistency, and writes one-line
records with the usable segments of each clip, in seconds, for a front-end
to read as they arrive.

clipcull-select is the same analysis for people at a terminal: it takes
files and folders, keeps the measures of every clip in an SQLite store so
that another strictness is judged without decoding again, tells why each
stretch was cut, and exports the kept segments: for video editors as
OpenTimelineIO (otio), FCPXML (fcpxml), FCP 7 XML (xmeml), CMX 3600 EDL
(edl), MLT (mlt) and Kdenlive (kdenlive) timelines, and as a CSV table
(csv) and an HTML report (html).")
# The run-time dependencies come from the libraries the binary links, as
# dpkg-shlibdeps finds them, never from a hand-kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git$" "/build/" "/out/")
include(CPack)

if(BUILD_TESTING)
  # Declared dependencies: a missing one fails its test instead of skipping
  # it.
  find_program(CLIPCULL_PYTHON3 NAMES python3)
  find_program(CLIPCULL_NODE NAMES node nodejs)
  if(NOT CLIPCULL_PYTHON3)
    set(CLIPCULL_PYTHON3 python3)
  endif()
  if(NOT CLIPCULL_NODE)
    set(CLIPCULL_NODE node)
  endif()
  set(tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging)
  set(clipcull_bin $<TARGET_FILE:clipcull>)

  add_test(NAME packaging.install
           COMMAND ${tests_dir}/install_test.sh ${CMAKE_BINARY_DIR}
                   ${CLIPCULL_PROGRAMS})
  add_test(NAME packaging.deb
           COMMAND ${tests_dir}/deb_test.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_CURRENT_SOURCE_DIR} ${CLIPCULL_PROGRAMS})
  add_test(NAME packaging.manpage
           COMMAND ${tests_dir}/manpage_test.sh
                   ${CMAKE_CURRENT_SOURCE_DIR}/man/clipcull.1 ${clipcull_bin}
                   "0 1 2 3")
  add_test(NAME packaging.manpage_select
           COMMAND ${tests_dir}/manpage_test.sh
                   ${CMAKE_CURRENT_SOURCE_DIR}/man/clipcull-select.1
                   $<TARGET_FILE:clipcull-select> "0 1 2 3 4")
  add_test(NAME packaging.client_python
           COMMAND ${CLIPCULL_PYTHON3} ${tests_dir}/clients_test.py
                   ${clipcull_bin} ${CLIPCULL_PYTHON3}
                   ${CMAKE_CURRENT_SOURCE_DIR}/examples/clipcull_client.py)
  add_test(NAME packaging.client_node
           COMMAND ${CLIPCULL_PYTHON3} ${tests_dir}/clients_test.py
                   ${clipcull_bin} ${CLIPCULL_NODE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/examples/clipcull_client.js)
  add_test(NAME packaging.shard
           COMMAND ${tests_dir}/shard_test.sh
                   ${CMAKE_CURRENT_SOURCE_DIR}/scripts/shard.sh ${clipcull_bin})
  set_tests_properties(
    packaging.install packaging.deb packaging.manpage packaging.manpage_select
    packaging.client_python
    packaging.client_node packaging.shard
    PROPERTIES TIMEOUT 300 LABELS packaging)
endif()
