# The picture's speed end to end: bin/bench_imagem, run by hand or by
# scripts/medir-velocidade.sh; not a CTest test. Included with ZARVO_BENCHMARKS only.
add_executable(bench_imagem imagem_bench.cpp agente_bench.cpp)
target_link_libraries(bench_imagem PRIVATE zarvo_cliente_rdp zarvo_carga zarvo_apoio_testes zarvo_dados X11::X11)
add_dependencies(bench_imagem zarvo-agente)
