# The fuzz tree (CV_FUZZ=ON): the portable library built by clang with libFuzzer's
# coverage instrumentation, AddressSanitizer and UBSan, and the fuzz targets of tests/fuzz.
# tests/fuzz/run.sh configures, builds and runs it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz tree needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()
if(WIN32)
  message(FATAL_ERROR "The fuzz tree is a native build")
endif()
# Optimised enough to run fast, with the debug information that makes a finding's stack
# readable; assertions stay on.
add_compile_options(-O1 -g)

add_custom_target(fuzz_targets)

# cv_fuzz_target(NAME [LIBS cv_x...] [SOURCES file...])
#   One libFuzzer program fuzz_<NAME> from targets/<NAME>.cpp of the calling folder (plus
#   any SOURCES), whose seed corpus is the folder corpus/<NAME>/ and whose dictionary, when
#   there is one, dict/<NAME>.dict. run.sh runs every target the build lists in
#   fuzz_targets.txt.
function(cv_fuzz_target name)
  cmake_parse_arguments(F "" "" "LIBS;SOURCES" ${ARGN})
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${_dir}/corpus/${name})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${_dir}/corpus/${name}")
  endif()
  add_executable(fuzz_${name} ${_dir}/targets/${name}.cpp ${F_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets fuzz_${name})
  set(_dict "")
  if(EXISTS ${_dir}/dict/${name}.dict)
    set(_dict ${_dir}/dict/${name}.dict)
  endif()
  # One line per target: name, program, seed corpus, dictionary (or "-").
  if(NOT _dict)
    set(_dict "-")
  endif()
  set_property(GLOBAL APPEND PROPERTY CV_FUZZ_LIST
               "${name}\t$<TARGET_FILE:fuzz_${name}>\t${_dir}/corpus/${name}\t${_dict}")
endfunction()

# Writes the list of targets for run.sh; called once, after the last cv_fuzz_target.
function(cv_fuzz_write_list)
  get_property(_lines GLOBAL PROPERTY CV_FUZZ_LIST)
  list(JOIN _lines "\n" _text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${_text}\n")
endfunction()
