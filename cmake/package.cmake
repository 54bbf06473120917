# What goes on a device and what reads a crash from one. The component module: the module, its
# description, the install note and SHA256SUMS, the manifest of them; debug: the module's debug
# information apart, under lib/debug/.build-id/ where gdb looks for it by the module's build-id,
# and its own SHA256SUMS.
# The stand-ins and the development host are installed on their own (cmake --install
# --component sim|host) and never packed, so that no stand-in can shadow a platform library on a
# device.

set(OVS_DOC_DIR share/doc/webapi-ovs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/install-on-device.md DESTINATION ${OVS_DOC_DIR}
        COMPONENT module)

# The debug information of the module as built, its build-id naming the file.
set(ovs_debug_root ${CMAKE_BINARY_DIR}/debug-files)
set(ovs_debug_stamp ${CMAKE_BINARY_DIR}/debug-files.stamp)
add_custom_command(
  OUTPUT ${ovs_debug_stamp}
  COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:webapi-OVS> -DROOT=${ovs_debug_root}
          -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF} -DSTAMP=${ovs_debug_stamp}
          -P ${PROJECT_SOURCE_DIR}/cmake/debug_file.cmake
  DEPENDS webapi-OVS ${PROJECT_SOURCE_DIR}/cmake/debug_file.cmake
  COMMENT "Keeping the module's debug information apart"
  VERBATIM)
add_custom_target(webapi-OVS-debug ALL DEPENDS ${ovs_debug_stamp})
# gdb finds the debug file by the build-id, which not every toolchain writes unasked.
target_link_options(webapi-OVS PRIVATE -Wl,--build-id)
install(DIRECTORY ${ovs_debug_root}/ DESTINATION . COMPONENT debug)

# ovs_install_manifest(component file): last of the component's files, FILE (relative to the
# prefix) with each one's SHA-256, as `sha256sum -c FILE` reads it from the prefix.
function(ovs_install_manifest component manifest)
  install(CODE "set(ovs_manifest [[${manifest}]])" COMPONENT ${component})
  install(CODE [[
    set(ovs_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(ovs_sums "")
    set(ovs_files ${CMAKE_INSTALL_MANIFEST_FILES})
    list(SORT ovs_files)
    foreach(ovs_file IN LISTS ovs_files)
      file(SHA256 ${ovs_file} ovs_sum)
      file(RELATIVE_PATH ovs_path ${ovs_root} ${ovs_file})
      string(APPEND ovs_sums "${ovs_sum}  ${ovs_path}\n")
    endforeach()
    message(STATUS "Writing: ${ovs_root}/${ovs_manifest}")
    file(WRITE ${ovs_root}/${ovs_manifest} "${ovs_sums}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${ovs_root}/${ovs_manifest})
  ]] COMPONENT ${component})
endfunction()
ovs_install_manifest(module ${OVS_DOC_DIR}/SHA256SUMS)
ovs_install_manifest(debug lib/debug/SHA256SUMS)

set(CPACK_GENERATOR TGZ)
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module debug)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# The version is read when cpack runs (cmake/cpack_version.cmake), as the last build left it.
set(CPACK_OVS_VERSION_TEXT ${OVS_VERSION_TEXT})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_version.cmake)
include(CPack)
