# The steps of the consumer tests, run with cmake -P. STEP is one of:
#   install     install BUILD_DIR into PREFIX (emptied first) and check that every part is there
#               (EXPECTED: the installed paths, separated by "|")
#   cmake       configure, build and run the client project app/ against PREFIX in WORK_DIR, with
#               -D options from CONSUMER_OPTIONS (separated by "|")
#   refused     configure app/ with CONSUMER_OPTIONS and expect find_package to refuse it
#   pkg-config  build app/app.cpp with one plain compiler line from pkg-config and run it
#   shared      build the libraries of SOURCE_DIR as shared libraries, install them into
#               WORK_DIR/prefix and run the client project against them
cmake_minimum_required(VERSION 3.25)

set(app_dir ${CMAKE_CURRENT_LIST_DIR}/app)

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Configures, builds and runs the client project in `work` against `prefix`.
function(client work prefix)
  string(REPLACE "|" ";" options "${CONSUMER_OPTIONS}")
  list(TRANSFORM options PREPEND "-D")
  run(${CMAKE_COMMAND} -S ${app_dir} -B ${work} -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
      -DCMAKE_PREFIX_PATH=${prefix} ${options} ${ARGN})
  run(${CMAKE_COMMAND} --build ${work})
  run(${work}/consumer)
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  string(REPLACE "|" ";" expected "${EXPECTED}")
  foreach(path ${expected})
    if(NOT EXISTS ${PREFIX}/${path})
      message(FATAL_ERROR "the install lacks ${path}")
    endif()
  endforeach()
elseif(STEP STREQUAL "cmake")
  client(${WORK_DIR} ${PREFIX})
elseif(STEP STREQUAL "refused")
  string(REPLACE "|" ";" options "${CONSUMER_OPTIONS}")
  list(TRANSFORM options PREPEND "-D")
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${app_dir} -B ${WORK_DIR} -G "${GENERATOR}"
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                          -DCMAKE_PREFIX_PATH=${PREFIX} ${options}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(FATAL_ERROR "find_package accepted what it should refuse:\n${output}")
  endif()
  message("${output}")
elseif(STEP STREQUAL "pkg-config")
  file(MAKE_DIRECTORY ${WORK_DIR})
  # The line a user types; pkg-config finds the installed files through PKG_CONFIG_PATH.
  set(line "\"${CXX_COMPILER}\" ${CXX_FLAGS} ${app_dir}/app.cpp -o consumer"
           " $(pkg-config --cflags --libs tarn_package tarn_package_json tarn_package_views tarn_package_elf) ${LINKER_FLAGS}")
  string(JOIN "" line ${line})
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig sh -c "${line}"
      WORKING_DIRECTORY ${WORK_DIR})
  # A program linked by hand finds shared libraries of a prefix of one's own through the loader's path.
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${WORK_DIR}/consumer)
elseif(STEP STREQUAL "shared")
  # Only the library targets: the tool and the tests add nothing that a shared client sees.
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G "${GENERATOR}"
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER} -DBUILD_SHARED_LIBS=ON
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}"
      -DTARN_PACKAGE_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build -j 2 --target tarn_package tarn_package_json
      tarn_package_views tarn_package_elf)
  file(REMOVE_RECURSE ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix --component library)
  client(${WORK_DIR}/client ${WORK_DIR}/prefix -DCONSUMER_LIBRARY_TYPE=SHARED_LIBRARY)
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
