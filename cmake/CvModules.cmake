# cv_module(NAME [DEPS mod...] [WIN_LIBS lib...])
#   Builds library cv_<NAME> from the *.cpp files of the calling folder. Files in its
#   win/ subfolder join only in the Windows build. A module with no portable source is
#   a Windows-only module and does not exist in the host build.
function(cv_module name)
  cmake_parse_arguments(M "" "" "DEPS;WIN_LIBS" ${ARGN})
  file(GLOB _portable CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_src ${_portable})
  if(CV_WIN)
    file(GLOB _win CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/*.cpp)
    list(APPEND _src ${_win})
  endif()
  if(NOT _src)
    return()
  endif()
  add_library(cv_${name} STATIC ${_src})
  target_include_directories(cv_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  foreach(d ${M_DEPS})
    # Resolved at generation time: a Windows-only module is simply absent in the host build.
    target_link_libraries(cv_${name} PUBLIC $<TARGET_NAME_IF_EXISTS:cv_${d}>)
  endforeach()
  if(CV_WIN AND M_WIN_LIBS)
    target_link_libraries(cv_${name} PUBLIC ${M_WIN_LIBS})
  endif()
  if(NOT CV_WIN)
    find_package(Threads REQUIRED)
    target_link_libraries(cv_${name} PUBLIC Threads::Threads)
  endif()
endfunction()

# cv_test(NAME [LIBS cv_x...] [PROPERTIES k v ...] [LOCKS lock...])
#   One GoogleTest program test_<NAME> from the *.cpp files of the calling folder
#   (files in win/ only in the Windows build). Runs under Wine in the Windows build.
#   LOCKS: the CTest resource locks every test of the program holds (test discovery
#   passes a property only one value, so the locks are set after the tests are listed).
function(cv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;WIN_LIBS;PROPERTIES;LOCKS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(CV_WIN)
    file(GLOB _win CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/*.cpp)
    list(APPEND _src ${_win})
  endif()
  if(NOT _src)
    return()
  endif()
  foreach(l ${T_LIBS})
    if(NOT TARGET ${l})
      return()   # a Windows-only module in the host build
    endif()
  endforeach()
  add_executable(test_${name} ${_src})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CV_WIN AND T_WIN_LIBS)
    target_link_libraries(test_${name} PRIVATE ${T_WIN_LIBS})
  endif()
  target_compile_definitions(test_${name} PRIVATE
      CV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  if(T_LOCKS)
    cv_discovered_tests_lock(test_${name} ${T_LOCKS})
  endif()
endfunction()

# cv_discovered_tests_lock(TARGET lock...)
#   Makes every test that gtest_discover_tests finds in TARGET hold all the given CTest
#   resource locks. Discovery passes a property only its first value, so the locks are set
#   by a file CTest includes after the discovered tests' own, which lists them in
#   <TARGET>_TESTS.
function(cv_discovered_tests_lock target)
  set(_locks_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
  file(WRITE ${_locks_file}
       "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK \"${ARGN}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_locks_file})
endfunction()

# cv_console_e2e_test(NAME SCRIPT [TIMEOUT s])
#   A native Python test script (SCRIPT, relative to the calling folder) against tunnelsvc
#   in console runs under Wine: in the management tests' prefix, whose user base the
#   seed_userbase program writes, one such test at a time. The script gets --wine-run,
#   --tunnelsvc, --seed, --prefix and --workdir (a folder of its own in the build tree).
function(cv_console_e2e_test name script)
  cmake_parse_arguments(E "" "TIMEOUT" "" ${ARGN})
  if(NOT CV_WIN OR NOT TARGET tunnelsvc)
    return()
  endif()
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 300)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script}
                   --wine-run ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
                   --tunnelsvc $<TARGET_FILE:tunnelsvc>
                   --seed $<TARGET_FILE:seed_userbase>
                   --prefix ${CMAKE_BINARY_DIR}/wineprefix-manager
                   --workdir ${CMAKE_CURRENT_BINARY_DIR}/e2e-run-${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${E_TIMEOUT} RESOURCE_LOCK corvane_port_9025)
endfunction()

# cv_standin_beside(TEST_TARGET STANDIN_TARGET FILE_NAME)
#   Copies a stand-in program into the folder of a test program under FILE_NAME (which may
#   name a subfolder, made when missing): a program started without an application name
#   is found there before anywhere else.
function(cv_standin_beside test standin file)
  if(NOT CV_WIN OR NOT TARGET ${test} OR NOT TARGET ${standin})
    return()
  endif()
  get_filename_component(_sub ${file} DIRECTORY)
  add_dependencies(${test} ${standin})
  add_custom_command(TARGET ${test} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${test}>/${_sub}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${standin}>
                             $<TARGET_FILE_DIR:${test}>/${file})
endfunction()
