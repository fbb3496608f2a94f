// Where the web view's data lives: the identifier's folder, and the earlier folder named after
// the executable carried over once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qc/shell/shell.hpp"
#include "web_data.hpp"

namespace {

namespace fs = std::filesystem;
using qc::shell::adopt_previous_web_data;

class DataHome : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qc-web-data-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
    }
    void TearDown() override { fs::remove_all(home); }

    // A folder as WebKit leaves it: local storage under "storage", other data beside it.
    void webkit_folder(const std::string& name, const std::string& value) {
        fs::create_directories(home / name / "storage" / "origin" / "LocalStorage");
        std::ofstream(home / name / "storage" / "origin" / "LocalStorage" / "localstorage.sqlite3")
            << value;
        std::ofstream(home / name / "hsts-storage.sqlite") << "hsts";
    }
    std::string stored(const std::string& name) {
        std::ifstream in(home / name / "storage" / "origin" / "LocalStorage" /
                         "localstorage.sqlite3");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::size_t entries() { return std::distance(fs::directory_iterator(home), {}); }

    fs::path home;
};

TEST_F(DataHome, TheExecutablesEarlierFolderIsCopiedOnceUnderTheIdentifier) {
    webkit_folder("morbakuvet-qc", "choices");
    EXPECT_EQ(adopt_previous_web_data(home, "com.morbakuvet.qc", "morbakuvet-qc"), true);
    EXPECT_EQ(stored("com.morbakuvet.qc"), "choices");
    EXPECT_TRUE(fs::exists(home / "com.morbakuvet.qc" / "hsts-storage.sqlite"));
    EXPECT_EQ(stored("morbakuvet-qc"), "choices"); // left for an older build
    EXPECT_EQ(entries(), 2u);                      // no staging folder left behind

    // Once the identifier's folder exists it is the one: another name copies nothing over it.
    webkit_folder("morbakuvet-qc-0.5.0", "other choices");
    EXPECT_EQ(adopt_previous_web_data(home, "com.morbakuvet.qc", "morbakuvet-qc-0.5.0"), false);
    EXPECT_EQ(stored("com.morbakuvet.qc"), "choices");
}

TEST_F(DataHome, NothingIsCopiedWithoutAnEarlierWebKitFolder) {
    fs::create_directories(home / "not-webkit" / "something");
    std::ofstream(home / "a-file") << "x";
    for (const char* program : {"absent", "not-webkit", "a-file", "", "..", "com.morbakuvet.qc"}) {
        EXPECT_EQ(adopt_previous_web_data(home, "com.morbakuvet.qc", program), false) << program;
    }
    EXPECT_FALSE(fs::exists(home / "com.morbakuvet.qc"));
    EXPECT_EQ(entries(), 2u);
}

TEST(Run, RefusesAnIdentifierThatCannotNameAFolder) {
    static const qc::shell::AssetMap none{};
    for (const char* identifier : {"", "..", "com/morbakuvet"}) {
        qc::shell::Shell shell;
        qc::shell::Settings settings;
        settings.assets = &none;
        settings.identifier = identifier;
        auto ran = shell.run(settings);
        ASSERT_FALSE(ran.has_value());
        EXPECT_EQ(ran.error(), "the identifier “" + std::string(identifier) +
                                   "” cannot name the web view’s data folder");
    }
}

} // namespace
