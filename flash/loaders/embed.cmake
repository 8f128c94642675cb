# Copyright (c) 2026 The KV Zazo developers
# SPDX-License-Identifier: MIT
#
# Turns the loader images into constant 32-bit words (little-endian) in a C++ file.
# Included: defines kv_check_loader_image() for the configure-time check.
# Run with -P: -DNOR=<file> -DNAND=<file> -DOUT=<generated .cpp>.

set(KV_LOADER_MAX_WORDS 16384)  # the 'I' frame addresses 16 bits of bytes

# Fails with a clear message unless `file` holds 1..16384 whole 32-bit words.
function(kv_check_loader_image file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Loader image ${file} is missing")
  endif()
  file(SIZE "${file}" bytes)
  math(EXPR rest "${bytes} % 4")
  math(EXPR words "${bytes} / 4")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR
      "Loader image ${file} has ${bytes} bytes, not a whole number of 32-bit words")
  endif()
  if(words EQUAL 0 OR words GREATER KV_LOADER_MAX_WORDS)
    message(FATAL_ERROR
      "Loader image ${file} has ${words} words; a loader needs 1 to ${KV_LOADER_MAX_WORDS}")
  endif()
endfunction()

# Appends the definition of `name` (words of `file`) and its length to `out_var`.
function(kv_loader_definition name file out_var)
  kv_check_loader_image("${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR words "${digits} / 8")
  # Bytes b0 b1 b2 b3 of each word become 0xb3b2b1b0u.
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u, " list "${hex}")
  string(REPEAT "0x[0-9a-f]+u, " 6 six_words)  # CMake regexes have no {n}
  string(REGEX REPLACE "(${six_words})" "\\1\n    " list "${list}")
  string(REGEX REPLACE " \n" "\n" list "${list}")
  string(STRIP "${list}" list)
  get_filename_component(source "${file}" NAME)
  set(${out_var} "${${out_var}}
// ${source}
extern const uint32_t ${name}[] = {
    ${list}
};
extern const int ${name}Words = ${words};
" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(var NOR NAND OUT)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "embed.cmake needs -D${var}=...")
    endif()
  endforeach()
  set(body "")
  kv_loader_definition(norLoaderImage "${NOR}" body)
  kv_loader_definition(nandLoaderImage "${NAND}" body)
  file(WRITE "${OUT}" "// Generated from flash/loaders by embed.cmake; do not edit.
#include \"flash/loaderimages.h\"
${body}")
endif()
