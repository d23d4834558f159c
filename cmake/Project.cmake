# Small helpers shared by every folder.

# project_library(<name> <sources...>): one static library per folder, headers beside sources.
function(project_library name)
    add_library(${name} STATIC ${ARGN})
endfunction()

# project_program(<name> OUTPUT_DIR <dir below bin> SOURCES <...> LIBS <...>)
function(project_program name)
    cmake_parse_arguments(P "" "OUTPUT_DIR;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${P_SOURCES})
    target_link_libraries(${name} PRIVATE ${P_LIBS})
    if(P_OUTPUT_DIR)
        set_target_properties(${name} PROPERTIES
            RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BIN_DIR}/${P_OUTPUT_DIR})
    endif()
    if(P_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
    endif()
endfunction()

# project_test(<name> SOURCES <...> LIBS <...> [LABELS <...>] [ENV <VAR=value...>] [TIMEOUT <s>]
#              [RESOURCE_LOCK <...>])
# A Qt Test program registered with CTest. GUI code runs on the offscreen platform unless
# ENV overrides it; tests that need real windows start their own Xvfb. Tests that bind the
# programs' fixed ports take the RESOURCE_LOCK host_ports so that CTest runs them one at a time.
function(project_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test test_support ${T_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        RESOURCE_LOCK "${T_RESOURCE_LOCK}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PROJECT_BIN_DIR=${PROJECT_BIN_DIR};PROJECT_SOURCE_DIR=${PROJECT_SOURCE_DIR};${T_ENV}")
endfunction()

# Adds every direct sub-folder of the current folder that holds a CMakeLists.txt.
function(add_present_subdirectories)
    file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# project_fuzz_target(<name> SOURCES <...> LIBS <...> SEEDS <folder> SEEDS_FIXTURE <fixture>
#                     CRASHES <folder>)
# The fuzz target fuzz_<name>, built into build/fuzz. With PROJECT_FUZZ (clang) it is linked
# with libFuzzer for the run-fuzzers scripts. Otherwise a plain driver runs it once over each
# input of its seed corpus SEEDS, which the test SEEDS_FIXTURE makes, and over every crash input
# kept in CRASHES, as the test fuzz_replay_<name>. The target fuzz_targets builds them all.
function(project_fuzz_target name)
    cmake_parse_arguments(F "" "SEEDS;SEEDS_FIXTURE;CRASHES" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${name})
    if(NOT TARGET fuzz_targets)
        add_custom_target(fuzz_targets)
    endif()
    add_dependencies(fuzz_targets ${target})
    if(PROJECT_FUZZ)
        add_executable(${target} ${F_SOURCES})
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
        if(NOT TARGET fuzz_replay_driver)
            add_library(fuzz_replay_driver STATIC ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplay.cpp)
        endif()
        add_executable(${target} ${F_SOURCES})
        target_link_libraries(${target} PRIVATE fuzz_replay_driver)
        file(GLOB crashes CONFIGURE_DEPENDS ${F_CRASHES}/*)
        list(SORT crashes)
        add_test(NAME fuzz_replay_${name} COMMAND ${target} ${F_SEEDS} ${crashes})
        set_tests_properties(fuzz_replay_${name} PROPERTIES
            FIXTURES_REQUIRED ${F_SEEDS_FIXTURE} TIMEOUT 300)
    endif()
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
