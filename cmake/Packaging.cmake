# What an install carries besides the programs (their manual pages, the README and the
# copyright notice), and the Debian package that scripts/package makes of it with CPack:
#   cpack -G DEB   (in a configured and built tree; the .deb lands in the tree's top)
# Included at the end of the top-level CMakeLists.txt, once every program is defined.

include(GNUInstallDirs)

# The programs this project builds, each with a manual page. A program that takes options
# has its page made from its own --help and --version by help2man, with what those
# cannot say in docs/man/<program>.h2m; the panel, which takes none, has docs/man/kzd-panel.1.
set(kzd_programs kzd-panel kzd-board-sim kzd-check kzd-report kzd-station)

# Manual pages and the changelog go in compressed, as Debian has them; gzip -n keeps the
# bytes the same from build to build.
function(kzd_compress source compressed)
    get_filename_component(directory ${compressed} DIRECTORY)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
        COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh ${source} ${compressed}
        DEPENDS ${source}
        VERBATIM)
endfunction()

set(kzd_man_pages)
foreach(program IN LISTS kzd_programs)
    if(NOT TARGET ${program})
        continue()
    endif()
    set(include ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
    set(page ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    if(EXISTS ${include})
        find_program(KZD_HELP2MAN help2man REQUIRED)
        set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
        add_custom_command(
            OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND ${KZD_HELP2MAN} --no-info --section=1 --include=${include}
                    --output=${page} $<TARGET_FILE:${program}>
            DEPENDS ${program} ${include}
            VERBATIM)
    elseif(NOT EXISTS ${page})
        message(WARNING "${program} has no manual page: write docs/man/${program}.h2m "
                        "(or docs/man/${program}.1 for a program without options)")
        continue()
    endif()
    kzd_compress(${page} ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    list(APPEND kzd_man_pages ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
endforeach()
add_custom_target(kzd-man-pages ALL DEPENDS ${kzd_man_pages})
install(FILES ${kzd_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(KZD_PACKAGE_MAINTAINER "KZD bench lab <kzd-bench-lab@example.org>"
    CACHE STRING "The Maintainer field of the Debian package: \"Name <address>\"")

# The package's documentation folder is named after the package, not the CMake project.
# Debian wants a changelog there: one entry for this version, dated by SOURCE_DATE_EPOCH
# when that is set, else by the configure.
set(kzd_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kzd-panel)
string(TIMESTAMP kzd_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog CONTENT
"kzd-panel (${PROJECT_VERSION}) unstable; urgency=medium

  * kzd-panel ${PROJECT_VERSION}, built from its source tree; its history is the
    project's git log.

 -- ${KZD_PACKAGE_MAINTAINER}  ${kzd_changelog_date}
")
kzd_compress(${PROJECT_BINARY_DIR}/doc/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_target(kzd-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${kzd_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package-copyright DESTINATION ${kzd_doc_dir}
        RENAME copyright)

# Everything the install takes from the build, without the tests: scripts/package builds
# this before cpack.
add_custom_target(kzd-package-contents)
foreach(program IN LISTS kzd_programs)
    if(TARGET ${program})
        add_dependencies(kzd-package-contents ${program})
    endif()
endforeach()
add_dependencies(kzd-package-contents kzd-man-pages kzd-changelog)

# --- the Debian package ----------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kzd-panel)
# The version is the project's; CPack takes it from project() as it is.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KZD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench test panel for the KZD audio amplifier board")
set(CPACK_PACKAGE_DESCRIPTION
    "A window that talks to the board's controller over a serial line
(19200 baud, 8N1), polls it every 100 ms, shows the supply voltages,
status flags and clip counts with pass and fail colours, and sends the
operator's commands and both channel levels. Also holds kzd-check, the
same checks without a window for test stations, burn-in logs and a record
per board; kzd-station, the operator's window at a production station
(several boards at once, a scanner drives it, a big verdict per board);
kzd-report, which turns burn-in logs into one HTML page with
charts; and kzd-board-sim, a simulated board on a pseudo-terminal for
trying the panel without hardware.")
# CPack installs with the prefix /usr into a staging DESTDIR, so what is worked out from
# the prefix at install time (the desktop entry's Exec) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KZD_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# <name>_<version>_<architecture>.deb, the architecture being dpkg's for this machine.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link (Qt; toml++ and libcrypto for kzd-check's limits
# files), found by dpkg-shlibdeps; besides, the window's font and the chart libraries
# kzd-report reads and embeds in its pages (plain files, which dpkg-shlibdeps cannot see).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libjs-dygraphs, libjs-chart.js")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
