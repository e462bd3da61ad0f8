# The data-access back ends: unixODBC (with its configuration library, for
# data sources and driver entries), and SQLite's library for SQLite files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc odbcinst)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(vcl PUBLIC PkgConfig::ODBC PRIVATE PkgConfig::SQLITE3)
# Where the Debian driver packages put their libraries, for drivers that the
# driver manager has no entry for.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(_odbc_driver_dir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc")
else()
  set(_odbc_driver_dir "/usr/lib/odbc")
endif()
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/data/odbc.cpp" PROPERTIES
  COMPILE_DEFINITIONS "TESSAFORM_ODBC_DRIVER_DIR=\"${_odbc_driver_dir}\"")
