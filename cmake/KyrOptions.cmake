# Warnings, sanitizers and helpers shared by every module.

# Compile and link pools are sized by the machine's memory rather than its core count, so that a
# full sanitized build never runs out. Measured peaks (ASan + UBSan, -O1, line tables only): the
# record-codec, export and gRPC-heavy translation units take 1.2-2.2 GiB each (up to 3 GiB for the
# client library's connection), every other target averages under 0.6 GiB per file. The heavy
# targets compile in a pool of their own (kyr_heavy_compiles), about mem / 3000 MiB jobs; the rest
# in about mem / 2000 MiB, so both pools together stay well inside memory while the light modules
# use the cores that a single memory-sized pool left idle. Test programs link in about
# mem / 8000 MiB.
cmake_host_system_information(RESULT kyr_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT kyr_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR kyr_compile_jobs "${kyr_mem_mib} / 2000")
math(EXPR kyr_heavy_compile_jobs "${kyr_mem_mib} / 3000")
math(EXPR kyr_link_jobs "${kyr_mem_mib} / 8000")
if(kyr_compile_jobs GREATER kyr_cores)
  set(kyr_compile_jobs ${kyr_cores})
endif()
# Several builds sharing one machine can cap their pools: -DKYR_COMPILE_JOBS=N -DKYR_LINK_JOBS=M
# (the heavy pool then takes at most N as well).
set(KYR_COMPILE_JOBS "" CACHE STRING "Parallel compile jobs (empty: sized by memory)")
set(KYR_LINK_JOBS "" CACHE STRING "Parallel link jobs (empty: sized by memory)")
if(KYR_COMPILE_JOBS)
  set(kyr_compile_jobs ${KYR_COMPILE_JOBS})
  if(kyr_heavy_compile_jobs GREATER KYR_COMPILE_JOBS)
    set(kyr_heavy_compile_jobs ${KYR_COMPILE_JOBS})
  endif()
endif()
if(KYR_LINK_JOBS)
  set(kyr_link_jobs ${KYR_LINK_JOBS})
endif()
if(kyr_compile_jobs LESS 2)
  set(kyr_compile_jobs 2)
endif()
if(kyr_heavy_compile_jobs LESS 1)
  set(kyr_heavy_compile_jobs 1)
endif()
if(kyr_link_jobs LESS 1)
  set(kyr_link_jobs 1)
endif()
# -DKYR_BUILD_GATE=<scripts/build-gate>: every compile and link starts through the gate, which
# admits a command when its memory claim fits beside the running ones, across every build that
# shares the gate's folder. The pools then only bound each build by the cores: the gate keeps the
# memory, so a build's heavy units can take the room its light ones left, and several builds can
# run side by side (scripts/test, .ci/run). The claims (MiB) are the measured sanitized averages
# of the heaviest targets of each kind: the heavy targets' units average 0.8-1.4 GiB (p90 2 GiB),
# the others' 0.4-0.7 GiB (p90 under 0.9 GiB); the optimised build needs about 85 % of that. As
# claims are averages, the gate also waits while the memory actually available, less the claims
# of the units just started, runs short.
set(KYR_BUILD_GATE "" CACHE FILEPATH "Admission gate for compiles and links (scripts/build-gate)")
set(KYR_GATE_CLAIM_COMPILE 650 CACHE STRING "Memory claim of one compile in the gate (MiB)")
set(KYR_GATE_CLAIM_HEAVY 1400 CACHE STRING "Memory claim of one heavy compile in the gate (MiB)")
set(KYR_GATE_CLAIM_LINK 1500 CACHE STRING "Memory claim of one link in the gate (MiB)")
if(KYR_BUILD_GATE)
  set(kyr_compile_jobs ${kyr_cores})
  set(kyr_heavy_compile_jobs ${kyr_cores})
  set(kyr_link_jobs ${kyr_cores})
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS kyr_compile=${kyr_compile_jobs}
             kyr_compile_heavy=${kyr_heavy_compile_jobs} kyr_link=${kyr_link_jobs})
set(CMAKE_JOB_POOL_COMPILE kyr_compile)
set(CMAKE_JOB_POOL_LINK kyr_link)
message(STATUS "Job pools: ${kyr_compile_jobs} compiles, ${kyr_heavy_compile_jobs} heavy compiles, ${kyr_link_jobs} links")

