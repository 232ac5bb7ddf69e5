# The optional parts of the build (the assay program, probebench, the tests and
# the benchmarks) and the dependencies each needs. Every part takes AUTO (the
# default), ON or OFF:
#   AUTO  built when its dependencies are found, otherwise left out with one
#         configure message saying what is missing;
#   ON    built, and a missing dependency stops the configuration;
#   OFF   not built, and its dependencies are not looked for.
# After this file ASSAY_WITH_<PART> (CLI, PROBEBENCH, TESTS, BENCHMARKS) says
# what is built, and ASSAY_WITH_TESTS_OF_<GROUP> which test groups with their
# own dependencies are.

function(assay_part part doc)
  set(${part} AUTO CACHE STRING "${doc}: AUTO (when its dependencies are found), ON or OFF")
  set_property(CACHE ${part} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# assay_part_wanted(<part> <out>): whether to look for the part's dependencies.
function(assay_part_wanted part out)
  string(TOUPPER "${${part}}" value)
  if(value STREQUAL "AUTO" OR ${part})
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# assay_part_decide(<switch> <out> <what> [MISSING <dependency>...]): sets <out>
# to ON or OFF from the cache variable <switch> and the dependencies found
# missing; <what> names the part in messages.
function(assay_part_decide switch out what)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "MISSING")
  assay_part_wanted(${switch} wanted)
  string(TOUPPER "${${switch}}" value)
  if(NOT wanted)
    set(${out} OFF PARENT_SCOPE)
  elseif(NOT arg_MISSING)
    set(${out} ON PARENT_SCOPE)
  else()
    list(JOIN arg_MISSING ", " missing)
    if(value STREQUAL "AUTO")
      message(STATUS "assaycore: not building ${what}, not found: ${missing} "
                     "(install, or set ${switch}=OFF to skip the search)")
      set(${out} OFF PARENT_SCOPE)
    else()
      message(FATAL_ERROR "${switch} is ON, but what ${what} need was not found: ${missing} "
                          "(install, or set ${switch}=AUTO or OFF)")
    endif()
  endif()
endfunction()

assay_part(ASSAY_BUILD_CLI "Build the assay command-line program")
assay_part(ASSAY_BUILD_PROBEBENCH "Build the probebench desktop program")
assay_part(ASSAY_BUILD_TESTS "Build the test suite")
assay_part(ASSAY_BUILD_BENCHMARKS "Build the benchmarks")

# assay: CLI11, toml++ and nlohmann-json (header-only, Debian: libcli11-dev,
# libtomlplusplus-dev, nlohmann-json3-dev) and cpp-httplib for assay view
# (Debian: libcpp-httplib-dev, a shared library found with pkg-config).
set(missing "")
assay_part_wanted(ASSAY_BUILD_CLI wanted)
if(wanted)
  find_package(CLI11 QUIET)
  find_package(tomlplusplus QUIET)
  find_package(nlohmann_json QUIET)
  if(NOT CLI11_FOUND)
    list(APPEND missing "CLI11 (libcli11-dev)")
  endif()
  if(NOT tomlplusplus_FOUND)
    list(APPEND missing "toml++ (libtomlplusplus-dev)")
  endif()
  if(NOT nlohmann_json_FOUND)
    list(APPEND missing "nlohmann-json (nlohmann-json3-dev)")
  endif()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ASSAY_HTTPLIB QUIET IMPORTED_TARGET GLOBAL cpp-httplib)
  endif()
  if(NOT ASSAY_HTTPLIB_FOUND)
    list(APPEND missing "cpp-httplib (libcpp-httplib-dev)")
  endif()
endif()
assay_part_decide(ASSAY_BUILD_CLI ASSAY_WITH_CLI "the assay program" MISSING ${missing})

