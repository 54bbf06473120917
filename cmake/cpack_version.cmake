# Read by cpack as it runs: the package takes the version the last build wrote.
file(READ ${CPACK_OVS_VERSION_TEXT} CPACK_PACKAGE_VERSION)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
