# Compiles the stand-in's page files into the stand-in: page_files.cpp holds
# each file of this folder (but this script) as a byte array.
if(CMAKE_SCRIPT_MODE_FILE)
  # Run at build time: cmake -DOUT=<file> -DFILES=<a;b;...> -P embed.cmake
  set(code "// Generated from tools/standin/page by embed.cmake.\n#include \"page_routes.h\"\nnamespace standin {\n")
  set(table "")
  set(index 0)
  foreach(file IN LISTS FILES)
    get_filename_component(name "${file}" NAME)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND code "static const unsigned char file${index}[] = {${bytes}0};\n")
    string(APPEND table "  {\"${name}\", file${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND code "extern const PageFile kPageFiles[] = {\n${table}};\nextern const size_t kPageFileCount = ${index};\n}  // namespace standin\n")
  file(WRITE "${OUT}" "${code}")
  return()
endif()

file(GLOB STANDIN_PAGE_FILES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.htm ${CMAKE_CURRENT_LIST_DIR}/*.js ${CMAKE_CURRENT_LIST_DIR}/*.css)
set(STANDIN_PAGE_CPP ${CMAKE_CURRENT_BINARY_DIR}/page_files.cpp)
add_custom_command(OUTPUT ${STANDIN_PAGE_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${STANDIN_PAGE_CPP} "-DFILES=${STANDIN_PAGE_FILES}" -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${STANDIN_PAGE_FILES} ${CMAKE_CURRENT_LIST_FILE}
  VERBATIM)
target_sources(standin PRIVATE ${STANDIN_PAGE_CPP})
