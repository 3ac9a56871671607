# The update service: no GTK, so it builds and tests on its own.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(corvane_updater STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/manifest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/minisign.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/semver.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/updater.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/updater_fetch.cpp)
target_link_libraries(corvane_updater
  PUBLIC corvane_common
  PRIVATE PkgConfig::CURL PkgConfig::SODIUM nlohmann_json::nlohmann_json)
