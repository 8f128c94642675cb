# Copyright (c) 2026 The KV Zazo developers
# SPDX-License-Identifier: MIT
#
# Turns the loader images into constant 32-bit words (little-endian) in a C++ file.
# Included: defines kv_check_loader_image() for the configure-time check.
# Run with -P: -DNOR=<file> -DNAND=<file> -DNOR_SIM=<file> -DNAND_SIM=<file>
# -DOUT=<generated .cpp>. NOR and NAND are the board maker's loaders; where one of them is
# a placeholder, the build carries none of that kind and the tool looks for a file at run time.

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

# Sets `out_var` to TRUE when `file` is one of the simulator's placeholders: they carry
# their title ("KV5120 NOR LOADER PLACEHOLDER" ...) in the first 32 bytes.
function(kv_is_placeholder_loader file out_var)
  file(STRINGS "${file}" head LIMIT_INPUT 32)  # the printable runs among the first bytes
  set(is FALSE)
  foreach(title "KV5120 NOR LOADER PLACEHOLDER" "KV5120 NAND LOADER PLACEHOLDER")
    string(FIND "${head}" "${title}" at)
    if(NOT at EQUAL -1)
      set(is TRUE)
    endif()
  endforeach()
  set(${out_var} ${is} PARENT_SCOPE)
endfunction()

# Sets `list_var` to the words of `file` as C++ literals, six to a line, and `count_var`
# to their number.
function(kv_loader_words file list_var count_var)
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
  set(${list_var} "${list}" PARENT_SCOPE)
  set(${count_var} ${words} PARENT_SCOPE)
endfunction()

# Appends the array `name` with the words of `file`, and `name`Words, to `out_var`.
function(kv_loader_definition name file out_var)
  kv_loader_words("${file}" list words)
  get_filename_component(source "${file}" NAME)
  set(${out_var} "${${out_var}}
// ${source}
extern const uint32_t ${name}[] = {
    ${list}
};
extern const int ${name}Words = ${words};
" PARENT_SCOPE)
endfunction()

# Appends the board maker's loader `name` from `file` to `out_var`: a pointer to its words,
# or a null pointer and 0 words when `file` is a placeholder.
function(kv_maker_loader_definition name file out_var)
  get_filename_component(source "${file}" NAME)
  kv_is_placeholder_loader("${file}" placeholder)
  if(placeholder)
    set(${out_var} "${${out_var}}
// ${source} is a placeholder: this build carries no ${name}.
extern const uint32_t* const ${name} = nullptr;
extern const int ${name}Words = 0;
" PARENT_SCOPE)
    return()
  endif()
  kv_loader_words("${file}" list words)
  set(${out_var} "${${out_var}}
// ${source}
static const uint32_t ${name}Data[] = {
    ${list}
};
extern const uint32_t* const ${name} = ${name}Data;
extern const int ${name}Words = ${words};
" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(var NOR NAND NOR_SIM NAND_SIM OUT)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "embed.cmake needs -D${var}=...")
    endif()
  endforeach()
  set(body "")
  kv_loader_definition(norPlaceholderImage "${NOR_SIM}" body)
  kv_loader_definition(nandPlaceholderImage "${NAND_SIM}" body)
  kv_maker_loader_definition(norLoaderImage "${NOR}" body)
  kv_maker_loader_definition(nandLoaderImage "${NAND}" body)
  file(WRITE "${OUT}" "// Generated from flash/loaders by embed.cmake; do not edit.
#include \"flash/loaderimages.h\"
${body}")
endif()
