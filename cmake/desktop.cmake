# What makes Vuredare a citizen of the desktop and of the shell once installed:
# the desktop entry, the icon theme's icons, AppStream metainfo, the batch
# tool's man page, and a Debian package of all of it.

set(desktop_dir ${CMAKE_SOURCE_DIR}/assets/desktop)

install(FILES ${desktop_dir}/${VUREDARE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop_dir}/${VUREDARE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the header's SVG as the scalable one, rendered at the theme's
# usual sizes by the same renderer the header uses.
add_executable(vuredare_render_icon ${CMAKE_SOURCE_DIR}/tools/render_icon.cpp)
target_link_libraries(vuredare_render_icon PRIVATE Qt6::Core Qt6::Gui Qt6::Svg)
set(icon_svg ${CMAKE_SOURCE_DIR}/assets/favicon.svg)
set(icon_pngs)
foreach(side 16 22 24 32 48 64 128 256 512)
  set(png ${CMAKE_BINARY_DIR}/icons/hicolor/${side}x${side}/apps/${VUREDARE_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/hicolor/${side}x${side}/apps
    COMMAND vuredare_render_icon ${icon_svg} ${side} ${png}
    DEPENDS vuredare_render_icon ${icon_svg}
    COMMENT "Rendering the ${side}x${side} icon" VERBATIM)
  list(APPEND icon_pngs ${png})
endforeach()
add_custom_target(vuredare_icons ALL DEPENDS ${icon_pngs})
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VUREDARE_APP_ID}.svg)

# The man page is made from the batch tool's own --help and --version.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_page ${CMAKE_BINARY_DIR}/man/vuredare-batch.1)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
            "--name=turn height maps and photos into normal maps" --output=${man_page} $<TARGET_FILE:vuredare-batch>
    DEPENDS vuredare-batch
    COMMENT "Generating the vuredare-batch man page" VERBATIM)
  add_custom_target(vuredare_man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: vuredare-batch.1 is not made (install help2man for the man page)")
endif()

# cpack -G DEB: the libraries the binaries link come from dpkg-shlibdeps; the
# packages they load at run time (plugins, drivers, fonts) are the ones marked
# "runtime" in tools/packages.txt, and those marked "recommended" are
# recommended.
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/packages.txt package_lines)
set(runtime_packages)
set(recommended_packages)
foreach(line IN LISTS package_lines)
  if(line MATCHES "^([a-z0-9.+-]+)[ \t]+#[ \t]*runtime")
    list(APPEND runtime_packages ${CMAKE_MATCH_1})
  elseif(line MATCHES "^([a-z0-9.+-]+)[ \t]+#[ \t]*recommended")
    list(APPEND recommended_packages ${CMAKE_MATCH_1})
  endif()
endforeach()
list(JOIN runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN recommended_packages ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)

set(CPACK_PACKAGE_NAME vuredare)
set(CPACK_PACKAGE_VENDOR Vuredare)
set(CPACK_PACKAGE_CONTACT "Vuredare developers <vuredare@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn height maps and photos into normal maps")
set(CPACK_PACKAGE_DESCRIPTION
    "Vuredare turns a grey height map, or a colour photograph, into a tangent-space normal map, previews it four ways and exports PNG files. vuredare-batch converts files and folders without a display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
