# The terminal in a browser (ptsim run --web): cpp-httplib and nlohmann-json
# from Debian, and the page's files built into the binary. Host builds only;
# included by emulator/CMakeLists.txt.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
find_package(nlohmann_json 3 REQUIRED)

set(_page ${CMAKE_CURRENT_SOURCE_DIR}/web/page)
set(_page_files ${_page}/index.html ${_page}/page.css ${_page}/page.js ${_page}/favicon.svg)
set(_assets ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp)
add_custom_command(
  OUTPUT ${_assets}
  COMMAND ${CMAKE_COMMAND} -DOUT=${_assets} "-DFILES=${_page_files}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/web/assets.cmake
  DEPENDS ${_page_files} ${CMAKE_CURRENT_SOURCE_DIR}/web/assets.cmake
  COMMENT "ptsim: the page's files"
  VERBATIM)

add_library(ptsim_web STATIC web/web_server.cpp web/live.cpp ${_assets})
target_link_libraries(ptsim_web PUBLIC ptsim_core PRIVATE PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
target_include_directories(ptsim_web PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(ptsim_web PRIVATE ${PT_WARNINGS})
set_source_files_properties(${_assets} PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(ptsim PRIVATE ptsim_web)
target_compile_definitions(ptsim PRIVATE PTSIM_HAVE_WEB=1)
set(PTSIM_HAVE_WEB ON PARENT_SCOPE)
