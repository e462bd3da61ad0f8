# Downloads and FTP listings go through libcurl.
find_package(CURL REQUIRED)
target_link_libraries(vcl PRIVATE CURL::libcurl)
