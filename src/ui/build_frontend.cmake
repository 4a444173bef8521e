# Builds the front end (ui/) with npm and Vite into ui/dist, then packs every
# file of ui/dist, compressed, for the binary. Run by the build as
#   cmake -DUI_DIR=... -DNPM=... -DPACK=... -DBLOB=... -DINDEX=... -P build_frontend.cmake
# Several build folders share one ui/ folder, so the whole step runs under a
# lock of its own.

foreach(var UI_DIR NPM PACK BLOB INDEX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_frontend.cmake: ${var} is not set")
  endif()
endforeach()

string(SHA1 ui_key "${UI_DIR}")
set(lock_dir "$ENV{TMPDIR}")
if(lock_dir STREQUAL "")
  set(lock_dir "/tmp")
endif()
file(LOCK "${lock_dir}/tolvar-ui-${ui_key}.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "the front end's build lock: ${locked}")
endif()

set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "front end: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the front end's packages couldn't be installed (npm ci in ${UI_DIR} failed: ${rc})")
  endif()
endif()

execute_process(COMMAND "${NPM}" run --silent build
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front end didn't build (npm run build in ${UI_DIR} failed: ${rc})")
endif()

execute_process(COMMAND "${PACK}" "${UI_DIR}/dist" "${BLOB}" "${INDEX}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the built front end couldn't be packed: ${rc}")
endif()
