// A real full disk: a tmpfs of four pages mounted on a fresh folder, where the test may
// mount one, unmounted at the end; and a file that takes every free page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "apoio/pasta_temporaria.hpp"

namespace zarvo::teste {

class DiscoPequeno {
public:
    DiscoPequeno();
    ~DiscoPequeno();
    DiscoPequeno(const DiscoPequeno&) = delete;
    DiscoPequeno& operator=(const DiscoPequeno&) = delete;

    bool montado() const { return erro_.empty(); }
    // Why it could not be mounted (the test then skips).
    const std::string& erro() const { return erro_; }

    const std::filesystem::path& caminho() const { return pasta_.caminho(); }
    std::filesystem::path operator/(std::string_view nome) const { return pasta_ / nome; }

    // Writes the file `nome` until the space ends: success when it ended for want of space.
    ::testing::AssertionResult encher(std::string_view nome = "enchimento") const;

private:
    PastaTemporaria pasta_;
    std::string erro_;
};

}  // namespace zarvo::teste
