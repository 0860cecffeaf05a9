# Compile settings shared by every target of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(TARVIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TARVIN_FUZZ "Build the libFuzzer targets of fuzz/ (clang only; use a build folder of its own)" OFF)

add_library(tarvin_common INTERFACE)
target_compile_features(tarvin_common INTERFACE cxx_std_20)
target_compile_definitions(tarvin_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER
)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tarvin_common INTERFACE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  if(TARVIN_SANITIZE OR TARVIN_FUZZ)
    # Undefined behaviour stops the program, so that a test or a fuzz run fails on it.
    target_compile_options(tarvin_common INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                           -fno-omit-frame-pointer)
    target_link_options(tarvin_common INTERFACE -fsanitize=address,undefined)
  endif()
  if(TARVIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "TARVIN_FUZZ needs clang (CXX=clang++-14); scripts/fuzz sets it up")
    endif()
    target_compile_options(tarvin_common INTERFACE -fsanitize=fuzzer-no-link)
  endif()
endif()
# Leaks that the system's libraries keep until the process ends are not ours.
set(TARVIN_SANITIZER_ENV
  "ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# The Windows build's tests run under Wine (scripts/test-windows), where the offscreen platform
# reads fonts only from the top level of QT_QPA_FONTDIR: the host's fonts, and the Tahoma of
# fonts-wine, are gathered into one folder.
set(TARVIN_TEST_FONTDIR /usr/share/fonts/truetype)
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(TARVIN_TEST_FONTDIR ${CMAKE_BINARY_DIR}/test-fonts)
  file(GLOB_RECURSE test_fonts /usr/share/fonts/truetype/*.ttf /usr/share/wine/fonts/tahoma*.ttf)
  if(NOT test_fonts MATCHES "/tahoma\\.ttf")
    message(WARNING "Wine's Tahoma (package fonts-wine) is not installed: the font tests will fail")
  endif()
  file(COPY ${test_fonts} DESTINATION ${TARVIN_TEST_FONTDIR})
  # Qt's Portuguese texts, where the program looks first: a translations folder beside it (the
  # test programs sit in the top of the build folder).
  file(COPY /usr/share/qt6/translations/qtbase_pt_BR.qm DESTINATION ${CMAKE_BINARY_DIR}/translations)
endif()

# tarvin_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One QtTest executable registered with CTest, run without a display.
function(tarvin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tarvin_common Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen" "QT_QPA_FONTDIR=${TARVIN_TEST_FONTDIR}")
  if(TARVIN_SANITIZE)
    list(APPEND env ${TARVIN_SANITIZER_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${env}"
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}")
endfunction()
