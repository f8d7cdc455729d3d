# The agent as both end-to-end benchmarks start and watch it, built once.
add_library(zarvo_agente_bench STATIC agente_bench.cpp)
target_include_directories(zarvo_agente_bench PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zarvo_agente_bench PUBLIC zarvo_cliente_rdp zarvo_apoio_testes PRIVATE zarvo_dados)

# The picture's speed end to end: bin/bench_imagem, run by hand or by
# scripts/medir-velocidade.sh; not a CTest test. Included with ZARVO_BENCHMARKS only.
add_executable(bench_imagem imagem_bench.cpp)
target_link_libraries(bench_imagem PRIVATE zarvo_agente_bench zarvo_cliente_rdp zarvo_carga zarvo_apoio_testes zarvo_dados X11::X11)
add_dependencies(bench_imagem zarvo-agente)

# What strangers can make the agent keep (memory across handshakes, log bytes under a flood):
# bin/bench_recursos, run by hand or by scripts/medir-velocidade.sh --recursos.
add_executable(bench_recursos recursos_bench.cpp)
target_link_libraries(bench_recursos PRIVATE zarvo_agente_bench zarvo_cliente_cru zarvo_cliente_rdp zarvo_apoio_testes zarvo_dados)
add_dependencies(bench_recursos zarvo-agente)
