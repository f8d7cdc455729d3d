#include "despertador.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

using zarvo::Despertador;

namespace {

// Whether the descriptor is readable within `ms` milliseconds.
bool legivel(const Despertador& d, int ms = 0) {
    pollfd p{d.descritor(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

}  // namespace

// Wake-ups add up into one: readable until consumir() takes them all at once.
TEST(Despertador, GuardaUmDespertarAteSerConsumido) {
    auto d = Despertador::criar();
    ASSERT_TRUE(d) << d.erro().texto();
    EXPECT_TRUE(d->valido());
    EXPECT_FALSE(legivel(*d));
    EXPECT_FALSE(d->consumir());

    EXPECT_TRUE(d->acordar());
    EXPECT_TRUE(d->acordar());
    EXPECT_TRUE(legivel(*d));
    EXPECT_TRUE(d->consumir());
    EXPECT_FALSE(legivel(*d));
    EXPECT_FALSE(d->consumir());

    EXPECT_TRUE(d->acordar());
    EXPECT_TRUE(legivel(*d));
}

// The wake-up of another thread ends a poll that waits for ever otherwise.
TEST(Despertador, AcordaUmPollDeOutraThread) {
    auto d = Despertador::criar();
    ASSERT_TRUE(d);
    std::thread t([&] { EXPECT_TRUE(d->acordar()); });
    EXPECT_TRUE(legivel(*d, -1));
    t.join();
    EXPECT_TRUE(d->consumir());
}

// Moved, the descriptor goes with it; one never made, or emptied by a move, does nothing.
TEST(Despertador, VazioNaoFazNada) {
    Despertador vazio;
    EXPECT_FALSE(vazio.valido());
    EXPECT_EQ(vazio.descritor(), -1);
    EXPECT_FALSE(vazio.acordar());
    EXPECT_FALSE(vazio.consumir());

    auto d = Despertador::criar();
    ASSERT_TRUE(d);
    const int fd = d->descritor();
    EXPECT_TRUE(d->acordar());
    Despertador outro = std::move(d).valor();
    EXPECT_EQ(outro.descritor(), fd);
    EXPECT_TRUE(outro.consumir());
}
