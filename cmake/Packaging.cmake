# Installing Gridtruth, for one user or for the whole system, and the Debian package.
#
# GRIDTRUTH_INSTALL_LAYOUT "user" (the default): `cmake --install BUILD --strip` puts the modules in
# the user's own plug-in folders, the measure tool in ~/.local/bin and its manual page in
# ~/.local/share/man, where man finds it for a tool on the PATH there; `cmake --build BUILD --target
# uninstall` takes them away again. "system": the folders Debian's own plug-in packages use, under
# CMAKE_INSTALL_PREFIX (/usr), with the manual page, the README and the copyright file; what
# `cpack -G DEB` packages.
set(GRIDTRUTH_INSTALL_LAYOUT "user" CACHE STRING "Install for one user (user) or for the system (system)")
set_property(CACHE GRIDTRUTH_INSTALL_LAYOUT PROPERTY STRINGS user system)

if(GRIDTRUTH_INSTALL_LAYOUT STREQUAL "user")
    set(GRIDTRUTH_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where cmake --install puts Gridtruth.vst3")
    set(GRIDTRUTH_CLAP_INSTALL_DIR "$ENV{HOME}/.clap" CACHE PATH "Where cmake --install puts Gridtruth.clap")
    set(GRIDTRUTH_LV2_INSTALL_DIR "$ENV{HOME}/.lv2" CACHE PATH "Where cmake --install puts Gridtruth.lv2")
    set(GRIDTRUTH_TOOL_INSTALL_DIR "$ENV{HOME}/.local/bin" CACHE PATH "Where cmake --install puts gridtruth-measure")
    set(GRIDTRUTH_MAN_INSTALL_DIR "$ENV{HOME}/.local/share/man" CACHE PATH
        "Where cmake --install puts the manual page of gridtruth-measure (in man1)")
elseif(GRIDTRUTH_INSTALL_LAYOUT STREQUAL "system")
    # Relative to the prefix; LV2, VST3 and CLAP hosts on Debian search /usr/lib/<format> whatever
    # the architecture, so these folders have no multiarch part.
    set(GRIDTRUTH_VST3_INSTALL_DIR "lib/vst3")
    set(GRIDTRUTH_CLAP_INSTALL_DIR "lib/clap")
    set(GRIDTRUTH_LV2_INSTALL_DIR "lib/lv2")
    set(GRIDTRUTH_TOOL_INSTALL_DIR "bin")
    set(GRIDTRUTH_MAN_INSTALL_DIR "share/man")
else()
    message(FATAL_ERROR "GRIDTRUTH_INSTALL_LAYOUT is user or system, not '${GRIDTRUTH_INSTALL_LAYOUT}'")
endif()

# The binaries are installed as targets, so `cmake --install --strip` and the package strip them;
# the build folder keeps its symbols for debugging.
install(TARGETS Gridtruth_VST3
        LIBRARY DESTINATION "${GRIDTRUTH_VST3_INSTALL_DIR}/Gridtruth.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux")
install(TARGETS Gridtruth_CLAP LIBRARY DESTINATION "${GRIDTRUTH_CLAP_INSTALL_DIR}")
install(TARGETS Gridtruth_LV2 LIBRARY DESTINATION "${GRIDTRUTH_LV2_INSTALL_DIR}/Gridtruth.lv2")
install(FILES "${CMAKE_BINARY_DIR}/lv2-ttl/manifest.ttl" "${CMAKE_BINARY_DIR}/lv2-ttl/dsp.ttl"
              "${CMAKE_BINARY_DIR}/lv2-ttl/ui.ttl"
        DESTINATION "${GRIDTRUTH_LV2_INSTALL_DIR}/Gridtruth.lv2")
install(TARGETS gridtruth-measure RUNTIME DESTINATION "${GRIDTRUTH_TOOL_INSTALL_DIR}")

# The manual page is the tool's own --help, so the two never disagree. Debian's package needs it;
# a user's build without help2man says so and installs the tool without it.
find_program(GRIDTRUTH_HELP2MAN help2man)
find_program(GRIDTRUTH_GZIP gzip)
if(GRIDTRUTH_HELP2MAN AND GRIDTRUTH_GZIP)
    set(manual "${CMAKE_BINARY_DIR}/man/gridtruth-measure.1")
    add_custom_command(OUTPUT "${manual}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
        COMMAND "${GRIDTRUTH_HELP2MAN}" --no-info --version-string=${PROJECT_VERSION}
                "--name=measure how far the hits of a recorded take land from the beat grid"
                --section=1 --output=${manual} $<TARGET_FILE:gridtruth-measure>
        COMMAND "${GRIDTRUTH_GZIP}" -9nf "${manual}"
        DEPENDS gridtruth-measure
        VERBATIM)
    add_custom_target(gridtruth-manual ALL DEPENDS "${manual}.gz")
    install(FILES "${manual}.gz" DESTINATION "${GRIDTRUTH_MAN_INSTALL_DIR}/man1")
elseif(GRIDTRUTH_INSTALL_LAYOUT STREQUAL "system")
    message(FATAL_ERROR "help2man and gzip make the package's manual page: apt-get install help2man gzip")
else()
    message(STATUS "help2man not found: cmake --install puts gridtruth-measure in place without its manual page "
                   "(apt-get install help2man, then configure again)")
endif()

if(GRIDTRUTH_INSTALL_LAYOUT STREQUAL "system")
    include(GNUInstallDirs)
    set(doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/gridtruth")
    set(GRIDTRUTH_PACKAGE_MAINTAINER "Quorvane <packages@quorvane.example>" CACHE STRING "Maintainer field of the Debian package")
    # Debian's changelog of a native package; its date follows SOURCE_DATE_EPOCH when that is set.
    string(TIMESTAMP GRIDTRUTH_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file(packaging/changelog.in "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
    add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        COMMAND "${GRIDTRUTH_GZIP}" -9nf "${CMAKE_BINARY_DIR}/packaging/changelog"
        DEPENDS "${CMAKE_SOURCE_DIR}/packaging/changelog.in"
        VERBATIM)
    add_custom_target(gridtruth-package-files ALL DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog.gz")

    install(FILES README.md packaging/copyright "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${doc_dir}")
    # The README links to these pages and shows their pictures; beside it, the links resolve.
    install(DIRECTORY docs/ DESTINATION "${doc_dir}/docs" FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME gridtruth)
    set(CPACK_PACKAGE_VENDOR "Quorvane")
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGE_CONTACT "${GRIDTRUTH_PACKAGE_MAINTAINER}")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Without libcurl the plug-in works as before and only skips the update check and the ping.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio plug-in that measures how far played hits land from the beat grid")
    # CPack puts the summary in front of this and indents it as Debian's control file wants.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Gridtruth measures every hit played along to the click (MIDI notes, audio
transients, or both) against the host's 1/4, 1/8 or 1/16 grid and tells the
musician which recording latency to enter in the DAW, or how far to shift a
recorded track. Audio and MIDI pass through untouched.

This package holds the VST3, CLAP and LV2 plug-ins and gridtruth-measure,
which reads a recorded WAV or MIDI take the same way.")
    include(CPack)
endif()

# Uninstall for a user's own build: removes what the last `cmake --install` wrote, as listed in its
# manifest, and leaves the user's own data.
add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" -D "GRIDTRUTH_INSTALL_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt"
            -P "${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake"
    VERBATIM)
