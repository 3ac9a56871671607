# The window, the asset scheme, the bridge and the dialog, opener and process services (corvane_shell),
# and the two executables: the released `corvane` and `corvane-e2e`, which lets WebDriver drive its window.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

# The built front end when there is one, else the stand-in page.
set(corvane_ui_dist ${CMAKE_SOURCE_DIR}/ui/dist)
if(EXISTS ${corvane_ui_dist}/index.html)
  set(corvane_assets_root ${corvane_ui_dist})
else()
  set(corvane_assets_root ${CMAKE_CURRENT_SOURCE_DIR}/standin)
endif()
set(CORVANE_ASSETS_ROOT ${corvane_assets_root} CACHE INTERNAL "the folder whose files are embedded")
file(GLOB_RECURSE corvane_asset_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${corvane_assets_root}/*)

set(corvane_gen ${CMAKE_CURRENT_BINARY_DIR}/shell_gen)
file(MAKE_DIRECTORY ${corvane_gen})
add_custom_command(
  OUTPUT ${corvane_gen}/window-icon.png
  COMMAND ${RSVG_CONVERT} -w 16 -h 16 -f png -o ${corvane_gen}/window-icon.png ${CMAKE_SOURCE_DIR}/icons/corvane.svg
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/corvane.svg
  VERBATIM)

# One resource bundle: the front end's files under /app (the only prefix the scheme serves), the shell's
# own page script and the window icon under /shell.
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app\">\n")
foreach(file ${corvane_asset_files})
  file(RELATIVE_PATH rel ${corvane_assets_root} ${file})
  string(APPEND xml "    <file alias=\"${rel}\">${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/shell\">\n")
string(APPEND xml "    <file alias=\"bridge.js\">${CMAKE_CURRENT_SOURCE_DIR}/bridge.js</file>\n")
string(APPEND xml "    <file alias=\"window-icon.png\">${corvane_gen}/window-icon.png</file>\n")
string(APPEND xml "  </gresource>\n</gresources>\n")
file(CONFIGURE OUTPUT ${corvane_gen}/assets.gresource.xml CONTENT "${xml}")
add_custom_command(
  OUTPUT ${corvane_gen}/assets_resource.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name corvane_assets
          --target=${corvane_gen}/assets_resource.c ${corvane_gen}/assets.gresource.xml
  DEPENDS ${corvane_gen}/assets.gresource.xml ${corvane_asset_files} ${CMAKE_CURRENT_SOURCE_DIR}/bridge.js
          ${corvane_gen}/window-icon.png
  VERBATIM)

# The parts that need no window (asset lookup, navigation rules, grant), testable without a display.
add_library(corvane_shell_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/assets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/policy.cpp
  ${corvane_gen}/assets_resource.c)
target_include_directories(corvane_shell_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(corvane_shell_core PUBLIC PkgConfig::GTK3 corvane_common)
# The generated resource source trips -Wextra's checks on its own tables.
set_source_files_properties(${corvane_gen}/assets_resource.c PROPERTIES COMPILE_OPTIONS "-w")

set(corvane_shell_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/launch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bridge.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/services.cpp)

function(corvane_shell_library name automation)
  add_library(${name} STATIC ${corvane_shell_sources})
  target_link_libraries(${name} PUBLIC corvane_shell_core corvane_app PkgConfig::WEBKIT PkgConfig::GTK3)
  target_compile_definitions(${name} PRIVATE CORVANE_AUTOMATION=${automation})
  if(TARGET corvane_updater)
    target_link_libraries(${name} PUBLIC corvane_updater)
    target_compile_definitions(${name} PRIVATE CORVANE_HAVE_UPDATER=1)
  endif()
endfunction()
corvane_shell_library(corvane_shell 0)
corvane_shell_library(corvane_shell_e2e 1)
