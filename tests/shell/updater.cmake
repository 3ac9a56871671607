# The update service's tests: every updater*_test.cpp is one program. They make their own keys,
# certificates and HTTPS server; the minisign and openssl commands check them against the real formats.
find_package(OpenSSL 3 REQUIRED COMPONENTS SSL Crypto)
pkg_check_modules(UPDATER_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_program(CORVANE_MINISIGN minisign)

add_library(corvane_updater_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/updater_test_support.cpp)
target_link_libraries(corvane_updater_test_support
  PUBLIC corvane_common OpenSSL::SSL OpenSSL::Crypto PkgConfig::UPDATER_TEST_SODIUM)

file(GLOB updater_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/updater*_test.cpp)
foreach(source ${updater_tests})
  get_filename_component(stem ${source} NAME_WE)
  set(name shell_${stem})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE corvane_updater corvane_updater_test_support
    nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    CORVANE_MINISIGN="${CORVANE_MINISIGN}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endforeach()
