find_package(Threads REQUIRED)
target_link_libraries(vcl PUBLIC Threads::Threads)
