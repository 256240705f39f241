# orvel_module(<target> DIR <folder> [DEPS <targets>...] [EXCLUDE <file names>...])
# A static library from every .cpp in <folder> (not recursive).
function(orvel_module target)
  cmake_parse_arguments(M "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${M_DIR}/*.cpp")
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC orvel_options ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE orvel_options ${M_DEPS})
  endif()
endfunction()

# A window test runs a browser engine that draws in software, in several processes of many
# threads: each takes this many of the job count's slots, so a full run does not starve them of
# the machine and their waits measure the product rather than the queue.
set(ORVEL_WINDOW_TEST_PROCESSORS 3)

# orvel_test(<name> LABEL <unit|integration|e2e> DIR <folder> [DEPS <targets>...]
#            [LOCK <resource> [LOCKED <gtest filter>]])
# One GoogleTest executable from every .cpp in <folder>, each test registered with CTest. With
# LOCK, the tests LOCKED names (all of them when it is left out) never run beside another test
# holding the same resource.
function(orvel_test name)
  cmake_parse_arguments(T "" "DIR;LABEL;LOCK;LOCKED" "DEPS" ${ARGN})
  if(NOT ORVEL_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${T_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE orvel_options ${T_DEPS} GTest::gmock GTest::gtest_main)
  # Every suite reaches the shared helpers as "support/...", linked to the fakes or not.
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    ORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(weight "")
  if(T_LABEL STREQUAL "e2e")
    set(weight PROCESSORS ${ORVEL_WINDOW_TEST_PROCESSORS})
  endif()
  set(discovery DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
  if(NOT T_LOCK)
    gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} ${weight} ${discovery})
    return()
  endif()
  if(NOT T_LOCKED)
    set(T_LOCKED "*")
  endif()
  gtest_discover_tests(${name} TEST_FILTER "${T_LOCKED}"
    PROPERTIES LABELS ${T_LABEL} ${weight} RESOURCE_LOCK ${T_LOCK} ${discovery})
  if(NOT T_LOCKED STREQUAL "*")
    gtest_discover_tests(${name} TEST_FILTER "-${T_LOCKED}"
      PROPERTIES LABELS ${T_LABEL} ${weight} ${discovery})
  endif()
endfunction()
