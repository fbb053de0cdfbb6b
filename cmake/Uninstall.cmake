# Removes exactly the files the last `cmake --install` of this build wrote (its install manifest),
# then the plug-in bundles' folders it leaves empty. The user's capture slots, settings and ping
# marker are not installed files and stay. Like the install, it honours DESTDIR, which the manifest
# leaves out.
# Usage: cmake -D GRIDTRUTH_INSTALL_MANIFEST=BUILD/install_manifest.txt -P Uninstall.cmake
if(NOT EXISTS "${GRIDTRUTH_INSTALL_MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: ${GRIDTRUTH_INSTALL_MANIFEST} does not exist (run cmake --install first).")
endif()

file(STRINGS "${GRIDTRUTH_INSTALL_MANIFEST}" installed)
foreach(listed IN LISTS installed)
    set(file "$ENV{DESTDIR}${listed}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    else()
        message(STATUS "Already gone: ${file}")
    endif()

    # A bundle is a folder of its own (Gridtruth.vst3/Contents/x86_64-linux, Gridtruth.lv2): take
    # away what became empty, up to and including the bundle, never the folder it was installed in.
    get_filename_component(folder "${file}" DIRECTORY)
    while(folder MATCHES "/Gridtruth\\.(vst3|lv2)(/|$)" AND IS_DIRECTORY "${folder}")
        file(GLOB left "${folder}/*" "${folder}/.*")
        if(left)
            break()
        endif()
        file(REMOVE_RECURSE "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()

if(IS_ABSOLUTE "$ENV{XDG_CONFIG_HOME}")
    set(config "$ENV{XDG_CONFIG_HOME}")
else()
    set(config "$ENV{HOME}/.config")
endif()
message(STATUS "Gridtruth is uninstalled. Your own data stays where it is; delete it by hand if you wish:
    capture slots:         ${config}/Quorvane/Gridtruth/captures.json (and captures.json.lock, captures.json.damaged*)
    update-check settings: $ENV{HOME}/Quorvane/Gridtruth.settings
    usage ping marker:     ${config}/Quorvane/grth.ping")