# probebench: the FLTK header and shared library alone. libfltk.so brings its
# own X11 dependencies, and the packaged FLTK CMake files pull in static helper
# libraries the program does not use.
set(missing "")
assay_part_wanted(ASSAY_BUILD_PROBEBENCH wanted)
if(wanted)
  find_path(FLTK_INCLUDE_DIR FL/Fl.H)
  find_library(FLTK_LIBRARY fltk)
  if(NOT FLTK_INCLUDE_DIR OR NOT FLTK_LIBRARY)
    list(APPEND missing "FLTK (libfltk1.3-dev)")
  endif()
endif()
assay_part_decide(ASSAY_BUILD_PROBEBENCH ASSAY_WITH_PROBEBENCH "probebench" MISSING ${missing})

set(missing "")
assay_part_wanted(ASSAY_BUILD_BENCHMARKS wanted)
if(wanted)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND missing "Google Benchmark (libbenchmark-dev)")
  endif()
endif()
assay_part_decide(ASSAY_BUILD_BENCHMARKS ASSAY_WITH_BENCHMARKS "the benchmarks" MISSING ${missing})

# The tests need GoogleTest; some groups need more. With ASSAY_BUILD_TESTS=ON
# every group of the built parts is required, so that a missing tool cannot
# silently shrink the suite.
set(missing "")
assay_part_wanted(ASSAY_BUILD_TESTS wanted)
if(wanted)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND missing "GoogleTest (libgtest-dev)")
  endif()
endif()
assay_part_decide(ASSAY_BUILD_TESTS ASSAY_WITH_TESTS "the tests" MISSING ${missing})

set(ASSAY_WITH_TESTS_OF_CLI OFF)
set(ASSAY_WITH_TESTS_OF_PROBEBENCH OFF)
set(ASSAY_WITH_TESTS_OF_TOOLS OFF)
if(ASSAY_WITH_TESTS)
  # The data generator's test regenerates the atomic tables from Debian's xraydb
  # and xraylib; another compares the cross sections with xraydb's Chantler tables.
  set(missing "")
  # Debian's modules belong to the system's interpreter, whatever python3 is first on PATH.
  set(ASSAY_PYTHON3 /usr/bin/python3 CACHE FILEPATH "Python 3 with xraydb and xraylib")
  execute_process(COMMAND ${ASSAY_PYTHON3} -c "import xraydb, xraylib"
                  RESULT_VARIABLE python_modules_status OUTPUT_QUIET ERROR_QUIET)
  if(NOT python_modules_status EQUAL 0)
    list(APPEND missing "${ASSAY_PYTHON3} with xraydb and xraylib (python3-xraydb, python3-xraylib)")
  endif()
  assay_part_decide(ASSAY_BUILD_TESTS ASSAY_WITH_TESTS_OF_TOOLS "the tests against xraydb"
                    MISSING ${missing})

  if(ASSAY_WITH_CLI)
    set(missing "")
    find_program(RSVG_CONVERT rsvg-convert)
    if(NOT RSVG_CONVERT)
      list(APPEND missing "rsvg-convert (librsvg2-bin)")
    endif()
    assay_part_decide(ASSAY_BUILD_TESTS ASSAY_WITH_TESTS_OF_CLI "the tests of assay"
                      MISSING ${missing})
  endif()

  if(ASSAY_WITH_PROBEBENCH)
    # Window tests on a private X display, driven by xdotool, screenshots by ImageMagick.
    set(missing "")
    find_package(X11 QUIET)
    if(NOT X11_FOUND)
      list(APPEND missing "Xlib (libx11-dev)")
    endif()
    foreach(tool Xvfb xdotool xwininfo import)
      string(TOUPPER "ASSAY_${tool}_PROGRAM" tool_var)
      find_program(${tool_var} ${tool})
      if(NOT ${tool_var})
        list(APPEND missing "${tool}")
      endif()
    endforeach()
    assay_part_decide(ASSAY_BUILD_TESTS ASSAY_WITH_TESTS_OF_PROBEBENCH "the tests of probebench"
                      MISSING ${missing})
  endif()
endif()
unset(missing)
unset(wanted)
