# Copyright (c) 2026 The KV Zazo developers
# SPDX-License-Identifier: MIT
# Runs PROGRAM under WINE in the prefix PREFIX, headless; creates the prefix on first use.
#   cmake -DWINE=<wine64> -DWINESERVER=<wineserver> -DPREFIX=<dir> -DPROGRAM=<exe> -P this
#   cmake -DSKIP=<reason> -P this      (prints the reason; the test counts as skipped)
if(SKIP)
  message("SKIPPED: ${SKIP}")
  return()
endif()
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "${PROGRAM} is missing: build the project first")
endif()

set(kv_prefix_budget_s 45)  # first run: wineboot fills a new prefix
set(kv_program_budget_s 30)
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEARCH} win64)
set(ENV{WINEDEBUG} -all)
# No Mono or Gecko installers, no menu entries in $HOME, no display.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

set(ready "${PREFIX}/kvzazo-prefix-ready")
if(NOT EXISTS "${ready}")
  # A prefix left half made by an interrupted run is made again.
  file(REMOVE_RECURSE "${PREFIX}")
  string(TIMESTAMP start "%s")
  execute_process(COMMAND "${WINE}" wineboot -i RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT ${kv_prefix_budget_s})
  string(TIMESTAMP end "%s")
  math(EXPR seconds "${end} - ${start}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wineboot -i failed (${result}) after ${seconds} s:\n${output}")
  endif()
  file(TOUCH "${ready}")
  message("wine prefix ${PREFIX} created in ${seconds} s")
endif()

execute_process(COMMAND "${WINE}" "${PROGRAM}" RESULT_VARIABLE result
  TIMEOUT ${kv_program_budget_s})
# Let the prefix's wineserver go at once instead of lingering after the test.
execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} under wine: ${result}")
endif()
