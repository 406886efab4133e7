# tolvane_library(NAME SOURCES ... [DEPS ...] [SYSTEM_LIBS ...])
#
# Every product library exists twice: NAME (the default build) and NAME_8bit, the same
# sources compiled with TOLVANE_8BIT for tolvane-static. DEPS name other tolvane
# libraries by their plain name; the 8-bit variant links their 8-bit variants.
set(TOLVANE_LIBRARIES "" CACHE INTERNAL "")

function(tolvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SYSTEM_LIBS" ${ARGN})
  foreach(variant "" "_8bit")
    set(target ${name}${variant})
    add_library(${target} STATIC ${ARG_SOURCES})
    # <tolvane/...> are the public headers (include/ and the generated version.h); the
    # library headers they include are found from src/, installed under include/tolvane/.
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tolvane>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    set(deps "")
    foreach(dep ${ARG_DEPS})
      list(APPEND deps ${dep}${variant})
    endforeach()
    target_link_libraries(${target} PUBLIC ${deps} ${ARG_SYSTEM_LIBS})
    if(variant STREQUAL "_8bit")
      target_compile_definitions(${target} PUBLIC TOLVANE_8BIT=1)
    endif()
  endforeach()
  set(TOLVANE_LIBRARIES ${TOLVANE_LIBRARIES} ${name} CACHE INTERNAL "")
endfunction()

# tolvane_test(NAME SOURCES ... LIBS ...): one GoogleTest executable, one CTest entry.
# With EIGHT_BIT the same test is built a second time against the 8-bit variants.
function(tolvane_test name)
  cmake_parse_arguments(ARG "EIGHT_BIT" "" "SOURCES;LIBS" ${ARGN})
  set(variants "")
  if(ARG_EIGHT_BIT)
    set(variants "_8bit")
  endif()
  foreach(variant "" ${variants})
    set(target ${name}${variant})
    add_executable(${target} ${ARG_SOURCES})
    set(libs "")
    foreach(lib ${ARG_LIBS})
      if(TARGET ${lib}${variant})
        list(APPEND libs ${lib}${variant})
      else()
        list(APPEND libs ${lib})
      endif()
    endforeach()
    target_link_libraries(${target} PRIVATE ${libs} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE
      TOLVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      TOLVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    if(variant STREQUAL "_8bit")
      target_compile_definitions(${target} PRIVATE TOLVANE_8BIT=1)
    endif()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()
