/*
 * Turns the text of an update manifest into a ManifestEntry for one platform, or into a message
 * saying what is wrong. The JSON is parsed without exceptions and under a depth limit, then the
 * fields are checked from the outside in: version, optional texts, platform entry, download
 * address. The first problem ends the parse, so a returned entry has passed every check.
 */
#include "qc/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "url.hpp"

namespace qc::updater {
namespace {

// A real manifest nests three levels deep. Far deeper documents are refused while they are
// read: the JSON library writes nested values out recursively, so one deep enough to reach the
// stack's end would crash the program whoever serves it.
constexpr int kMaxManifestDepth = 64;

} // namespace

// The key under which this build looks itself up in “platforms”. A target without a key fails to
// compile instead of failing at its first update check.
std::string_view platform_key() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#elif defined(_WIN32) && defined(_M_X64)
    return "windows-x86_64";
#else
#error "no update platform key for this target"
#endif
}

qc::expected<ManifestEntry, std::string> parse_manifest(std::string_view json_text,
                                                        std::string_view platform) {
    auto bad = [](const std::string& why) {
        return qc::unexpected("The update manifest is malformed: " + why);
    };
    bool too_deep = false;
    // Past the limit the rest is read but nothing more is built.
    auto limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        // The outermost object is at depth 0, so 64 nested objects or arrays are accepted and the
        // 65th sets too_deep.
        if ((event == Event::object_start || event == Event::array_start) &&
            depth >= kMaxManifestDepth) {
            too_deep = true;
        }
        return !too_deep;
    };
    nlohmann::json doc = nlohmann::json::parse(json_text, limit_depth, /*allow_exceptions=*/false);
    // Must come before the other checks: refused values are discarded, so a document that is too
    // deep could otherwise be reported as not being JSON.
    if (too_deep) {
        return bad("it is nested more than " + std::to_string(kMaxManifestDepth) + " levels deep");
    }
    if (doc.is_discarded()) {
        return bad("it is not JSON");
    }
    if (!doc.is_object()) {
        return bad("it is not a JSON object");
    }
    ManifestEntry entry;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) {
        return bad("“version” is missing or not text");
    }
    // The text is kept beside the parsed version because the signature check compares the
    // announced version as text.
    entry.version_text = version->get<std::string>();
    auto parsed = parse_version(entry.version_text);
    if (!parsed) {
        return qc::unexpected("The update manifest announces a bad version: " + parsed.error());
    }
    entry.version = std::move(*parsed);
    // Both are optional: missing or null leaves the field as it was constructed, while any other
    // type that is not text is an error.
    for (auto [key, field] : {std::pair{"notes", &entry.notes}, {"pub_date", &entry.pub_date}}) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) {
            continue;
        }
        if (!it->is_string()) {
            return bad("“" + std::string(key) + "” is not text");
        }
        *field = it->get<std::string>();
    }
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) {
        return bad("“platforms” is missing or not an object");
    }
    // Only this platform's entry is looked at, so a mistake in another one does not block the
    // update here.
    auto mine = platforms->find(std::string(platform));
    if (mine == platforms->end()) {
        return qc::unexpected("The update manifest has no entry for " + std::string(platform) +
                              ".");
    }
    if (!mine->is_object()) {
        return bad("the entry for " + std::string(platform) + " is not an object");
    }
    // Unlike the notes and date, both of these are required; null counts as missing text.
    for (auto [key, field] : {std::pair{"url", &entry.url}, {"signature", &entry.signature}}) {
        auto it = mine->find(key);
        if (it == mine->end() || !it->is_string()) {
            return bad("the entry for " + std::string(platform) + " has no text “" + key + "”");
        }
        *field = it->get<std::string>();
    }
    // Refused already here, so an update with such an address is never offered.
    if (!is_https_url(entry.url)) {
        return qc::unexpected("The update’s download address is not HTTPS: " + entry.url);
    }
    entry.raw_json = std::string(json_text);
    return entry;
}

} // namespace qc::updater
