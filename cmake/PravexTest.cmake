# pravex_add_test(NAME n SOURCES s... [LIBS l...] [NO_MAIN] [TIMEOUT secs] [RUN_SERIAL])
#
# Builds one GoogleTest program and registers it with ctest. In the Windows build it runs under
# Wine in the build's prefix (cmake/wine-run.sh), which has a virtual display of its own, so
# dialogs work too.
# NO_MAIN leaves out gtest_main, for programs with a main of their own (e.g. ones that start
# themselves again as a second process). Either way the program reports an exception of the
# product that escapes a test with the exception's text.
# TIMEOUT: a few times the program's normal run on a busy machine, so that a program that stalls
# fails within minutes; the default suits programs that normally finish within about ten
# seconds.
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
  # An exception of the product that escapes a test fails it with its text (tests/support).
  if(TARGET testsupport_exceptiontext AND NOT PRAVEX_NATIVE)
    target_sources(${T_NAME} PRIVATE $<TARGET_OBJECTS:testsupport_exceptiontext>)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "PRAVEX_BUILD_DIR=${CMAKE_BINARY_DIR};PRAVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_RUN_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# One test program per tests/<dir>/test_*.cpp, named <dir>_<stem>; files named test_*_main.cpp
# bring their own main. EXCEPT names files (test_x.cpp) that the folder registers itself;
# TIMEOUT is the folder's time-out per program (see pravex_add_test).
function(pravex_add_test_dir)
  cmake_parse_arguments(D "" "TIMEOUT" "LIBS;EXCEPT" ${ARGN})
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(timeout)
  if(D_TIMEOUT)
    set(timeout TIMEOUT ${D_TIMEOUT})
  endif()
  foreach(src ${sources})
    get_filename_component(file ${src} NAME)
    if(file IN_LIST D_EXCEPT)
      continue()
    endif()
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    if(src MATCHES "_main\\.cpp$")
      pravex_add_test(NAME ${dir}_${stem} SOURCES ${src} LIBS ${D_LIBS} NO_MAIN ${timeout})
    else()
      pravex_add_test(NAME ${dir}_${stem} SOURCES ${src} LIBS ${D_LIBS} ${timeout})
    endif()
  endforeach()
endfunction()
