/*
 * Builds a WebKit context whose data and cache sit in folders named by the identifier, after first
 * trying to bring over data from a folder named after the program. new_web_context runs the
 * adoption before WebKit is given the target path, because an existing target ends the adoption.
 * The copy grows in a temporary sibling folder and takes its final name in one rename, so a
 * half-finished copy does not pass for the real data.
 */
#include "web_data.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

namespace qc::shell {

namespace fs = std::filesystem;

bool is_folder_name(std::string_view name) {
    // The explicit length 2 makes the NUL one of the searched characters; without it the view
    // would end after the slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

qc::expected<bool, std::string> adopt_previous_web_data(const fs::path& data_home,
                                                        std::string_view identifier,
                                                        std::string_view program_name) {
    if (!is_folder_name(identifier) || !is_folder_name(program_name) ||
        identifier == program_name) {
        return false;
    }
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link under the identifier's name
    // counts as an existing target.
    const fs::path target = data_home / identifier;
    const fs::path previous = data_home / program_name;
    // WebKit keeps local storage in "storage"; a folder without it is not one of ours.
    if (fs::exists(fs::symlink_status(target, ec)) ||
        !fs::is_directory(fs::symlink_status(previous, ec)) ||
        !fs::is_directory(fs::symlink_status(previous / "storage", ec))) {
        return false;
    }
    std::string pattern = (data_home / ("." + std::string(identifier) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return qc::unexpected(std::system_category().message(errno));
    }
    const fs::path staging = pattern;
    fs::copy(previous, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) {
        fs::rename(staging, target, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        // Another copy of the program made the folder meanwhile: that one is kept.
        if (fs::exists(fs::symlink_status(target, ignored))) {
            return false;
        }
        return qc::unexpected(ec.message());
    }
    return true;
}

WebKitWebContext* new_web_context(std::string_view identifier) {
    const std::string name(identifier);
    const fs::path data_home = g_get_user_data_dir();
    const char* program = g_get_prgname();
    // A null program name becomes an empty one, which is_folder_name rejects, so nothing is copied
    // and no error is reported.
    if (auto adopted = adopt_previous_web_data(data_home, name, program ? program : ""); !adopted) {
        std::cerr << "Could not carry over the web view’s data from "
                  << (data_home / (program ? program : "")).string() << ": " << adopted.error()
                  << std::endl;
    }
    const std::string data = (data_home / name).string();
    const std::string cache = (fs::path(g_get_user_cache_dir()) / name).string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

} // namespace qc::shell
