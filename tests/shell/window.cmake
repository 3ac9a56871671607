# The window's tests: the asset scheme, the navigation rules and the grant without a window (every build),
# and the real window under Xvfb driven through WebDriver (the plain build only: WebKit under the
# sanitizers is not worth its cost).
if(NOT TARGET corvane_shell_core)
  return()
endif()

foreach(stem assets_test policy_test)
  set(name shell_${stem})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
  target_link_libraries(${name} PRIVATE corvane_shell_core GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE CORVANE_ASSETS_ROOT="${CORVANE_ASSETS_ROOT}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
endforeach()

# The context menu's choice of items needs the web view's types, and so the window's library.
add_executable(shell_context_menu_test ${CMAKE_CURRENT_SOURCE_DIR}/context_menu_test.cpp)
target_link_libraries(shell_context_menu_test PRIVATE corvane_shell GTest::gtest GTest::gtest_main)
gtest_discover_tests(shell_context_menu_test DISCOVERY_TIMEOUT 120)

# Without a display the program says so and ends with 101, whatever its command line holds.
add_test(NAME shell_no_display
  COMMAND env -u DISPLAY -u WAYLAND_DISPLAY ${CMAKE_CURRENT_SOURCE_DIR}/no_display.sh $<TARGET_FILE:corvane>)

find_program(CORVANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CORVANE_XVFB_RUN xvfb-run)
find_program(CORVANE_DBUS_RUN_SESSION dbus-run-session)
find_program(CORVANE_WEBDRIVER WebKitWebDriver)
if(NOT CORVANE_SANITIZE AND CORVANE_SYSTEM_PYTHON AND CORVANE_XVFB_RUN AND CORVANE_DBUS_RUN_SESSION
   AND CORVANE_WEBDRIVER)
  add_test(NAME shell_window_e2e
    COMMAND ${CORVANE_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${CORVANE_DBUS_RUN_SESSION} --
            ${CORVANE_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/window_e2e.py
            --app $<TARGET_FILE:corvane-e2e> --release $<TARGET_FILE:corvane>
            --driver ${CORVANE_WEBDRIVER} --out ${CMAKE_BINARY_DIR}/shell-e2e)
  set_tests_properties(shell_window_e2e PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
