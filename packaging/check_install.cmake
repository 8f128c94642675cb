# Copyright (c) 2026 The KV Zazo developers
# SPDX-License-Identifier: MIT
# cmake -DBUILD=<build dir> -DSTAGE=<dir> -DWITH_CLI=0|1 -DWITH_STATION=0|1 -DWITH_MAN=ON|OFF
#       -DWITH_SIM=ON|OFF
#       -DICON_SIZES=<n,n,...> -DAPP_ID=<id> -P check_install.cmake
# Installs the build into STAGE and checks that exactly the expected files are there.
# With -DSKIP=<reason> it only reports a skipped test.
if(DEFINED SKIP)
  message("SKIPPED: ${SKIP}")
  return()
endif()

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(expected bin/kvzazo share/kvzazo/Flash.ini share/applications/${APP_ID}.desktop
  share/metainfo/${APP_ID}.metainfo.xml share/doc/kvzazo/copyright share/doc/kvzazo/changelog.gz)
if(WITH_MAN)
  list(APPEND expected share/man/man1/kvzazo.1.gz)
endif()
string(REPLACE "," ";" icon_sizes "${ICON_SIZES}")
foreach(size ${icon_sizes})
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/kvzazo.png)
endforeach()
if(WITH_CLI)
  list(APPEND expected bin/kvzazo-cli)
  if(WITH_MAN)
    list(APPEND expected share/man/man1/kvzazo-cli.1.gz)
  endif()
endif()
if(WITH_SIM)
  list(APPEND expected bin/kvsim bin/kvzazo-demo)
endif()
if(WITH_STATION)
  list(APPEND expected bin/kvzazo-station share/applications/org.kvzazo.kvzazo-station.desktop
    share/icons/hicolor/scalable/apps/kvzazo-station.svg)
  if(WITH_MAN)
    list(APPEND expected share/man/man1/kvzazo-station.1.gz)
  endif()
endif()

file(GLOB_RECURSE found RELATIVE ${STAGE} ${STAGE}/*)
list(SORT expected)
list(SORT found)
if(NOT found STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "installed files differ\n  missing: ${missing}\n  unexpected: ${extra}")
endif()
foreach(program bin/kvzazo bin/kvzazo-cli bin/kvzazo-station bin/kvsim bin/kvzazo-demo)
  if(EXISTS ${STAGE}/${program} AND NOT IS_DIRECTORY ${STAGE}/${program})
    execute_process(COMMAND test -x ${STAGE}/${program} RESULT_VARIABLE not_executable)
    if(not_executable)
      message(FATAL_ERROR "${program} is not executable")
    endif()
  endif()
endforeach()
list(LENGTH found count)
message("installed ${count} files into ${STAGE}")
