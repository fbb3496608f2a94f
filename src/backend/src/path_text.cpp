/*
 * Splits paths by their raw bytes and turns such bytes into text that can be shown. The stem and
 * extension are both cut from the result of last_component at the dot that extension_dot finds, so
 * the two agree on where a name divides. Splitting leaves the bytes as they are; lossy_utf8 is the
 * step that may alter them, and movie_display_name applies it last. The work is on text alone,
 * without asking the file system.
 */
#include "path_text.hpp"

namespace qc::backend {

std::optional<std::string> last_component(const std::filesystem::path& path) {
    std::string_view text = path.native();
    // Trimming a dot can expose another slash, so this repeats until the end is stable: "a/b/./"
    // becomes "a/b/.", then "a/b/", then "a/b". A lone "/" is kept and yields an empty name below.
    for (;;) {
        while (text.size() > 1 && text.back() == '/')
            text.remove_suffix(1);
        if (text.size() >= 2 && text.ends_with("/."))
            text.remove_suffix(1);
        else
            break;
    }
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return std::string(name);
}

namespace {
// The position of the dot that starts the extension, or npos.
std::size_t extension_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A dot in first place belongs to the name: ".profile" has no extension, while "a.tar.gz"
    // divides before "gz".
    return dot == 0 ? std::string_view::npos : dot;
}
} // namespace

std::optional<std::string> path_extension(const std::filesystem::path& path) {
    const auto name = last_component(path);
    if (!name)
        return std::nullopt;
    const std::size_t dot = extension_dot(*name);
    if (dot == std::string_view::npos)
        return std::nullopt;
    // A name that ends in its dot, such as "clip.", gives an empty string here, which differs from
    // having no extension.
    return name->substr(dot + 1);
}

std::optional<std::string> path_stem(const std::filesystem::path& path) {
    const auto name = last_component(path);
    if (!name)
        return std::nullopt;
    const std::size_t dot = extension_dot(*name);
    if (dot == std::string_view::npos)
        return name;
    return name->substr(0, dot);
}

std::string lossy_utf8(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < bytes.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // How many continuation bytes follow, and the range the first of them must lie in
        // (the narrower ranges shut out overlong forms, surrogates and values past U+10FFFF).
        std::size_t needed = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so each is replaced on
            // its own.
            out += kReplacement;
            ++i;
            continue;
        }
        // Counts the lead byte and the continuation bytes accepted so far. A byte that does not
        // fit is left out of the count and read again as a possible lead: E2 82 41 gives one
        // U+FFFD and then "A".
        std::size_t taken = 1;
        bool valid = true;
        for (std::size_t k = 0; k < needed; ++k) {
            if (i + taken >= bytes.size()) {
                valid = false;
                break;
            }
            const unsigned char next = byte(i + taken);
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            if (next < lo || next > hi) {
                valid = false;
                break;
            }
            ++taken;
        }
        if (valid)
            out.append(bytes.substr(i, taken));
        else
            out += kReplacement;
        i += taken;
    }
    return out;
}

std::string movie_display_name(const std::filesystem::path& path) {
    if (const auto name = last_component(path))
        return lossy_utf8(*name);
    return lossy_utf8(path.native());
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters alone, whatever the locale; other bytes must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace qc::backend
