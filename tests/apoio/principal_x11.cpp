// The main of the test programs that use X: Xlib's process-wide state first, before any
// test can start a thread, as zarvo-agente's main does; then the tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "conexao_x11.hpp"

int main(int argc, char** argv) {
    if (auto r = zarvo::x11::iniciar(); !r) {
        std::fprintf(stderr, "%s\n", r.erro().texto().c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
