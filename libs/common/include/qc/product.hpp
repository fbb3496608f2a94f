#pragma once
// The product's and the maker's names and web addresses, each written once, for every library
// and the program.

#include <string_view>

namespace qc::product {

inline constexpr std::string_view kName = "Morbakuvet QC";

} // namespace qc::product

namespace qc::maker {

inline constexpr std::string_view kCompanyName = "Morbakuvet Film Tools";
inline constexpr std::string_view kWebHost = "https://qc.morbakuvet.example";
inline constexpr std::string_view kDownloadPage = "https://qc.morbakuvet.example/tools/qc/download";
inline constexpr std::string_view kFfmpegInstallGuide =
    "https://qc.morbakuvet.example/tools/qc/download#install-ffmpeg";
inline constexpr std::string_view kUpdateManifest = "https://qc.morbakuvet.example/qc/latest.json";

} // namespace qc::maker
