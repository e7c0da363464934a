# pravex_add_test(NAME n SOURCES s... [LIBS l...] [NO_MAIN] [TIMEOUT secs] [RUN_SERIAL])
#
# Builds one GoogleTest program and registers it with ctest. In the Windows build it runs under
# Wine in the build's prefix (cmake/wine-run.sh), which has a virtual display of its own, so
# dialogs work too.
# NO_MAIN leaves out gtest_main, for programs with a main of their own (e.g. ones that start
# themselves again as a second process).
function(pravex_add_test)
  cmake_parse_arguments(T "NO_MAIN;RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE gtest gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE gtest_main gmock)
  endif()
  if(TARGET testsupport AND NOT PRAVEX_NATIVE)
    target_link_libraries(${T_NAME} PRIVATE testsupport)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "PRAVEX_BUILD_DIR=${CMAKE_BINARY_DIR};PRAVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_RUN_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# One test program per tests/<dir>/test_*.cpp, named <dir>_<stem>; files named test_*_main.cpp
# bring their own main.
function(pravex_add_test_dir)
  cmake_parse_arguments(D "" "" "LIBS" ${ARGN})
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    if(src MATCHES "_main\\.cpp$")
      pravex_add_test(NAME ${dir}_${stem} SOURCES ${src} LIBS ${D_LIBS} NO_MAIN)
    else()
      pravex_add_test(NAME ${dir}_${stem} SOURCES ${src} LIBS ${D_LIBS})
    endif()
  endforeach()
endfunction()
