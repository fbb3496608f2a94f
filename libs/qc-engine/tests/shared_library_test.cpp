/*
 * Opens the C library and a name that does not exist, checking both a working function pointer and
 * the reason kept after a failed load.
 */
#include "qc/codecs.hpp"
#include "qc/shared_library.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SharedLibrary, GivesFunctionsOrSaysWhyItCannot) {
    EXPECT_TRUE(qc::load_codecs());

    const qc::SharedLibrary libc("libc.so.6");
    ASSERT_TRUE(libc.loaded());
    EXPECT_EQ(libc.error(), "");
    auto* abs = libc.function<int(int)>("abs");
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(abs(-3), 3);
    EXPECT_EQ(libc.function<int(int)>("qc_no_such_function"), nullptr);

    const qc::SharedLibrary missing("libqc-no-such-library.so.0");
    EXPECT_FALSE(missing.loaded());
    // rfind limited to position 0 is a prefix test, so the message must begin with the name cut
    // before ".so".
    EXPECT_EQ(missing.error().rfind("libqc-no-such-library could not be opened: ", 0), 0u)
        << missing.error();
    EXPECT_NE(missing.error().find("libqc-no-such-library.so.0"), std::string::npos) << missing.error();
    EXPECT_EQ(missing.function<int(int)>("abs"), nullptr);
}

} // namespace
