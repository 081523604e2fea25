# What `cmake --install` puts in place. Component "library": the libraries, headers, schemas and
# the CMake and pkg-config files that find them; component "tool": the tool, its manual page and
# its shell completion.
include(CMakePackageConfigHelpers)

set(tarn_package_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarn_package)
set(tarn_package_libraries tarn_package)
foreach(library tarn_package_json tarn_package_views tarn_package_elf)
  if(TARGET ${library})
    list(APPEND tarn_package_libraries ${library})
  endif()
endforeach()
# Releases before 1.0 may change the binary interface with every minor version.
set_target_properties(${tarn_package_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

install(TARGETS ${tarn_package_libraries} EXPORT tarn_package_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
install(DIRECTORY include/tarn_package DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
foreach(library json views elf)
  if(TARGET tarn_package_${library})
    install(DIRECTORY ${library}/include/tarn_package DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
            COMPONENT library)
  endif()
endforeach()
install(FILES schema/application.capnp schema/profile.capnp
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tarn_package/schema COMPONENT library)

# CMake package. Its configuration finds the Cap'n Proto runtime itself (see the .in file) and
# needs the JSON library's dependency only when that library is installed.
install(EXPORT tarn_package_targets NAMESPACE tarn_package:: DESTINATION ${tarn_package_cmake_dir}
        COMPONENT library)
get_target_property(tarn_package_type tarn_package TYPE)
string(COMPARE EQUAL "${tarn_package_type}" STATIC_LIBRARY TARN_PACKAGE_CONFIG_STATIC)
if(TARGET tarn_package_json)
  set(TARN_PACKAGE_CONFIG_JSON ON)
else()
  set(TARN_PACKAGE_CONFIG_JSON OFF)
endif()
if(TARGET tarn_package_elf)
  set(TARN_PACKAGE_CONFIG_ELF ON)
  list(GET LIBELF_LINK_LIBRARIES 0 libelf_location)
  get_filename_component(TARN_PACKAGE_CONFIG_LIBELF_LIBDIR "${libelf_location}" DIRECTORY)
else()
  set(TARN_PACKAGE_CONFIG_ELF OFF)
endif()
get_target_property(capnp_location CapnProto::capnp IMPORTED_LOCATION)
get_filename_component(TARN_PACKAGE_CONFIG_CAPNP_LIBDIR "${capnp_location}" DIRECTORY)
set(TARN_PACKAGE_CONFIG_CAPNP_INCLUDEDIR "${CAPNP_INCLUDE_DIRECTORY}")
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarn_packageConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tarn_packageConfig.cmake
  INSTALL_DESTINATION ${tarn_package_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tarn_packageConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarn_packageConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tarn_packageConfigVersion.cmake
        DESTINATION ${tarn_package_cmake_dir} COMPONENT library)

# pkg-config files, relocatable: the prefix is found from the file's own folder, so an install
# into any prefix (cmake --install --prefix) works. A static library needs Cap'n Proto's libraries
# (and the ELF library libelf) on every link line, a shared one only their headers' flags.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(TARN_PACKAGE_CONFIG_STATIC)
  set(pc_requires_runtime "Requires")
else()
  set(pc_requires_runtime "Requires.private")
endif()
foreach(library ${tarn_package_libraries})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${library}.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${library}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${library}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
endforeach()
