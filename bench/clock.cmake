add_executable(clock_bench ${CMAKE_CURRENT_LIST_DIR}/clock_bench.cpp)
target_link_libraries(clock_bench PRIVATE quobin_serial quobin_link)