# kyr_heavy_compiles(<target>...)
# Moves the targets' compiles into the pool for translation units of 1.2 GiB and more.
function(kyr_heavy_compiles)
  foreach(t IN LISTS ARGN)
    if(TARGET ${t})
      set_property(TARGET ${t} PROPERTY JOB_POOL_COMPILE kyr_compile_heavy)
      if(KYR_BUILD_GATE)
        foreach(lang C CXX)
          set_property(TARGET ${t} PROPERTY ${lang}_COMPILER_LAUNCHER
                       ${KYR_BUILD_GATE} ${KYR_GATE_CLAIM_HEAVY} ${kyr_cache_launcher_${lang}})
        endforeach()
      endif()
    endif()
  endforeach()
endfunction()

# Debian's ccache, where installed, is the compiler launcher (unless one is set already, e.g. by
# the environment's CMAKE_CXX_COMPILER_LAUNCHER). -DKYR_CCACHE=OFF compiles without it.
option(KYR_CCACHE "Compile through ccache when it is installed" ON)
if(KYR_CCACHE)
  find_program(KYR_CCACHE_PROGRAM ccache)
  foreach(lang C CXX)
    if(KYR_CCACHE_PROGRAM AND NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${KYR_CCACHE_PROGRAM})
    endif()
  endforeach()
endif()
foreach(lang C CXX)
  set(kyr_cache_launcher_${lang} ${CMAKE_${lang}_COMPILER_LAUNCHER})
  if(KYR_BUILD_GATE)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${KYR_BUILD_GATE} ${KYR_GATE_CLAIM_COMPILE}
        ${kyr_cache_launcher_${lang}})
    set(CMAKE_${lang}_LINKER_LAUNCHER ${KYR_BUILD_GATE} ${KYR_GATE_CLAIM_LINK})
  endif()
endforeach()

add_library(kyr_warnings INTERFACE)
target_compile_options(kyr_warnings INTERFACE -Wall -Wextra)

if(KYR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

# Fuzzing (clang, libFuzzer): every translation unit carries the fuzzer's coverage hooks and
# AddressSanitizer + UndefinedBehaviorSanitizer; only the fuzz targets link the fuzzer's main.
if(KYR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KYR_FUZZ needs clang (libFuzzer): configure with the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS KYR_FUZZING)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    # <expected> and <source_location> of libstdc++ 12 need language support that clang gained
    # in 15 and 16: this folder stands in for them (see its headers).
    include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/fuzz/compat)
    # libstdc++ 12 answers std::is_constant_evaluated() with `if consteval` where the compiler
    # announces it, and clang 14 then keeps char_traits' constant-evaluation branch at run time:
    # every string copy, compare and find becomes a byte loop with a sanitizer check per byte
    # instead of memcpy/memcmp/memchr. Without the macro libstdc++ asks
    # __builtin_is_constant_evaluated(), which clang folds.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_if_consteval>)
  endif()
  add_custom_target(kyr_fuzz)
endif()

# kyr_fuzz_target(NAME <target> SOURCES ... DEPS ...)
# A libFuzzer program; its seed corpus is the folder corpus/<target> beside its source. Every
# target links the shared start-up (fuzz/fuzz_start.cpp), which runs it on its seeds before the
# first input. scripts/fuzz runs every target listed in ${CMAKE_BINARY_DIR}/kyr_fuzz_targets.txt.
function(kyr_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_start.cpp)
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS} kyr_warnings)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  add_dependencies(kyr_fuzz ${F_NAME})
  list(GET F_SOURCES 0 first)
  get_filename_component(dir ${first} DIRECTORY)
  target_compile_definitions(${F_NAME} PRIVATE "KYR_FUZZ_SEEDS=\"${dir}/corpus/${F_NAME}\"")
  file(APPEND ${CMAKE_BINARY_DIR}/kyr_fuzz_targets.txt
       "${F_NAME}\t${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}\t${dir}/corpus/${F_NAME}\n")
endfunction()

