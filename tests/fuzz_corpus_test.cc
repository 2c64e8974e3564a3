// Replays the fuzz corpus and every input that ever failed through the same
// model check the fuzzer runs, in the ordinary build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../fuzz/check.h"
#include "harness.h"

namespace fs = std::filesystem;

TEST(fuzz_inputs, keep_to_the_model)
{
    std::vector<std::pair<std::string, std::string>> inputs;
    std::string fuzz_dir = murex_test::built("MUREX_FUZZ_DIR");
    for (const char *folder : {"corpus", "regressions"})
        for (const auto &entry : fs::directory_iterator(fs::path(fuzz_dir) / folder))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                inputs.emplace_back(entry.path().string(), murex_test::read_file(entry.path()));
    ASSERT_FALSE(inputs.empty());

    murex_fuzz::set_up_tree();
    for (const auto &[path, bytes] : inputs) {
        SCOPED_TRACE(path);
        std::string failure;
        EXPECT_TRUE(murex_fuzz::check_input(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), failure));
        EXPECT_EQ(failure, "");
    }
}
