# Stages the page: every file under ui/ is copied to BUILD/ui/ (the page exactly
# as embedded), with the build-time tokens filled into .html/.css/.js files and
# every other file copied byte for byte. Then embed_assets compresses the staged
# files into a generated table, compiled into the corvane_page_assets target.
#
# Needs: the embed_assets tool target, cmake/settings.cmake already included.
set(CORVANE_UI_SOURCE_DIR ${PROJECT_SOURCE_DIR}/ui)
set(CORVANE_UI_STAGE_DIR ${CMAKE_BINARY_DIR}/ui)

# The token values go through a generated script so that quotes and
# semicolons in them never pass through a command line.
set(_page_tokens_file ${CMAKE_BINARY_DIR}/generated/page_tokens.cmake)
file(CONFIGURE OUTPUT ${_page_tokens_file} CONTENT
"set(TOKEN_ALLOWED_HOSTS_JSON [==[${CORVANE_ALLOWED_HOSTS_JSON}]==])
set(TOKEN_HOME_URL [==[${CORVANE_HOME_URL}]==])
set(TOKEN_SERVICE_HOST [==[${CORVANE_SERVICE_HOST}]==])
")

file(GLOB_RECURSE _ui_files RELATIVE ${CORVANE_UI_SOURCE_DIR} CONFIGURE_DEPENDS
     LIST_DIRECTORIES false ${CORVANE_UI_SOURCE_DIR}/*)
list(SORT _ui_files)

# Drop staged files whose source is gone, so BUILD/ui never serves a stale file.
file(GLOB_RECURSE _staged_files RELATIVE ${CORVANE_UI_STAGE_DIR} LIST_DIRECTORIES false ${CORVANE_UI_STAGE_DIR}/*)
foreach(f IN LISTS _staged_files)
  if(NOT f IN_LIST _ui_files)
    file(REMOVE ${CORVANE_UI_STAGE_DIR}/${f})
  endif()
endforeach()

set(_staged_outputs "")
foreach(f IN LISTS _ui_files)
  set(_in ${CORVANE_UI_SOURCE_DIR}/${f})
  set(_out ${CORVANE_UI_STAGE_DIR}/${f})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${_in} -DOUT=${_out} -DTOKENS=${_page_tokens_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/stage_page_file.cmake
    DEPENDS ${_in} ${_page_tokens_file} ${PROJECT_SOURCE_DIR}/cmake/stage_page_file.cmake
    COMMENT "Staging ui/${f}"
    VERBATIM)
  list(APPEND _staged_outputs ${_out})
endforeach()

set(_ui_list_file ${CMAKE_BINARY_DIR}/generated/page_files.txt)
list(JOIN _ui_files "\n" _ui_list_text)
file(CONFIGURE OUTPUT ${_ui_list_file} CONTENT "${_ui_list_text}\n")

set(_assets_cpp ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
add_custom_command(
  OUTPUT ${_assets_cpp}
  COMMAND embed_assets ${CORVANE_UI_STAGE_DIR} ${_ui_list_file} ${_assets_cpp}
  DEPENDS embed_assets ${_staged_outputs} ${_ui_list_file}
  COMMENT "Compressing the staged page into the asset table"
  VERBATIM)

add_custom_target(corvane_page ALL DEPENDS ${_staged_outputs})
add_library(corvane_page_assets STATIC ${_assets_cpp})
target_include_directories(corvane_page_assets PUBLIC ${PROJECT_SOURCE_DIR}/src/lib)
add_dependencies(corvane_page_assets corvane_page)
