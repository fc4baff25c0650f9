# kelvo_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [RESOURCE_LOCK <name>])
# One GoogleTest executable per subsystem. Under the Windows build the tests are discovered
# and run through the Wine wrapper (CMAKE_CROSSCOMPILING_EMULATOR) when ctest runs, so the
# build itself never needs a Wine prefix. RESOURCE_LOCK names shared state of the prefix (such
# as the registered server) that the program's tests must not use in parallel with others.
include(GoogleTest)
function(kelvo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${_props})
endfunction()
