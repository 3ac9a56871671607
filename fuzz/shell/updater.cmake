# The update service's parsers of what the update server sends: the manifest, the signature file and the
# version in its trusted comment.
foreach(name fuzz_update_manifest fuzz_update_signature fuzz_update_trusted_comment)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE corvane_updater)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()
