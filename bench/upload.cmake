add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp)
target_link_libraries(upload_bench PRIVATE quobin_isp quobin_sim)
