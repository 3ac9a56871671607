# The Debian package: the executable, the icons in the hicolor theme, the desktop entry and the AppStream
# metainfo, all named after the application's identifier. `cmake --build BUILD --target package` (or
# `make package` in the root) writes BUILD/corvane_<version>_<arch>.deb.
include(GNUInstallDirs)

set(CORVANE_APP_ID com.tessaline.app)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})

# PNG icons are rendered from the one SVG at build time, so the two can never drift apart.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${CMAKE_SOURCE_DIR}/icons/corvane.svg)
set(icon_pngs)
foreach(size 16 32 48 64 128 256 512)
  set(dir ${CMAKE_BINARY_DIR}/icons/${size}x${size})
  set(png ${dir}/${CORVANE_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(corvane_icons ALL DEPENDS ${icon_pngs})
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${CORVANE_APP_ID}.svg)

# Debian wants the changelog compressed and reproducible (no name or time stamp in the gzip header).
find_program(GZIP gzip REQUIRED)
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP} -9nc ${packaging_dir}/changelog > ${changelog_gz}
  DEPENDS ${packaging_dir}/changelog
  VERBATIM)
add_custom_target(corvane_changelog ALL DEPENDS ${changelog_gz})

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/${CORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/${CORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_dir}/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane)
install(FILES ${packaging_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME corvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tessaline)
set(CPACK_PACKAGE_CONTACT "Tessaline <support@corvane.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hashes one column of a contact list with SHA-256 or MD5")
# Lines of the extended description stay under 80 columns and none may begin with a dot, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION "Corvane by Tessaline (corvane.app) turns one column of a contact list (a CSV
file or an .xlsx, .xlsm, .xlsb, .xls or .ods workbook) into SHA-256 or MD5
hashes of its normalised values, so that the list can be shared for matching
without revealing the addresses or numbers. Everything happens on the user's
own computer.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessaline <support@corvane.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://corvane.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package test builds its own copy of the package with CPack; a sanitizer build is never packaged.
if(NOT CORVANE_SANITIZE AND NOT CORVANE_FUZZ)
  add_test(NAME package_deb
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_deb.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 300)
  add_test(NAME package_window
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_window.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_window PROPERTIES TIMEOUT 300)
endif()