# kyr_module(NAME <target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [FUZZ_DEPS ...]
#            [SOURCES ...])
# One static library per module folder: every src/**/*.cpp, with include/ as its public include
# path. All of the module's tests/**/*_test.cpp link into one GoogleTest program <target>_tests,
# with the module, its dependencies, the TEST_DEPS (libraries only its tests need, also modules
# later in the build order, for round trips) and the static library <target>_test_support built
# from tests/support/*.cpp, which other modules' tests may link as well.
function(kyr_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs OR M_SOURCES)
    add_library(${M_NAME} STATIC ${srcs} ${M_SOURCES})
    target_include_directories(${M_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${M_NAME} PUBLIC ${M_PUBLIC_DEPS} PRIVATE kyr_warnings ${M_PRIVATE_DEPS})
  else()
    # Headers only, so far.
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${M_NAME} INTERFACE ${M_PUBLIC_DEPS} ${M_PRIVATE_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KYR_MODULE_LIBRARIES ${M_NAME})

  # Each fuzz/<name>_fuzz.cpp is a fuzz target <module>_<name>_fuzz, with the module, its private
  # dependencies and FUZZ_DEPS.
  if(KYR_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
    foreach(f IN LISTS fuzzers)
      get_filename_component(stem ${f} NAME_WE)
      kyr_fuzz_target(NAME ${M_NAME}_${stem} SOURCES ${f} DEPS ${M_NAME} ${M_PRIVATE_DEPS} ${M_FUZZ_DEPS})
    endforeach()
  endif()

  if(NOT KYR_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  set(support_target "")
  if(support)
    add_library(${M_NAME}_test_support STATIC ${support})
    target_include_directories(${M_NAME}_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${M_NAME}_test_support PUBLIC ${M_NAME} ${M_PRIVATE_DEPS} ${M_TEST_DEPS}
                          kyr_testing GTest::gtest GTest::gmock PRIVATE kyr_warnings)
    set(support_target ${M_NAME}_test_support)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    kyr_test(NAME ${M_NAME}_tests SOURCES ${tests}
             DEPS ${M_NAME} ${M_PRIVATE_DEPS} ${M_TEST_DEPS} ${support_target})
    target_include_directories(${M_NAME}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
endfunction()

# kyr_test(NAME <target> SOURCES ... DEPS ...)
# A GoogleTest program; ctest lists each of its cases as a test of its own, so cases run in
# parallel and in separate processes. The cases are listed when ctest runs (not after each link),
# which keeps the program off the build's critical path.
# The probe program of the build tree (kyrr/kyr-parsers), which the tests are told of.
set(KYR_HDF5_PROBE_IN_BUILD ${CMAKE_BINARY_DIR}/kyrr/kyr-parsers/kyr-hdf5-probe)

function(kyr_test)
  if(NOT KYR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} kyr_testing kyr_warnings GTest::gtest GTest::gmock GTest::gtest_main)
  # The HDF5 and netCDF readers find their probe program through KYR_HDF5_PROBE: the library holds
  # no path of the build tree. A test program that made TLS calls can exit while a gRPC thread is
  # still ending with its OpenSSL state: the leak check leaves what OpenSSL holds, as it does for
  # the C callers the tests start.
  set(properties TIMEOUT 300 ENVIRONMENT "KYR_HDF5_PROBE=${KYR_HDF5_PROBE_IN_BUILD}"
      ENVIRONMENT_MODIFICATION
      "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/testing/sanitizer/openssl-exit.supp")
  # <target>_FIXTURES, set before the module: entries "<gtest filter>=<fixture>", the cases the
  # filter selects needing the ctest fixture (made once per test run, not in every case).
  set(others "")
  foreach(entry IN LISTS ${T_NAME}_FIXTURES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 filter)
    list(GET parts 1 fixture)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                         PROPERTIES ${properties} FIXTURES_REQUIRED ${fixture})
    list(APPEND others "${filter}")
  endforeach()
  if(others)
    list(JOIN others ":" others)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${others}"
                         PROPERTIES ${properties})
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# kyr_write_module_links(<module folder>... FILE <path>)
# Writes one line per target defined in the module folders: the target, its module folder, its
# direct links (';'-separated, generator expressions reduced to the targets they name) and
# "library" for a module's own library. scripts/check-layering reads it.
function(kyr_write_module_links)
  cmake_parse_arguments(L "" "FILE" "" ${ARGN})
  get_property(libraries GLOBAL PROPERTY KYR_MODULE_LIBRARIES)
  set(out "")
  foreach(module IN LISTS L_UNPARSED_ARGUMENTS)
    set(dir ${CMAKE_SOURCE_DIR}/${module})
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${t} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND links ${iface})
      endif()
      # $<LINK_ONLY:x> names x; other generator expressions carry no target of ours.
      list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:([^>]*)>$" "\\1")
      list(FILTER links EXCLUDE REGEX "^(\\$<|::@)")
      list(REMOVE_DUPLICATES links)
      set(kind "")
      if(t IN_LIST libraries)
        set(kind library)
      endif()
      string(APPEND out "${t}\t${module}\t${links}\t${kind}\n")
    endforeach()
  endforeach()
  file(WRITE ${L_FILE} "${out}")
endfunction()

# Static libraries are thin archives: they name their object files instead of copying them, which
# keeps a sanitized build's folder a gigabyte smaller; every library is linked from the build tree.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
